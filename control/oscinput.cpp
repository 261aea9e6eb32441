#include "oscinput.h"

#include "controllog.h"

#include <QMutexLocker>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <lo/lo_lowlevel.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Big enough to ride out a busy moment of the reader at ten thousand messages a second.
constexpr int ReceiveBuffer = 1 << 20;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<ControlCommand> oscCommand(const void *data, std::size_t size, const QString &source)
{
    int result = 0;
    // liblo reads the message, path and arguments alike; it only reads, never writes.
    lo_message message = lo_message_deserialise(const_cast<void *>(data), size, &result);
    if (!message)
        return std::nullopt;
    const QByteArray path(lo_get_path(const_cast<void *>(data), ssize_t(size)));
    const QByteArray types(lo_message_get_types(message));
    lo_arg **argv = lo_message_get_argv(message);
    std::optional<ControlCommand> command;
    if (path == "/levmark/onair" && types == "i")
        command = ControlCommand::onAir(argv[0]->i != 0, source);
    else if (path == "/levmark/mic" && types == "i")
        command = ControlCommand::micLive(argv[0]->i != 0, source);
    else if (path == "/levmark/programme" && types == "s")
        command = ControlCommand::programme(QString::fromUtf8(&argv[0]->s), source);
    else if (path == "/levmark/loudness/reset" && types.isEmpty())
        command = ControlCommand::loudnessReset(source);
    else if (path == "/levmark/overload/reset" && types.isEmpty())
        command = ControlCommand::overloadReset(source);
    lo_message_free(message);
    return command;
}

OscInput::OscInput(const QString &address, quint16 port, const QStringList &allow, QObject *parent)
    : QObject(parent)
    , filter(allow)
{
    clock.start();
    noticeTimer.setSingleShot(true);
    noticeTimer.setInterval(int(RefusalNotice::IntervalMs));
    connect(&noticeTimer, &QTimer::timeout, this, [this] { tellRefusals(notice.flush(clock.elapsed())); });
    for (const QString &entry : filter.ignored())
        qCWarning(lcControl).noquote()
            << QStringLiteral("OSC: osc_allow entry \"%1\" is no address or network: ignored").arg(entry);

    const QHostAddress host(address);
    const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
    if (host.isNull() || (host.protocol() != QAbstractSocket::IPv4Protocol && !v6)) {
        why = QStringLiteral("OSC does not listen: \"%1\" is not an address of this machine").arg(address);
        qCWarning(lcControl).noquote() << why;
        return;
    }
    sockaddr_storage where{};
    socklen_t whereSize = 0;
    if (v6) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&where);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = host.toIPv6Address();
        std::memcpy(&in6->sin6_addr, bytes.c, sizeof bytes.c);
        // A link-local address names its card: "fe80::1%eth0" or "fe80::1%2".
        bool numbered = false;
        in6->sin6_scope_id = host.scopeId().toUInt(&numbered);
        if (!numbered && !host.scopeId().isEmpty())
            in6->sin6_scope_id = ::if_nametoindex(host.scopeId().toLocal8Bit().constData());
        whereSize = sizeof(sockaddr_in6);
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&where);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(port);
        in4->sin_addr.s_addr = htonl(host.toIPv4Address());
        whereSize = sizeof(sockaddr_in);
    }
    const QString at = (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(address).arg(port);

    const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        why = QStringLiteral("OSC cannot listen at %1: %2").arg(at, systemError(errno));
        qCWarning(lcControl).noquote() << why;
        return;
    }
    const int off = 0;
    const int on = 1;
    if (v6) // "::" takes IPv4 senders too; they arrive as ::ffff:a.b.c.d
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    const int buffer = ReceiveBuffer;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    ::setsockopt(fd, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr *>(&where), whereSize) != 0) {
        why = QStringLiteral("OSC cannot listen at %1: %2").arg(at, systemError(errno));
        qCWarning(lcControl).noquote() << why;
        ::close(fd);
        return;
    }
    sockaddr_storage bound{};
    socklen_t boundSize = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundSize);
    boundPort = ntohs(v6 ? reinterpret_cast<sockaddr_in6 *>(&bound)->sin6_port
                         : reinterpret_cast<sockaddr_in *>(&bound)->sin_port);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) {
        why = QStringLiteral("OSC cannot listen at %1: %2").arg(at, systemError(errno));
        qCWarning(lcControl).noquote() << why;
        ::close(fd);
        return;
    }
    socket = fd;
    reader = std::thread([this] { receive(); });
}

OscInput::~OscInput()
{
    if (reader.joinable()) {
        stopping = true;
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake, &one, sizeof one);
        reader.join();
    }
    if (socket >= 0)
        ::close(socket);
    if (wake >= 0)
        ::close(wake);
}

OscInput::Counts OscInput::counts() const
{
    return {accepted.load(), refused.load(), malformed.load(), lost.load()};
}

void OscInput::receive()
{
    // One byte more than allowed, so that a longer datagram shows as too long.
    QByteArray buffer(MaxDatagram + 1, Qt::Uninitialized);
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint32))];
    quint32 overflows = 0;
    pollfd fds[2] = {{socket, POLLIN, 0}, {wake, POLLIN, 0}};
    while (!stopping) {
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        while (!stopping) {
            sockaddr_storage from{};
            iovec part{buffer.data(), size_t(buffer.size())};
            msghdr header{};
            header.msg_name = &from;
            header.msg_namelen = sizeof from;
            header.msg_iov = &part;
            header.msg_iovlen = 1;
            header.msg_control = control;
            header.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(socket, &header, MSG_TRUNC);
            if (size < 0)
                break; // EAGAIN: read all there was
            for (cmsghdr *c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
                if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                    quint32 total = 0;
                    std::memcpy(&total, CMSG_DATA(c), sizeof total);
                    lost += total - overflows;
                    overflows = total;
                }
            }
            const QHostAddress sender(reinterpret_cast<const sockaddr *>(&from));
            if (!filter.accepts(sender)) {
                refuse(sender);
                continue;
            }
            if (size > MaxDatagram) {
                ++malformed;
                continue;
            }
            take(buffer.constData(), size_t(size), sender);
        }
    }
}

void OscInput::take(const char *data, std::size_t size, const QHostAddress &sender)
{
    if (sender != lastSender) {
        lastSender = sender;
        lastSource = QStringLiteral("OSC ") + SenderFilter::plain(sender).toString();
    }
    std::optional<ControlCommand> command = oscCommand(data, size, lastSource);
    if (!command) {
        ++malformed;
        return;
    }
    ++accepted;
    QMutexLocker locked(&lock);
    switch (command->kind) {
    case ControlCommand::Kind::Programme: pending.programme = std::move(command); break;
    case ControlCommand::Kind::OnAir: pending.onAir = std::move(command); break;
    case ControlCommand::Kind::MicLive: pending.micLive = std::move(command); break;
    case ControlCommand::Kind::LoudnessReset: pending.loudnessReset = std::move(command); break;
    case ControlCommand::Kind::OverloadReset: pending.overloadReset = std::move(command); break;
    }
    queue();
}

void OscInput::refuse(const QHostAddress &sender)
{
    ++refused;
    QMutexLocker locked(&lock);
    ++pending.refused;
    if (sender != lastSender) {
        lastSender = sender;
        lastSource = QStringLiteral("OSC ") + SenderFilter::plain(sender).toString();
    }
    pending.refusedFrom = lastSource.mid(4);
    queue();
}

void OscInput::queue()
{
    // Called under the lock: one delivery waits at most, whatever arrives meanwhile.
    if (queued)
        return;
    queued = true;
    QMetaObject::invokeMethod(this, &OscInput::deliver, Qt::QueuedConnection);
}

void OscInput::deliver()
{
    Pending taken;
    {
        QMutexLocker locked(&lock);
        taken = std::move(pending);
        pending = Pending();
        queued = false;
    }
    if (taken.refused) {
        tellRefusals(notice.refused(taken.refusedFrom, clock.elapsed(), taken.refused));
        if (notice.pending() && !noticeTimer.isActive())
            noticeTimer.start();
    }
    // The title first, so that the programme going on air carries it.
    for (const auto *command :
         {&taken.programme, &taken.onAir, &taken.micLive, &taken.loudnessReset, &taken.overloadReset}) {
        if (*command)
            emit commanded(**command);
    }
}

void OscInput::tellRefusals(const std::optional<QString> &line)
{
    if (line)
        qCWarning(lcControl).noquote() << QStringLiteral("OSC: %1").arg(*line);
}
