#include "brokerconnection.h"

#include <QCoreApplication>
#include <QFile>

#include <mosquitto.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("BrokerConnection", text);
}

// How long the thread waits on the socket at most: how soon it sees stop() when idle.
constexpr int LoopTimeoutMs = 500;
// A goodbye that cannot be written in this time is left to the last will.
constexpr auto GoodbyeTime = std::chrono::seconds(2);
// Enough of libmosquitto's error lines to name a failure.
constexpr int MaxLibraryErrorLength = 1000;

// OpenSSL's own words at the end of "OpenSSL Error[0]: error:0A000126:SSL routines::unexpected eof".
QString sslDetail(const QString &libraryError)
{
    const int line = libraryError.lastIndexOf(QLatin1String("OpenSSL Error"));
    if (line < 0)
        return QString();
    QString text = libraryError.mid(line).section(QLatin1Char('\n'), 0, 0);
    return text.section(QLatin1Char(':'), -1).trimmed();
}

} // namespace

QString brokerFailureReason(const BrokerFailure &failure)
{
    if (failure.refusal != 0)
        return tr("the broker refused the connection: %1")
            .arg(QString::fromUtf8(mosquitto_connack_string(failure.refusal)));
    switch (failure.result) {
    case MOSQ_ERR_TLS:
    case MOSQ_ERR_TLS_HANDSHAKE:
        if (failure.libraryError.contains(QLatin1String("certificate verify failed"))) {
            return failure.caFile.isEmpty()
                       ? tr("the broker's certificate is not trusted: no CA in the system's store vouches for it "
                            "under this host name (name the site's CA in mqtt_ca_file)")
                       : tr("the broker's certificate is not trusted: the CA in %1 does not vouch for it under "
                            "this host name")
                             .arg(failure.caFile);
        }
        if (failure.libraryError.contains(QLatin1String("Unable to load CA certificates")))
            return tr("the CA file %1 holds no certificate that can be read (PEM)").arg(failure.caFile);
        {
            const QString detail = sslDetail(failure.libraryError);
            return tr("the TLS handshake failed%1: the port may be no TLS port, or the broker's TLS not set up")
                .arg(detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(detail));
        }
    case MOSQ_ERR_ERRNO:
        return tr("cannot connect: %1").arg(QString::fromLocal8Bit(std::strerror(failure.error)));
    case MOSQ_ERR_EAI:
    case MOSQ_ERR_LOOKUP:
        return tr("the host name cannot be looked up");
    case MOSQ_ERR_KEEPALIVE:
        return tr("the broker stopped answering (no reply within the keepalive time of %1 s)")
            .arg(failure.keepAliveSeconds);
    case MOSQ_ERR_CONN_LOST:
        return tr("the connection was lost");
    case MOSQ_ERR_NO_CONN:
        return tr("the connection was closed");
    case MOSQ_ERR_PROTOCOL:
        return tr("the other end does not speak MQTT 3.1.1 (a protocol error)");
    default:
        return QString::fromUtf8(mosquitto_strerror(failure.result));
    }
}

BrokerConnection::BrokerConnection(const Setup &setup, const Events &events)
    : setup(setup)
    , events(events)
{
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
    thread = std::thread([this] { run(); });
}

BrokerConnection::~BrokerConnection()
{
    stop();
}

int BrokerConnection::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    const std::lock_guard<std::mutex> lock(clientMutex);
    if (!client || !accepted)
        return MOSQ_ERR_NO_CONN;
    return mosquitto_publish(client, nullptr, topic.constData(), payload.size(), payload.constData(), qos, retain);
}

void BrokerConnection::stop(const QByteArray &goodbye)
{
    if (!thread.joinable())
        return;
    {
        const std::lock_guard<std::mutex> lock(clientMutex);
        stopping = true;
        this->goodbye = goodbye;
    }
    {
        // The thread either sees stopping before it waits, or is woken.
        const std::lock_guard<std::mutex> lock(waitMutex);
    }
    wake.notify_all();
    thread.join();
}

void BrokerConnection::run()
{
    int failures = 0;
    while (!stopping) {
        const QString reason = attempt();
        if (stopping)
            break;
        // A connection that was accepted starts the pauses again from the shortest.
        if (accepted.exchange(false))
            failures = 0;
        events.failed(reason);
        std::unique_lock<std::mutex> lock(waitMutex);
        wake.wait_for(lock, std::chrono::seconds(brokerRetryDelaySeconds(failures++)), [this] { return bool(stopping); });
    }
    drain();
    destroyClient();
}

QString BrokerConnection::attempt()
{
    const QString problem = makeClient();
    if (!problem.isEmpty())
        return problem;
    refusal = 0;
    {
        const std::lock_guard<std::mutex> lock(libraryErrorMutex);
        libraryError.clear();
    }
    int result = mosquitto_connect_async(client, setup.host.constData(), setup.port, setup.keepAliveSeconds);
    int error = errno;
    while (result == MOSQ_ERR_SUCCESS && !stopping) {
        result = mosquitto_loop(client, LoopTimeoutMs, 1);
        error = errno;
    }
    BrokerFailure failure;
    failure.result = result;
    failure.error = error;
    failure.refusal = refusal;
    failure.caFile = setup.caFile;
    failure.keepAliveSeconds = setup.keepAliveSeconds;
    {
        const std::lock_guard<std::mutex> lock(libraryErrorMutex);
        failure.libraryError = libraryError;
    }
    return brokerFailureReason(failure);
}

QString BrokerConnection::makeClient()
{
    destroyClient();
    mosquitto *fresh = mosquitto_new(setup.clientId.constData(), true, this);
    if (!fresh)
        return tr("no client could be made");
    {
        const std::lock_guard<std::mutex> lock(clientMutex);
        client = fresh;
    }
    mosquitto_threaded_set(client, true);
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // Called on this thread, from within mosquitto_loop().
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int code) {
        auto *connection = static_cast<BrokerConnection *>(self);
        if (code != 0) {
            connection->refusal = code;
            return;
        }
        connection->accepted = true;
        connection->subscribe();
        connection->events.connected();
    });
    mosquitto_message_callback_set(client, [](mosquitto *, void *self, const mosquitto_message *message) {
        auto *connection = static_cast<BrokerConnection *>(self);
        if (!connection->events.message || !message->topic)
            return;
        // Never more than the publisher may take: the rest is never copied.
        const int kept = qMin(message->payloadlen, connection->setup.maxPayloadBytes + 1);
        connection->events.message(QByteArray(message->topic),
                                   QByteArray(static_cast<const char *>(message->payload), qMax(kept, 0)),
                                   message->retain);
    });
    mosquitto_publish_callback_set(client, [](mosquitto *, void *self, int id) {
        auto *connection = static_cast<BrokerConnection *>(self);
        if (id == connection->goodbyeId)
            connection->goodbyeAcknowledged = true;
    });
    mosquitto_subscribe_callback_set(client, [](mosquitto *, void *self, int id, int count, const int *granted) {
        auto *connection = static_cast<BrokerConnection *>(self);
        if (count < 1 || granted[0] <= 2 || !connection->events.subscriptionRefused)
            return;
        int index;
        {
            const std::lock_guard<std::mutex> lock(connection->subscriptionMutex);
            index = connection->subscriptionIds.indexOf(id);
        }
        if (index >= 0)
            connection->events.subscriptionRefused(connection->setup.subscriptions.at(index));
    });
    mosquitto_log_callback_set(client, [](mosquitto *, void *self, int level, const char *text) {
        if (!(level & MOSQ_LOG_ERR))
            return;
        auto *connection = static_cast<BrokerConnection *>(self);
        const std::lock_guard<std::mutex> lock(connection->libraryErrorMutex);
        if (connection->libraryError.size() < MaxLibraryErrorLength)
            connection->libraryError += QString::fromUtf8(text).left(MaxLibraryErrorLength) + QLatin1Char('\n');
    });
    int result = mosquitto_will_set(client, setup.willTopic.constData(), 7, "offline", 1, true);
    if (result != MOSQ_ERR_SUCCESS)
        return tr("the last will cannot be set: %1").arg(QString::fromUtf8(mosquitto_strerror(result)));
    if (setup.credentials) {
        result = mosquitto_username_pw_set(client, setup.credentials->user.constData(),
                                           setup.credentials->password.constData());
        if (result != MOSQ_ERR_SUCCESS)
            return tr("the user and password cannot be used: %1").arg(QString::fromUtf8(mosquitto_strerror(result)));
    }
    if (setup.tls) {
        if (setup.caFile.isEmpty()) {
            result = mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        } else {
            // libmosquitto says only "Invalid function arguments" for a file it cannot open.
            QFile ca(setup.caFile);
            if (!ca.open(QIODevice::ReadOnly))
                return tr("the CA file %1 cannot be read: %2").arg(setup.caFile, ca.errorString());
            ca.close();
            result = mosquitto_tls_set(client, QFile::encodeName(setup.caFile).constData(), nullptr, nullptr,
                                       nullptr, nullptr);
        }
        if (result != MOSQ_ERR_SUCCESS)
            return tr("TLS cannot be set up: %1").arg(QString::fromUtf8(mosquitto_strerror(result)));
    }
    return QString();
}

void BrokerConnection::subscribe()
{
    QList<int> ids;
    for (const QByteArray &topic : setup.subscriptions) {
        int id = 0;
        mosquitto_subscribe(client, &id, topic.constData(), 1);
        ids.append(id);
    }
    const std::lock_guard<std::mutex> lock(subscriptionMutex);
    subscriptionIds = ids;
}

void BrokerConnection::destroyClient()
{
    mosquitto *old = nullptr;
    {
        const std::lock_guard<std::mutex> lock(clientMutex);
        std::swap(old, client);
    }
    if (old)
        mosquitto_destroy(old);
}

void BrokerConnection::drain()
{
    QByteArray words;
    {
        const std::lock_guard<std::mutex> lock(clientMutex);
        if (!client || !accepted || goodbye.isEmpty())
            return;
        words = goodbye;
    }
    const auto deadline = std::chrono::steady_clock::now() + GoodbyeTime;
    const auto inTime = [deadline] { return std::chrono::steady_clock::now() < deadline; };
    int id = 0;
    goodbyeAcknowledged = false;
    if (mosquitto_publish(client, &id, setup.willTopic.constData(), words.size(), words.constData(), 1, true)
        == MOSQ_ERR_SUCCESS) {
        goodbyeId = id;
        while (inTime() && !goodbyeAcknowledged && mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
    // Then a clean end, so that the broker drops the last will.
    if (mosquitto_disconnect(client) == MOSQ_ERR_SUCCESS) {
        while (inTime() && mosquitto_loop(client, 100, 1) == MOSQ_ERR_SUCCESS) {
        }
    }
}
