#pragma once

#include <QString>
#include <QtGlobal>

// The link choice: which serial port, and whether and how UDP is used.
// Ports stay text as the user typed them; the link parses them when it opens.
struct LinkSettings
{
    bool isServer = false;
    bool useUdp = false;
    QString serialPortName;
    QString serverHost;
    QString serverPort;
    QString clientHost;
    QString clientPort;
};

// Port texts are kept as typed: anything that is not a decimal number counts as 0.
uint portNumber(const QString &text);
// The port a socket binds or sends to: the low 16 bits of the number.
quint16 socketPort(const QString &text);
// A number too large for a port: refused, never wrapped into another port.
bool exceedsPortRange(const QString &text);

// Four decimal numbers 0-255 joined by dots, without leading zeros or blanks: the
// form an interface address takes, and the only form a user can mean one way.
bool isDottedQuadIPv4(const QString &text);
// True for a plain dotted-quad unicast IPv4 address: four decimal numbers 0-255 without leading zeros, not 0.0.0.0, not broadcast, not multicast.
bool isPlainUnicastIPv4(const QString &text);
