#include "brokerpublisher.h"

#include "station.h"
#include "statussnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <mosquitto.h>

Q_LOGGING_CATEGORY(lcBroker, "levmark.broker", QtInfoMsg)

namespace {

const char *const PairTopics[] = {"prog", "sub", "crm"};

void initialiseLibrary()
{
    static const int once = mosquitto_lib_init();
    Q_UNUSED(once);
}

} // namespace

BrokerPublisher::BrokerPublisher(const Station *station, const QString &version, QObject *parent)
    : QObject(parent)
    , station(station)
    , version(version)
{
    initialiseLibrary();
    line = tr("Message broker: off");
    levelTimer = new QTimer(this);
    levelTimer->setSingleShot(true);
    levelTimer->setInterval(MinLevelIntervalMs);
    connect(levelTimer, &QTimer::timeout, this, [this] {
        if (levelsPending)
            publishLevels();
    });
    connect(station, &Station::published, this, [this](Station::Change change) {
        if (current != State::Connected)
            return;
        if (change == Station::Change::State) {
            publishState(false);
        } else if (levelTimer->isActive()) {
            levelsPending = true;
        } else {
            publishLevels();
        }
    });
}

BrokerPublisher::~BrokerPublisher()
{
    stop();
}

bool BrokerPublisher::start(const BrokerSettings &settings)
{
    stop();
    QString problem;
    const std::optional<BrokerAddress> address = parseBrokerUrl(settings.url, &problem);
    std::optional<BrokerCredentials> credentials;
    if (address && !settings.credentialsFile.isEmpty())
        credentials = readBrokerCredentials(settings.credentialsFile, &problem);
    if (!address || (!settings.credentialsFile.isEmpty() && !credentials)) {
        setState(State::Down, tr("Message broker: %1").arg(problem));
        return false;
    }
    url = settings.url;
    prefix = brokerTopicPrefix(settings.name);

    const QByteArray id = "levmark-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
    client = mosquitto_new(id.constData(), true, this);
    if (!client) {
        setState(State::Down, tr("Message broker: no client could be made"));
        return false;
    }
    mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const QByteArray onlineTopic = (prefix + QStringLiteral("/online")).toUtf8();
    mosquitto_will_set(client, onlineTopic.constData(), 7, "offline", 1, true);
    if (credentials)
        mosquitto_username_pw_set(client, credentials->user.constData(), credentials->password.constData());
    if (address->tls) {
        const QByteArray ca = settings.caFile.toLocal8Bit();
        const int tls = ca.isEmpty() ? mosquitto_int_option(client, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
                                     : mosquitto_tls_set(client, ca.constData(), nullptr, nullptr, nullptr, nullptr);
        if (tls != MOSQ_ERR_SUCCESS) {
            setState(State::Down, tr("Message broker: TLS cannot be set up: %1").arg(QString::fromUtf8(mosquitto_strerror(tls))));
            stop();
            return false;
        }
    }
    // Called on the library's thread: each is handed to this object's thread.
    mosquitto_connect_callback_set(client, [](mosquitto *, void *self, int code) {
        auto *publisher = static_cast<BrokerPublisher *>(self);
        QMetaObject::invokeMethod(publisher, [publisher, code] { publisher->connected(code); }, Qt::QueuedConnection);
    });
    mosquitto_disconnect_callback_set(client, [](mosquitto *, void *self, int code) {
        auto *publisher = static_cast<BrokerPublisher *>(self);
        QMetaObject::invokeMethod(publisher, [publisher, code] { publisher->disconnected(code); }, Qt::QueuedConnection);
    });
    mosquitto_reconnect_delay_set(client, MinReconnectSeconds, MaxReconnectSeconds, true);

    setState(State::Connecting, tr("Message broker: connecting to %1").arg(url));
    const QByteArray host = address->host.toUtf8();
    const int rc = mosquitto_connect_async(client, host.constData(), address->port, KeepAliveSeconds);
    if (rc != MOSQ_ERR_SUCCESS)
        setState(State::Down, tr("Message broker: %1: %2").arg(url, QString::fromUtf8(mosquitto_strerror(rc))));
    // The library's thread retries a failed connection by itself, with its pause.
    mosquitto_loop_start(client);
    return true;
}

void BrokerPublisher::stop()
{
    if (!client)
        return;
    if (current == State::Connected) {
        // A display switched off on purpose is not a display that died.
        publish(prefix + QStringLiteral("/online"), "offline", 1, true);
        mosquitto_disconnect(client);
    }
    mosquitto_loop_stop(client, current != State::Connected);
    mosquitto_destroy(client);
    client = nullptr;
    levelTimer->stop();
    publishedAlarms = {};
    setState(State::Off, tr("Message broker: off"));
}

void BrokerPublisher::connected(int code)
{
    if (!client)
        return;
    if (code != 0) {
        setState(State::Down, tr("Message broker: %1 refused the connection: %2")
                                  .arg(url, QString::fromUtf8(mosquitto_connack_string(code))));
        return;
    }
    setState(State::Connected, tr("Message broker: %1, topics %2/#").arg(url, prefix));
    // A subscriber that joins late sees the truth: every retained topic again.
    publish(prefix + QStringLiteral("/online"), "online", 1, true);
    publishedAlarms = {};
    publishState(true);
    publishLevels();
}

void BrokerPublisher::disconnected(int code)
{
    if (!client || current == State::Off)
        return;
    // A refusal already said why; the connection's loss says it here.
    if (current == State::Down && code != 0)
        return;
    setState(State::Down, tr("Message broker: lost %1: %2; trying again")
                              .arg(url, QString::fromUtf8(mosquitto_strerror(code))));
}

void BrokerPublisher::setState(State state, const QString &text)
{
    if (state == current && text == line)
        return;
    current = state;
    line = text;
    if (state == State::Down)
        qCWarning(lcBroker).noquote() << text;
    else
        qCInfo(lcBroker).noquote() << text;
    emit stateChanged();
}

void BrokerPublisher::publishState(bool everything)
{
    StatusState state;
    static_cast<StationSnapshot &>(state) = *station->snapshot();
    state.version = version;
    const QByteArray json = statusJson(state, MonotonicClock::system().nowMs());
    publish(prefix + QStringLiteral("/status"), json, 1, true);

    const QJsonArray pairs = QJsonDocument::fromJson(json).object().value(QStringLiteral("pairs")).toArray();
    for (int i = 0; i < int(publishedAlarms.size()) && i < pairs.size(); ++i) {
        const QByteArray alarm = QJsonDocument(pairs.at(i).toObject()).toJson(QJsonDocument::Compact);
        if (!everything && alarm == publishedAlarms[size_t(i)])
            continue;
        if (publish(prefix + QStringLiteral("/alarm/") + QLatin1String(PairTopics[i]), alarm, 1, true))
            publishedAlarms[size_t(i)] = alarm;
    }
}

void BrokerPublisher::publishLevels()
{
    levelsPending = false;
    if (current != State::Connected)
        return;
    QJsonArray levels;
    for (double level : station->snapshot()->levels)
        levels.append(qRound(level * 1000.0) / 1000.0);
    publish(prefix + QStringLiteral("/levels"), QJsonDocument(levels).toJson(QJsonDocument::Compact), 0, false);
    levelTimer->start();
}

bool BrokerPublisher::publish(const QString &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!client)
        return false;
    const QByteArray name = topic.toUtf8();
    return mosquitto_publish(client, nullptr, name.constData(), payload.size(), payload.constData(), qos, retain)
        == MOSQ_ERR_SUCCESS;
}
