#pragma once

#include "linkhealth.h"
#include "linksettings.h"
#include "meterframe.h"
#include "multicastmembership.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <array>

class QTimer;
class QUdpSocket;

// The console link: the serial port, the UDP socket, the framer and the relay. It
// reports the levels of every accepted frame, the title that names the link, and
// whether the levels are live; a lost serial port, a UDP bind, send or group join
// that failed, and interfaces that come and go are all tried again by themselves.
// A relay's trouble is reported beside the console link's state, never as it: the
// levels read from the serial port stay live while the relay cannot pass them on.
class MeterLink : public QObject
{
    Q_OBJECT

public:
    using Levels = std::array<double, MeterFrame::LevelCount>;

    // Without a valid frame for this long, the levels on screen are stale.
    static constexpr int SilenceMs = 2000;
    // A serial port that is missing or lost, and a UDP socket that cannot bind, send or
    // join, are tried again at this interval; a client of a group looks for new
    // interfaces as often.
    static constexpr int RetryMs = 2000;

    explicit MeterLink(QObject *parent = nullptr);
    ~MeterLink() override;

    // Closes what is open and opens the link the settings name.
    void open(const LinkSettings &settings);

    LinkHealth health() const { return currentHealth; }

    // Since the link object was made, for monitoring: frames shown, and input refused
    // as no frame (broken frames on the line; datagrams of another size, from another
    // sender or without the markers).
    quint64 framesAccepted() const { return accepted; }
    quint64 framesDropped() const { return dropped + frameAssembler.brokenFrames(); }
    QString title() const { return currentTitle; }

    // The devices in use, for diagnostics and tests; null when the role has none.
    QSerialPort *serialPort() const { return serial; }
    QUdpSocket *udpSocket() const { return udp; }

signals:
    void levelsReceived(const MeterLink::Levels &levels);
    void titleChanged(const QString &title);
    void healthChanged(const LinkHealth &health);

private slots:
    void onDataAvailable();
    void udpReceive();

private:
    bool usesSerial() const { return !settings.useUdp || settings.isServer; }
    bool isUdpServer() const { return settings.useUdp && settings.isServer; }
    void closeSerialPort();
    void openSerialPort();
    void serialError(QSerialPort::SerialPortError error);
    void serialFailed(const QString &reason);
    void openUdp();
    bool bindUdp();
    QString udpSettingsProblem() const;
    void relayFrame(const char *frame);
    bool joinsGroup() const;
    void updateMemberships();
    void udpRetry();
    void scheduleUdpRetry();
    QString udpReason() const;
    void processMeterFrame(const char *frame);
    void setTitle(const QString &title);
    void silenceCheck();
    void updateHealth();

    LinkSettings settings;
    QSerialPort *serial = nullptr;
    QUdpSocket *udp = nullptr;
    MeterFrameAssembler frameAssembler;
    QTimer *retryTimer = nullptr;
    QTimer *udpRetryTimer = nullptr;
    QTimer *silenceTimer = nullptr;
    QElapsedTimer sinceLastFrame;
    bool frameSeen = false;
    // open() reports one health for the whole link, not one per device.
    bool opening = false;
    // Why the serial input or the UDP socket cannot be used; empty while usable.
    QString serialProblem;
    QString udpProblem;
    // A relay that could not send, and a client that could not join its group.
    QString sendProblem;
    QString joinProblem;
    bool udpBound = false;
    QList<MulticastInterface> joinedInterfaces;
    QString currentTitle;
    LinkHealth currentHealth;
    quint64 accepted = 0;
    quint64 dropped = 0;
};
