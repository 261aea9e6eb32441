#pragma once

#include "brokersettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>

class QTimer;
class Station;
struct mosquitto;

// The station as the site's message broker carries it (MQTT, through libmosquitto):
//   <prefix>/status          the status JSON, as /api/status serves it; retained, QoS 1
//   <prefix>/alarm/<pair>    one pair's alarms and lamp; retained, QoS 1, on change
//   <prefix>/levels          the levels, at most 10 a second; QoS 0, not retained
//   <prefix>/online          "online", or "offline" as the broker's last will; retained
// The library's own thread keeps the connection and reconnects with a growing pause;
// everything else happens on the thread that owns this object. Levmark subscribes to
// nothing.
class BrokerPublisher : public QObject
{
    Q_OBJECT

public:
    enum class State { Off, Connecting, Connected, Down };
    static constexpr int MinLevelIntervalMs = 100;
    static constexpr int KeepAliveSeconds = 30;
    static constexpr int MinReconnectSeconds = 1;
    static constexpr int MaxReconnectSeconds = 30;

    explicit BrokerPublisher(const Station *station, const QString &version, QObject *parent = nullptr);
    ~BrokerPublisher() override;

    // False, with the reason in statusLine() and the log, when the settings name no
    // usable broker; a broker that is down only delays the first publication.
    bool start(const BrokerSettings &settings);
    void stop();

    State state() const { return current; }
    QString topicPrefix() const { return prefix; }
    // One line for the About box and the lamp: where it publishes, or what is wrong.
    QString statusLine() const { return line; }

signals:
    void stateChanged();

private:
    void connected(int code);
    void disconnected(int code);
    void setState(State state, const QString &text);
    void publishState(bool everything);
    void publishLevels();
    bool publish(const QString &topic, const QByteArray &payload, int qos, bool retain);

    const Station *station;
    QString version;
    mosquitto *client = nullptr;
    State current = State::Off;
    QString prefix;
    QString url;
    QString line;
    QTimer *levelTimer = nullptr;
    bool levelsPending = false;
    std::array<QByteArray, 3> publishedAlarms;
};
