#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSerialPort>
#include <QString>
#include <QUdpSocket>

namespace levmarksim {

// Where frames go. A frame that cannot be taken at once is dropped rather than queued:
// a display must see the levels of now, never a backlog.
class FrameSink
{
public:
    enum class Result { Sent, Dropped, Failed };

    virtual ~FrameSink() = default;
    virtual Result write(const QByteArray &frame) = 0;
    // Gives what is still queued a bounded chance to leave before the sink is destroyed.
    virtual void finish() {}
    // Why the last write failed.
    QString errorString() const { return m_error; }

protected:
    QString m_error;
};

// A serial device at 115200 baud, 8N1, no flow control.
class SerialSink : public FrameSink
{
public:
    bool open(const QString &portName);
    Result write(const QByteArray &frame) override;
    void finish() override;

private:
    QSerialPort m_port;
};

// A pseudo-terminal whose slave end a display opens like a serial port.
//
// Frames are written only while a reader holds the slave open: the kernel keeps what the
// master writes for whoever opens the slave next, and a display that starts late would
// first get a pile of old levels. For the same reason, what a reader leaves unread is
// thrown away when it goes. Writes never block; a reader that stops reading loses frames.
class PtySink : public FrameSink
{
public:
    PtySink() = default;
    ~PtySink() override;
    PtySink(const PtySink &) = delete;
    PtySink &operator=(const PtySink &) = delete;

    bool open();
    QString slavePath() const { return m_slavePath; }
    Result write(const QByteArray &frame) override;
    void finish() override;

private:
    bool readerPresent() const;
    void discardUnread();
    // Writes what it can of m_tail; false on a hard error.
    bool writeTail();

    int m_master = -1;
    QString m_slavePath;
    bool m_hadReader = false;
    // The rest of a frame that only partly fitted; it goes first so the stream stays in step.
    QByteArray m_tail;
};

// UDP datagrams, one frame each, to one host and port.
class UdpSink : public FrameSink
{
public:
    // `target` is HOST:PORT; HOST an address or a name ([::1]:PORT for IPv6 literals).
    bool open(const QString &target);
    Result write(const QByteArray &frame) override;
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }

private:
    QUdpSocket m_socket;
    QHostAddress m_address;
    quint16 m_port = 0;
};

} // namespace levmarksim
