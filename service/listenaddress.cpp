#include "listenaddress.h"

#include "servicelimits.h"

#include <QCoreApplication>

#include <algorithm>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ListenAddress", text);
}

std::optional<ListenAddress> failed(QString *error, const QString &why)
{
    if (error)
        *error = why;
    return std::nullopt;
}

} // namespace

QString ListenAddress::toString() const
{
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(address.toString())
                             : address.toString();
    return host + QLatin1Char(':') + QString::number(port);
}

std::optional<ListenAddress> parseListenAddress(const QString &text, QString *error)
{
    const QString trimmed = text.trimmed();
    const int colon = trimmed.lastIndexOf(QLatin1Char(':'));
    QString host = colon < 0 ? QString() : trimmed.left(colon);
    const QString portText = trimmed.mid(colon + 1);

    bool isNumber = false;
    const uint port = portText.toUInt(&isNumber, 10);
    // toUInt would take "+80" and " 80"; a port is digits only.
    const bool digitsOnly = !portText.isEmpty() && std::all_of(portText.begin(), portText.end(),
                                                               [](QChar c) { return c.isDigit(); });
    if (!isNumber || !digitsOnly || port < 1 || port > 65535)
        return failed(error, tr("'%1' is no port number from 1 to 65535").arg(portText));

    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return failed(error, tr("an IPv6 address is written in brackets, as in [::1]:%1").arg(port));

    ListenAddress result;
    result.port = quint16(port);
    if (host.isEmpty() && colon < 0) {
        result.address = QHostAddress(QString::fromLatin1(ServiceLimits::DefaultAddress));
        return result;
    }
    // QHostAddress takes scope ids and a few odd spellings; an address in the usual
    // numeric form is all that is asked for.
    if (!result.address.setAddress(host) || host.contains(QLatin1Char('%')))
        return failed(error, tr("'%1' is no numeric IP address").arg(host));
    if (result.address.protocol() == QAbstractSocket::IPv4Protocol
        && host.count(QLatin1Char('.')) != 3)
        return failed(error, tr("'%1' is no numeric IP address").arg(host));
    // A connection comes to one machine: a group or a broadcast address serves nobody.
    if (result.address.isMulticast())
        return failed(error, tr("'%1' is a multicast address, not one of this machine").arg(host));
    if (result.address.protocol() == QAbstractSocket::IPv4Protocol && (result.address.toIPv4Address() >> 28) == 0xF)
        return failed(error, tr("'%1' is a broadcast or reserved address, not one of this machine").arg(host));
    return result;
}

std::optional<ListenAddress> storedListenAddress(const QString &address, const QString &port, QString *error)
{
    const bool ipv6 = address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('['));
    const QString host = ipv6 ? QLatin1Char('[') + address + QLatin1Char(']') : address;
    return parseListenAddress(host + QLatin1Char(':') + port, error);
}
