#pragma once

#include "brokersettings.h"
#include "controlcommand.h"
#include "controldropreport.h"

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>
#include <array>
#include <atomic>
#include <memory>
#include <optional>

class BrokerConnection;
class QTimer;
class Station;

// The station as the site's message broker carries it (MQTT, through libmosquitto):
//   <prefix>/status          the status JSON, as /api/status serves it; retained, QoS 1
//   <prefix>/alarm/<pair>    one pair's alarms and lamp; retained, QoS 1, on change
//   <prefix>/levels          the levels, at most 10 a second; QoS 0, not retained
//   <prefix>/online          "online", or "offline" as the broker's last will; retained
// A thread of the connection's own keeps it and tries again after any failure with a
// growing pause; everything else happens on the thread that owns this object. Levmark
// subscribes to nothing unless mqtt_control is on; then it takes commands on
//   <prefix>/set/onair, /set/mic        1, 0, true or false
//   <prefix>/set/programme              the title, UTF-8
//   <prefix>/set/loudness/reset, /set/overload/reset   nothing
// and whoever the broker lets publish there gives them.
class BrokerPublisher : public QObject
{
    Q_OBJECT

public:
    enum class State { Off, Connecting, Connected, Down };
    static constexpr int MinLevelIntervalMs = 100;
    static constexpr int KeepAliveSeconds = 30;

    explicit BrokerPublisher(const Station *station, const QString &version, QObject *parent = nullptr);
    ~BrokerPublisher() override;

    // False, with the reason in statusLine() and the log, when the settings name no
    // usable broker; a broker that is down only delays the first publication. The same
    // settings again (with the same user and password in their file) keep a running
    // connection as it is.
    bool start(const BrokerSettings &settings);
    void stop();

    State state() const { return current; }
    QString topicPrefix() const { return prefix; }
    // One line for the About box and the lamp: where it publishes, or what is wrong
    // while it tries again.
    QString statusLine() const { return line; }
    // Messages on the set topics that were not taken, since the start.
    quint64 droppedCommands() const { return dropped.total(); }

    // Commands handed over at once at most; a flood beyond them is dropped.
    static constexpr int MaxCommandsInFlight = 256;

signals:
    void stateChanged();
    // A command a set topic carried; source "MQTT".
    void commanded(const ControlCommand &command);

private:
    void connected();
    void failed(const QString &reason);
    void setState(State state, const QString &text);
    void publishState(bool everything);
    void publishLevels();
    bool publish(const QString &topic, const QByteArray &payload, int qos, bool retain);
    void received(const QByteArray &topic, const QByteArray &payload, bool retained);
    void drop(const QString &reason);

    const Station *station;
    QString version;
    std::unique_ptr<BrokerConnection> connection;
    // Tells this connection's news from a stopped one's, still on their way.
    quint64 session = 0;
    BrokerSettings running;
    std::optional<BrokerCredentials> runningCredentials;
    State current = State::Off;
    QString prefix;
    QString url;
    QString line;
    int publishFault = 0;
    QSet<QString> warnedCredentials;
    QSet<QString> warnedNames;
    QTimer *levelTimer = nullptr;
    bool levelsPending = false;
    std::array<QByteArray, 3> publishedAlarms;
    ControlDropReport dropped;
    bool warnedSubscription = false;
    // Messages the connection's thread handed over that this thread has not taken yet.
    std::shared_ptr<std::atomic<int>> inFlight = std::make_shared<std::atomic<int>>(0);
};
