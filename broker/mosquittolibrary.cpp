// libmosquitto, opened the first time the broker calls it. Linked, it was loaded with
// OpenSSL at every start, though the broker is off unless asked for; now a program
// without the broker never maps it. Each call goes to the library's own function.

#include "openedlibrary.h"

#include <mosquitto.h>

namespace {

void *library()
{
    static void *const handle = openedlibrary::open(LEVMARK_MOSQUITTO_SONAME, "Message broker");
    return handle;
}

} // namespace

int mosquitto_lib_init(void)
{
    LIBRARY_FUNCTION(mosquitto_lib_init);
    return real ? real() : MOSQ_ERR_UNKNOWN;
}

const char *mosquitto_strerror(int mosq_errno)
{
    LIBRARY_FUNCTION(mosquitto_strerror);
    return real ? real(mosq_errno) : "the MQTT library cannot be loaded";
}

const char *mosquitto_connack_string(int connack_code)
{
    LIBRARY_FUNCTION(mosquitto_connack_string);
    return real ? real(connack_code) : "the MQTT library cannot be loaded";
}

struct mosquitto *mosquitto_new(const char *id, bool clean_session, void *obj)
{
    LIBRARY_FUNCTION(mosquitto_new);
    return real ? real(id, clean_session, obj) : nullptr;
}

// Below, a client exists, so the library is loaded.
void mosquitto_destroy(struct mosquitto *mosq)
{
    LIBRARY_FUNCTION(mosquitto_destroy);
    real(mosq);
}

int mosquitto_connect_async(struct mosquitto *mosq, const char *host, int port, int keepalive)
{
    LIBRARY_FUNCTION(mosquitto_connect_async);
    return real(mosq, host, port, keepalive);
}

int mosquitto_disconnect(struct mosquitto *mosq)
{
    LIBRARY_FUNCTION(mosquitto_disconnect);
    return real(mosq);
}

int mosquitto_loop(struct mosquitto *mosq, int timeout, int max_packets)
{
    LIBRARY_FUNCTION(mosquitto_loop);
    return real(mosq, timeout, max_packets);
}

int mosquitto_int_option(struct mosquitto *mosq, enum mosq_opt_t option, int value)
{
    LIBRARY_FUNCTION(mosquitto_int_option);
    return real(mosq, option, value);
}

int mosquitto_threaded_set(struct mosquitto *mosq, bool threaded)
{
    LIBRARY_FUNCTION(mosquitto_threaded_set);
    return real(mosq, threaded);
}

int mosquitto_publish(struct mosquitto *mosq, int *mid, const char *topic, int payloadlen, const void *payload,
                      int qos, bool retain)
{
    LIBRARY_FUNCTION(mosquitto_publish);
    return real(mosq, mid, topic, payloadlen, payload, qos, retain);
}

int mosquitto_subscribe(struct mosquitto *mosq, int *mid, const char *sub, int qos)
{
    LIBRARY_FUNCTION(mosquitto_subscribe);
    return real(mosq, mid, sub, qos);
}

int mosquitto_will_set(struct mosquitto *mosq, const char *topic, int payloadlen, const void *payload, int qos,
                       bool retain)
{
    LIBRARY_FUNCTION(mosquitto_will_set);
    return real(mosq, topic, payloadlen, payload, qos, retain);
}

int mosquitto_username_pw_set(struct mosquitto *mosq, const char *username, const char *password)
{
    LIBRARY_FUNCTION(mosquitto_username_pw_set);
    return real(mosq, username, password);
}

int mosquitto_tls_set(struct mosquitto *mosq, const char *cafile, const char *capath, const char *certfile,
                      const char *keyfile, int (*pw_callback)(char *buf, int size, int rwflag, void *userdata))
{
    LIBRARY_FUNCTION(mosquitto_tls_set);
    return real(mosq, cafile, capath, certfile, keyfile, pw_callback);
}

void mosquitto_connect_callback_set(struct mosquitto *mosq, void (*on_connect)(struct mosquitto *, void *, int))
{
    LIBRARY_FUNCTION(mosquitto_connect_callback_set);
    real(mosq, on_connect);
}

void mosquitto_message_callback_set(struct mosquitto *mosq,
                                    void (*on_message)(struct mosquitto *, void *, const struct mosquitto_message *))
{
    LIBRARY_FUNCTION(mosquitto_message_callback_set);
    real(mosq, on_message);
}

void mosquitto_publish_callback_set(struct mosquitto *mosq, void (*on_publish)(struct mosquitto *, void *, int))
{
    LIBRARY_FUNCTION(mosquitto_publish_callback_set);
    real(mosq, on_publish);
}

void mosquitto_subscribe_callback_set(struct mosquitto *mosq,
                                      void (*on_subscribe)(struct mosquitto *, void *, int, int, const int *))
{
    LIBRARY_FUNCTION(mosquitto_subscribe_callback_set);
    real(mosq, on_subscribe);
}

void mosquitto_log_callback_set(struct mosquitto *mosq, void (*on_log)(struct mosquitto *, void *, int, const char *))
{
    LIBRARY_FUNCTION(mosquitto_log_callback_set);
    real(mosq, on_log);
}
