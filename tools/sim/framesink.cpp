#include "framesink.h"

#include <QFile>
#include <QHostInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace levmarksim {

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

// ---- serial ----

bool SerialSink::open(const QString &portName)
{
    m_port.setPortName(portName);
    if (!m_port.open(QIODevice::ReadWrite)) {
        m_error = QStringLiteral("cannot open %1: %2").arg(portName, m_port.errorString());
        return false;
    }
    if (!m_port.setBaudRate(QSerialPort::Baud115200) || !m_port.setDataBits(QSerialPort::Data8)
        || !m_port.setParity(QSerialPort::NoParity) || !m_port.setStopBits(QSerialPort::OneStop)
        || !m_port.setFlowControl(QSerialPort::NoFlowControl)) {
        m_error = QStringLiteral("cannot set up %1: %2").arg(portName, m_port.errorString());
        return false;
    }
    return true;
}

FrameSink::Result SerialSink::write(const QByteArray &frame)
{
    if (m_port.error() == QSerialPort::ResourceError) {
        m_error = QStringLiteral("%1: %2").arg(m_port.portName(), m_port.errorString());
        return Result::Failed;
    }
    // 115200 baud carries 720 frames a second; beyond that, or on a stalled line, frames
    // are dropped instead of piling up behind the port.
    if (m_port.bytesToWrite() >= 4 * frame.size())
        return Result::Dropped;
    return m_port.write(frame) == frame.size() ? Result::Sent : Result::Dropped;
}

void SerialSink::finish()
{
    if (m_port.isOpen() && m_port.bytesToWrite() > 0)
        m_port.waitForBytesWritten(1000);
}

// ---- pseudo-terminal ----

PtySink::~PtySink()
{
    if (m_master >= 0)
        ::close(m_master);
}

bool PtySink::open()
{
    int slave = -1;
    if (::openpty(&m_master, &slave, nullptr, nullptr, nullptr) < 0) {
        m_error = QStringLiteral("cannot create a pseudo-terminal: %1").arg(systemError());
        return false;
    }
    // Raw, so that no byte of a frame is taken for a line end or a control character.
    // The setting stays with the pair after the slave is closed here.
    termios attributes;
    const bool raw = ::tcgetattr(slave, &attributes) == 0
                     && (::cfmakeraw(&attributes), ::tcsetattr(slave, TCSANOW, &attributes) == 0);
    if (!raw)
        m_error = QStringLiteral("cannot set the pseudo-terminal to raw mode: %1").arg(systemError());
    const char *name = ::ptsname(m_master);
    if (name)
        m_slavePath = QString::fromLocal8Bit(name);
    ::close(slave);
    if (!raw)
        return false;
    if (!name) {
        m_error = QStringLiteral("cannot name the pseudo-terminal: %1").arg(systemError());
        return false;
    }
    ::fcntl(m_master, F_SETFL, ::fcntl(m_master, F_GETFL) | O_NONBLOCK);
    ::fcntl(m_master, F_SETFD, FD_CLOEXEC);
    return true;
}

bool PtySink::readerPresent() const
{
    // While no one has the slave open, the master reports a hang-up.
    pollfd p = {m_master, POLLOUT, 0};
    return ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void PtySink::discardUnread()
{
    const int slave = ::open(QFile::encodeName(m_slavePath).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0)
        return;
    ::tcflush(slave, TCIFLUSH);
    ::close(slave);
}

bool PtySink::writeTail()
{
    while (!m_tail.isEmpty()) {
        const ssize_t n = ::write(m_master, m_tail.constData(), size_t(m_tail.size()));
        if (n > 0) {
            m_tail.remove(0, int(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            m_error = QStringLiteral("%1: %2").arg(m_slavePath, systemError());
            return false;
        } else {
            break;
        }
    }
    return true;
}

FrameSink::Result PtySink::write(const QByteArray &frame)
{
    if (!readerPresent()) {
        if (m_hadReader)
            discardUnread();
        m_hadReader = false;
        m_tail.clear();
        return Result::Dropped;
    }
    m_hadReader = true;
    if (!writeTail())
        return Result::Failed;
    if (!m_tail.isEmpty())
        return Result::Dropped;
    const int before = frame.size();
    m_tail = frame;
    if (!writeTail())
        return Result::Failed;
    if (m_tail.size() == before) {
        m_tail.clear();
        return Result::Dropped;
    }
    return Result::Sent;
}

void PtySink::finish()
{
    // Closing the master throws away what the reader has not read yet, so give it up to
    // two seconds to take the last frames.
    if (m_master < 0 || !readerPresent())
        return;
    const int slave = ::open(QFile::encodeName(m_slavePath).constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0) {
        // A reader that holds the terminal exclusively (as QSerialPort does) keeps the
        // queue out of sight; a short pause is all that is left.
        ::usleep(100000);
        return;
    }
    // The kernel moves written bytes to the reader's side a moment later, so an empty
    // queue counts only after that moment has passed.
    for (int i = 0; i < 400; ++i) {
        ::usleep(5000);
        if (!writeTail())
            break;
        int waiting = 0;
        if (i >= 3 && m_tail.isEmpty() && (::ioctl(slave, FIONREAD, &waiting) < 0 || waiting == 0))
            break;
    }
    ::close(slave);
}

// ---- UDP ----

bool UdpSink::open(const QString &target)
{
    const int colon = target.lastIndexOf(QLatin1Char(':'));
    QString host = target.left(colon);
    bool portOk = false;
    const uint port = colon < 0 ? 0 : target.mid(colon + 1).toUInt(&portOk);
    if (colon <= 0 || !portOk || port < 1 || port > 65535) {
        m_error = QStringLiteral("--udp wants HOST:PORT with a port from 1 to 65535, not \"%1\"").arg(target);
        return false;
    }
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (!m_address.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        const QList<QHostAddress> addresses = info.addresses();
        if (addresses.isEmpty()) {
            m_error = QStringLiteral("cannot find host \"%1\": %2").arg(host, info.errorString());
            return false;
        }
        m_address = addresses.first();
        for (const QHostAddress &a : addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                m_address = a;
                break;
            }
        }
    }
    m_port = quint16(port);
    return true;
}

FrameSink::Result UdpSink::write(const QByteArray &frame)
{
    // A send can fail while nothing listens yet (an ICMP refusal comes back on the next
    // send); the display may simply start later, so that is a dropped frame, not an end.
    return m_socket.writeDatagram(frame, m_address, m_port) == frame.size() ? Result::Sent : Result::Dropped;
}

} // namespace levmarksim
