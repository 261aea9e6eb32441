#pragma once

#include "controlcommand.h"
#include "senderfilter.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>

// What one OSC datagram asks for, read by liblo: /levmark/onair i, /levmark/mic i (any
// value but 0 is on), /levmark/programme s, /levmark/loudness/reset and
// /levmark/overload/reset without arguments. Nothing for anything else.
std::optional<ControlCommand> oscCommand(const void *data, std::size_t size, const QString &source);

// The OSC input: one UDP socket read on a thread of its own, so that a flood never
// reaches the event loop. Commands reach the owner's thread coalesced: at most one
// delivery waits, carrying the latest of each kind, so a turn of the loop does bounded work.
class OscInput : public QObject
{
    Q_OBJECT

public:
    // Longer datagrams are dropped unread: a title of 200 characters needs far less.
    static constexpr int MaxDatagram = 4096;

    struct Counts
    {
        quint64 accepted = 0;
        quint64 refused = 0;   // from a sender not allowed
        quint64 malformed = 0; // unreadable, too long, an unknown path or the wrong arguments
        quint64 lost = 0;      // dropped by the system before they could be read
    };

    // Port 0 takes any free port (see port()).
    OscInput(const QString &address, quint16 port, const QStringList &allow, QObject *parent = nullptr);
    ~OscInput() override;

    bool listening() const { return socket >= 0; }
    quint16 port() const { return boundPort; }
    // Why it does not listen; empty while it does.
    QString problem() const { return why; }
    Counts counts() const;

signals:
    void commanded(const ControlCommand &command);

private:
    struct Pending
    {
        std::optional<ControlCommand> programme, onAir, micLive, loudnessReset, overloadReset;
        quint64 refused = 0;
        QString refusedFrom;
    };

    void receive();
    void take(const char *data, std::size_t size, const QHostAddress &sender);
    void refuse(const QHostAddress &sender);
    void queue();
    void deliver();
    void tellRefusals(const std::optional<QString> &line);

    SenderFilter filter;
    int socket = -1;
    int wake = -1;
    quint16 boundPort = 0;
    QString why;
    std::thread reader;
    std::atomic<bool> stopping{false};
    std::atomic<quint64> accepted{0}, refused{0}, malformed{0}, lost{0};

    QMutex lock;
    Pending pending;
    bool queued = false;

    // The reader's last sender, so a flood from one sender names it once.
    QHostAddress lastSender;
    QString lastSource;

    RefusalNotice notice;
    QElapsedTimer clock;
    QTimer noticeTimer;
};
