#include "linksettings.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>

uint portNumber(const QString &text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    return ok ? value : 0;
}

quint16 socketPort(const QString &text)
{
    return static_cast<quint16>(portNumber(text) & 0xFFFF);
}

bool exceedsPortRange(const QString &text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 10);
    if (ok)
        return value > 0xFFFF;
    // Too long even for 64 bits, but a number all the same.
    return !text.isEmpty()
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
}

namespace {

// The address as a number, or nothing unless the text is a strict dotted quad. A
// leading zero would be read as octal elsewhere, and a short or single-number form
// means another address than the user sees.
bool parseDottedQuad(const QString &text, quint32 *address)
{
    const QStringList parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return false;
    quint32 value = 0;
    for (const QString &part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.at(0) == QLatin1Char('0')))
            return false;
        uint octet = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
            octet = octet * 10 + uint(c.unicode() - '0');
        }
        if (octet > 255)
            return false;
        value = (value << 8) | octet;
    }
    *address = value;
    return true;
}

} // namespace

bool isDottedQuadIPv4(const QString &text)
{
    quint32 address = 0;
    return parseDottedQuad(text, &address);
}

bool isUnspecifiedIPv4(const QString &text)
{
    quint32 address = 0;
    return parseDottedQuad(text, &address) && address == 0;
}

bool relaysFromAnyCard(const QString &serverHost)
{
    return !isDottedQuadIPv4(serverHost) || isUnspecifiedIPv4(serverHost);
}

bool isPlainUnicastIPv4(const QString &text)
{
    quint32 address = 0;
    if (!parseDottedQuad(text, &address))
        return false;
    const quint32 first = address >> 24;
    // 0.x.x.x is "this network" and never a sender; 224 and up is multicast, the
    // reserved class E and the broadcast address, none of which a server sends from.
    // Loopback stays: a server on the same host sends from 127.0.0.1.
    return first != 0 && first < 224;
}

bool isMulticastGroup(const QString &text)
{
    quint32 address = 0;
    if (!parseDottedQuad(text, &address))
        return false;
    return (address >> 28) == 0xE && (address >> 8) != 0xE00000;
}

std::optional<int> parseRelayTtl(const QString &text)
{
    if (text.isEmpty() || text.size() > 3
        || !std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }))
        return std::nullopt;
    const int ttl = text.toInt();
    if (ttl < MulticastTtl::Minimum || ttl > MulticastTtl::Maximum)
        return std::nullopt;
    return ttl;
}

QString relayTtlText(const LinkSettings &settings)
{
    return settings.relayTtlGiven.isEmpty() ? QString::number(settings.relayTtl) : settings.relayTtlGiven;
}

QString serverCardProblem(const QString &host)
{
    const auto tr = [](const char *text) { return QCoreApplication::translate("LinkSettings", text); };
    quint32 address = 0;
    // 0.0.0.0 is how older settings and site files said "any card".
    if (host.isEmpty() || !parseDottedQuad(host, &address) || address == 0)
        return QString();
    if (address == 0xFFFFFFFFu)
        return tr("%1 is the broadcast address, not a network card's").arg(host);
    if ((address >> 28) == 0xE)
        return tr("%1 is a multicast group, not a network card's address").arg(host);
    if (!isPlainUnicastIPv4(host))
        return tr("%1 is no unicast address of a network card").arg(host);
    return QString();
}
