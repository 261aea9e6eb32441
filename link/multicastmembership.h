#pragma once

#include <QList>
#include <QNetworkInterface>
#include <QString>

// A client that receives a multicast group is a member on every interface that can
// carry it, and follows interfaces that come, go down or lose their address.

// One interface, as the kernel numbers it: a removed and re-made interface gets a new
// index and must be joined again.
struct MulticastInterface
{
    int index = 0;
    QString name;

    bool operator==(const MulticastInterface &other) const
    {
        return index == other.index && name == other.name;
    }
};

// What makes the membership match the usable interfaces: join the new ones, leave
// those no longer usable.
struct MembershipChange
{
    QList<MulticastInterface> join;
    QList<MulticastInterface> leave;
};

MembershipChange membershipChange(const QList<MulticastInterface> &usable,
                                  const QList<MulticastInterface> &joined);

// Up and multicast-capable with an IPv4 address: loopback carries no multicast here.
bool canJoinOn(QNetworkInterface::InterfaceFlags flags, bool hasIPv4Address);
// The interfaces of the calling thread's network namespace that can be joined now.
QList<MulticastInterface> joinableInterfaces();

// Join or leave an IPv4 group (host byte order) on one interface by its index; an
// empty text when done, otherwise the system's reason.
QString joinGroup(qintptr socket, quint32 group, int interfaceIndex);
QString leaveGroup(qintptr socket, quint32 group, int interfaceIndex);
// Linux hands a socket every group any socket of the host joined; this one wants only
// its own.
void receiveOnlyJoinedGroups(qintptr socket);
