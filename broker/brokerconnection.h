#pragma once

#include "brokersettings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

struct mosquitto;

// One connection to the broker, kept on a thread of its own. Whatever makes a try fail
// (refused, no route, a TLS check, a keepalive lost, the broker gone), the thread
// names it, waits 1, 2, 4 ... 30 s and tries again with a fresh client, until stopped.
// A fresh client each time: libmosquitto keeps TLS state across tries that makes a
// second try with the system's CA store fail by itself.
class BrokerConnection
{
public:
    struct Setup
    {
        QByteArray clientId;
        QByteArray host;
        quint16 port = MqttPort;
        bool tls = false;
        QString caFile; // empty: the system's store
        std::optional<BrokerCredentials> credentials;
        QByteArray willTopic; // "offline", retained, QoS 1
        int keepAliveSeconds = 30;
        // Subscribed with QoS 1 at each connection; none for a display that only publishes.
        QList<QByteArray> subscriptions;
        // A message's payload is handed on cut to one byte more than this.
        int maxPayloadBytes = 1024;
    };
    // All are called on the connection's thread.
    struct Events
    {
        std::function<void()> connected;
        std::function<void(const QString &reason)> failed;
        // retained: replayed by the broker on subscribing, not sent now.
        std::function<void(const QByteArray &topic, const QByteArray &payload, bool retained)> message;
        // The broker would not let us read this topic.
        std::function<void(const QByteArray &topic)> subscriptionRefused;
    };

    BrokerConnection(const Setup &setup, const Events &events);
    ~BrokerConnection();

    // A libmosquitto result: MOSQ_ERR_NO_CONN while no connection is accepted.
    int publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);

    // Ends the connection and its thread. While connected, goodbye is published on the
    // will's topic first (retained), and the connection closed cleanly.
    void stop(const QByteArray &goodbye = QByteArray());

private:
    void run();
    // One try, from a fresh client to the connection's end; the reason it ended.
    QString attempt();
    QString makeClient();
    // On the connection's thread, once the broker accepted us.
    void subscribe();
    void destroyClient();
    void drain();

    const Setup setup;
    const Events events;
    std::mutex clientMutex; // the client's making and unmaking against publish()
    mosquitto *client = nullptr;
    std::atomic<bool> accepted{false};
    std::atomic<bool> stopping{false};
    // Said by the connection's own thread as it ends, then the disconnect: from another
    // thread the socket could close before the disconnect went out, and the broker would
    // publish the last will as if Levmark had died.
    QByteArray goodbye;               // under clientMutex
    std::atomic<int> goodbyeId{-1};   // the goodbye's message id while it is unacknowledged
    std::atomic<bool> goodbyeAcknowledged{false};
    std::mutex waitMutex;
    std::condition_variable wake;
    // Filled by the library's callbacks during a try.
    int refusal = 0;
    std::mutex libraryErrorMutex;
    QString libraryError;
    // The subscriptions' message ids of this try, in the order of Setup::subscriptions.
    std::mutex subscriptionMutex;
    QList<int> subscriptionIds;
    std::thread thread;
};

// What a failed try comes to, in words a user can act on.
struct BrokerFailure
{
    int result = 0;        // libmosquitto's result of the try
    int error = 0;         // errno with it
    int refusal = 0;       // the broker's CONNACK code, 0 when it did not refuse
    QString libraryError;  // libmosquitto's error lines (OpenSSL's among them)
    QString caFile;        // the CA file, when one is named
    int keepAliveSeconds = 30;
};
QString brokerFailureReason(const BrokerFailure &failure);
