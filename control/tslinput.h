#pragma once

#include "controlcommand.h"
#include "senderfilter.h"
#include "tslpacket.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <optional>

class QUdpSocket;

// The TSL UMD tally input: one display index's lamp, lit in one colour, means on air.
// Datagrams are read a bounded number per turn of the event loop, so a flood waits
// in the socket (and overflows there) instead of holding the loop.
class TslInput : public QObject
{
    Q_OBJECT

public:
    static constexpr int DatagramsPerTurn = 64;

    struct Counts
    {
        quint64 accepted = 0;
        quint64 refused = 0;   // from a sender not allowed
        quint64 malformed = 0; // packets the reader refused
    };

    // Port 0 takes any free port (see port()).
    TslInput(const QString &address, quint16 port, const QStringList &allow, QObject *parent = nullptr);

    // Which display and lamp to watch; the state read is forgotten, so the next packet tells.
    void watch(quint16 index, Tsl::Lamp lamp, Tsl::Colour colour);

    bool listening() const;
    quint16 port() const;
    QString problem() const { return why; }
    Counts counts() const { return tally; }

signals:
    void commanded(const ControlCommand &command);

private:
    void readDatagrams();

    QUdpSocket *socket = nullptr;
    SenderFilter filter;
    QString why;
    Counts tally;
    quint16 watchedIndex = 0;
    Tsl::Lamp watchedLamp = Tsl::Lamp::Left;
    Tsl::Colour watchedColour = Tsl::Colour::Red;
    std::optional<bool> onAir;
    bool readAgain = false;

    RefusalNotice notice;
    QElapsedTimer clock;
    QTimer noticeTimer;
};
