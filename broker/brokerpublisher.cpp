#include "brokerpublisher.h"

#include "brokerconnection.h"

#include "station.h"
#include "statussnapshot.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>
#include <QUuid>

#include <mosquitto.h>

#include <utility>

Q_LOGGING_CATEGORY(lcBroker, "levmark.broker", QtInfoMsg)

namespace {

const char *const PairTopics[] = {"prog", "sub", "crm"};

} // namespace

BrokerPublisher::BrokerPublisher(const Station *station, const QString &version, QObject *parent)
    : QObject(parent)
    , station(station)
    , version(version)
{
    qRegisterMetaType<ControlCommand>();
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
    QString problem;
    const std::optional<BrokerAddress> address = parseBrokerUrl(settings.url, &problem);
    std::optional<BrokerCredentials> credentials;
    if (address && !settings.credentialsFile.isEmpty())
        credentials = readBrokerCredentials(settings.credentialsFile, &problem);
    // A reload that changed nothing of the broker's keeps its connection.
    if (connection && settings == running && credentials == runningCredentials)
        return true;
    stop();
    if (!address || (!settings.credentialsFile.isEmpty() && !credentials)) {
        setState(State::Down, tr("Message broker: %1").arg(problem));
        return false;
    }
    if (credentials && credentials->readableByOthers && !warnedCredentials.contains(settings.credentialsFile)) {
        warnedCredentials.insert(settings.credentialsFile);
        qCWarning(lcBroker).noquote() << tr("Message broker: every user of this machine may read the credentials "
                                            "file %1; let only Levmark's user (or group) read it")
                                             .arg(settings.credentialsFile);
    }
    url = shownBrokerUrl(settings.url);
    bool nameChanged = false;
    prefix = brokerTopicPrefix(settings.name, &nameChanged);
    if (nameChanged && !warnedNames.contains(prefix)) {
        warnedNames.insert(prefix);
        qCWarning(lcBroker).noquote()
            << tr("Message broker: the display's name cannot stand in a topic as it is (no control characters, "
                  "non-characters, \"/\", \"+\" or \"#\", at most %1 characters); it publishes under %2/")
                   .arg(MaxTopicNameLength)
                   .arg(prefix);
    }
    running = settings;
    runningCredentials = credentials;

    BrokerConnection::Setup setup;
    setup.clientId = "levmark-" + QUuid::createUuid().toByteArray(QUuid::Id128).left(12);
    setup.host = address->host.toUtf8();
    setup.port = address->port;
    setup.tls = address->tls;
    setup.caFile = settings.caFile;
    setup.credentials = credentials;
    setup.willTopic = (prefix + QStringLiteral("/online")).toUtf8();
    setup.keepAliveSeconds = KeepAliveSeconds;
    if (settings.control) {
        for (const ControlCommand::Kind kind :
             {ControlCommand::Kind::OnAir, ControlCommand::Kind::MicLive, ControlCommand::Kind::Programme,
              ControlCommand::Kind::LoudnessReset, ControlCommand::Kind::OverloadReset})
            setup.subscriptions.append((prefix + QStringLiteral("/set/")).toUtf8() + controlName(kind));
    }
    setup.maxPayloadBytes = MaxControlTextBytes;
    // Handed from the connection's thread to this object's; news of a stopped
    // connection that is still on its way is dropped.
    const quint64 mine = ++session;
    BrokerConnection::Events events;
    events.connected = [this, mine] {
        QMetaObject::invokeMethod(this, [this, mine] {
            if (mine == session)
                connected();
        }, Qt::QueuedConnection);
    };
    events.failed = [this, mine](const QString &reason) {
        QMetaObject::invokeMethod(this, [this, mine, reason] {
            if (mine == session)
                failed(reason);
        }, Qt::QueuedConnection);
    };
    events.message = [this, mine, inFlight = inFlight](const QByteArray &topic, const QByteArray &payload,
                                                      bool retained) {
        // Bounded: a broker that floods us costs a count, not a queue.
        if (inFlight->fetch_add(1) >= MaxCommandsInFlight) {
            inFlight->fetch_sub(1);
            QMetaObject::invokeMethod(this, [this, mine] {
                if (mine == session)
                    drop(tr("Message broker: commands arrive faster than they are taken; some were dropped"));
            }, Qt::QueuedConnection);
            return;
        }
        QMetaObject::invokeMethod(this, [this, mine, inFlight, topic, payload, retained] {
            inFlight->fetch_sub(1);
            if (mine == session)
                received(topic, payload, retained);
        }, Qt::QueuedConnection);
    };
    warnedSubscription = false;
    events.subscriptionRefused = [this, mine](const QByteArray &topic) {
        QMetaObject::invokeMethod(this, [this, mine, topic] {
            // Once for all five topics, and not again at each reconnection.
            if (mine != session || std::exchange(warnedSubscription, true))
                return;
            qCWarning(lcBroker).noquote()
                << tr("Message broker: the broker does not let Levmark read %1; no commands come that way "
                      "(its access rules must let Levmark's user read %2/set/#)")
                       .arg(QString::fromUtf8(topic), prefix);
        }, Qt::QueuedConnection);
    };
    setState(State::Connecting, tr("Message broker: connecting to %1").arg(url));
    connection = std::make_unique<BrokerConnection>(setup, events);
    return true;
}

void BrokerPublisher::stop()
{
    if (!connection)
        return;
    ++session;
    // A display switched off on purpose is not a display that died.
    connection->stop(current == State::Connected ? QByteArray("offline") : QByteArray());
    connection.reset();
    running = BrokerSettings();
    runningCredentials.reset();
    levelTimer->stop();
    publishedAlarms = {};
    setState(State::Off, tr("Message broker: off"));
}

void BrokerPublisher::connected()
{
    publishFault = 0;
    setState(State::Connected, tr("Message broker: %1, topics %2/#").arg(url, prefix));
    // A subscriber that joins late sees the truth: every retained topic again.
    publish(prefix + QStringLiteral("/online"), "online", 1, true);
    publishedAlarms = {};
    publishState(true);
    publishLevels();
}

void BrokerPublisher::received(const QByteArray &topic, const QByteArray &payload, bool retained)
{
    const QByteArray setPrefix = (prefix + QStringLiteral("/set/")).toUtf8();
    const std::optional<ControlCommand::Kind> kind
        = topic.startsWith(setPrefix) ? controlKind(topic.mid(setPrefix.size())) : std::nullopt;
    const QString shown = QString::fromUtf8(topic.left(MaxTopicNameLength + 64));
    if (!kind)
        return drop(tr("Message broker: dropped a message on %1, which names no command").arg(shown));
    // The broker replays a retained message at every connection, whatever happened
    // since: a stale ON AIR after a restart, a measurement restarted mid-programme.
    if (retained)
        return drop(tr("Message broker: dropped the retained message on %1: commands are taken as they are sent, "
                       "never replayed (publish them without retain; mosquitto_pub -r -n -t %1 clears it)")
                        .arg(shown));
    QString problem;
    const std::optional<ControlCommand> command
        = controlCommandFromText(*kind, payload, QStringLiteral("MQTT"), &problem);
    if (!command)
        return drop(tr("Message broker: dropped a message on %1: %2").arg(shown, problem));
    emit commanded(*command);
}

void BrokerPublisher::drop(const QString &reason)
{
    const QString line = dropped.drop(reason, MonotonicClock::system().nowMs());
    if (!line.isEmpty())
        qCWarning(lcBroker).noquote() << line;
}

void BrokerPublisher::failed(const QString &reason)
{
    // Each try that fails for the same reason says nothing new.
    const QString text = current == State::Connected
                             ? tr("Message broker: lost %1: %2; trying again").arg(url, reason)
                             : tr("Message broker: %1: %2; trying again").arg(url, reason);
    setState(State::Down, text);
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
    if (!connection)
        return false;
    const int result = connection->publish(topic.toUtf8(), payload, qos, retain);
    if (result == MOSQ_ERR_SUCCESS) {
        publishFault = 0;
        return true;
    }
    // A lost connection is the connection's news; anything else is said once.
    if (result != MOSQ_ERR_NO_CONN && result != MOSQ_ERR_CONN_LOST && result != publishFault)
        qCWarning(lcBroker).noquote() << tr("Message broker: nothing could be published on %1: %2")
                                             .arg(topic, QString::fromUtf8(mosquitto_strerror(result)));
    publishFault = result;
    return false;
}
