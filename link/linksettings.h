#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// The hop limit a relay to a group may carry.
namespace MulticastTtl {
constexpr int Minimum = 1;
constexpr int Maximum = 255;
constexpr int Default = 8;
} // namespace MulticastTtl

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
    // Where the relay sends and where the client listens: empty for the broadcast,
    // otherwise a multicast group, with the relay's hop limit.
    QString relayGroup;
    int relayTtl = MulticastTtl::Default;
    // The hop limit as stored when it is no whole number from 1 to 255 (relayTtl is 0
    // then), so that the refusal can say what was given; empty otherwise.
    QString relayTtlGiven;
    QString receiveGroup;

    bool operator==(const LinkSettings &other) const
    {
        return isServer == other.isServer && useUdp == other.useUdp && serialPortName == other.serialPortName
            && serverHost == other.serverHost && serverPort == other.serverPort && clientHost == other.clientHost
            && clientPort == other.clientPort && relayGroup == other.relayGroup && relayTtl == other.relayTtl
            && relayTtlGiven == other.relayTtlGiven && receiveGroup == other.receiveGroup;
    }
    bool operator!=(const LinkSettings &other) const { return !(*this == other); }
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
// Whether a relay sends from any card rather than from the one the host names. Only a
// dotted quad names a card: an empty host (stored by older dialogs when the host
// lookup failed), 0.0.0.0 or a name relays from any card, as before 1.9.0; so does an
// IPv6 text, whose socket could not send to an IPv4 broadcast or group.
bool relaysFromAnyCard(const QString &serverHost);
// 0.0.0.0: how older settings and site files said "any card".
bool isUnspecifiedIPv4(const QString &text);
// True for a plain dotted-quad unicast IPv4 address: four decimal numbers 0-255 without leading zeros, not 0.0.0.0, not broadcast, not multicast.
bool isPlainUnicastIPv4(const QString &text);
// True for a dotted-quad multicast group a relay may use: in 224.0.0.0/4, outside
// 224.0.0.0/24, which routers never forward and the local protocols own.
bool isMulticastGroup(const QString &text);

// A hop limit as stored or typed: a whole number from 1 to 255 in decimal digits.
std::optional<int> parseRelayTtl(const QString &text);
// The hop limit as the user gave it, for a reason: the text stored when it was no
// hop limit, else the number.
QString relayTtlText(const LinkSettings &settings);

// Why a relay cannot send from this card address, in a few words for a reason; empty
// when it can. The empty host keeps its meaning (any card); a broadcast, multicast,
// reserved or unspecified address names no card, and a socket bound to it would send
// wherever the routing table says.
QString serverCardProblem(const QString &host);
