#include "multicastmembership.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

MembershipChange membershipChange(const QList<MulticastInterface> &usable,
                                  const QList<MulticastInterface> &joined)
{
    MembershipChange change;
    for (const MulticastInterface &i : usable) {
        if (!joined.contains(i))
            change.join << i;
    }
    for (const MulticastInterface &i : joined) {
        if (!usable.contains(i))
            change.leave << i;
    }
    return change;
}

bool canJoinOn(QNetworkInterface::InterfaceFlags flags, bool hasIPv4Address)
{
    return flags.testFlag(QNetworkInterface::IsUp) && flags.testFlag(QNetworkInterface::CanMulticast)
           && !flags.testFlag(QNetworkInterface::IsLoopBack) && hasIPv4Address;
}

QList<MulticastInterface> joinableInterfaces()
{
    QList<MulticastInterface> found;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : interfaces) {
        bool hasIPv4 = false;
        const QList<QNetworkAddressEntry> entries = i.addressEntries();
        for (const QNetworkAddressEntry &entry : entries)
            hasIPv4 = hasIPv4 || entry.ip().protocol() == QAbstractSocket::IPv4Protocol;
        if (canJoinOn(i.flags(), hasIPv4))
            found << MulticastInterface{i.index(), i.name()};
    }
    return found;
}

namespace {

// By index rather than by address: an interface that lost its address can still be left.
QString changeMembership(qintptr socket, int option, quint32 group, int interfaceIndex)
{
    ip_mreqn request = {};
    request.imr_multiaddr.s_addr = qToBigEndian(group);
    request.imr_ifindex = interfaceIndex;
    if (::setsockopt(int(socket), IPPROTO_IP, option, &request, sizeof request) == 0)
        return QString();
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString joinGroup(qintptr socket, quint32 group, int interfaceIndex)
{
    return changeMembership(socket, IP_ADD_MEMBERSHIP, group, interfaceIndex);
}

QString leaveGroup(qintptr socket, quint32 group, int interfaceIndex)
{
    return changeMembership(socket, IP_DROP_MEMBERSHIP, group, interfaceIndex);
}

void receiveOnlyJoinedGroups(qintptr socket)
{
#ifdef IP_MULTICAST_ALL
    const int off = 0;
    ::setsockopt(int(socket), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off);
#else
    Q_UNUSED(socket)
#endif
}
