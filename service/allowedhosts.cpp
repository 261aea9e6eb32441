#include "allowedhosts.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkInterface>

#include <algorithm>

namespace {

QString hostForm(const QHostAddress &address)
{
    return address.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + address.toString() + QLatin1Char(']')
                                                               : address.toString();
}

bool isLoopbackName(const QString &name)
{
    if (name == QLatin1String("localhost") || name == QLatin1String("[::1]"))
        return true;
    // Only the plain dotted form: "127.1" or "2130706433" are no names a browser keeps.
    const QHostAddress address(name);
    return address.protocol() == QAbstractSocket::IPv4Protocol && address.isLoopback()
        && name.count(QLatin1Char('.')) == 3;
}

} // namespace

bool splitHost(const QByteArray &host, QString *name, quint16 *port)
{
    const QString text = QString::fromLatin1(host).trimmed().toLower();
    QString namePart = text;
    QString portPart;
    bool hasPort = false;
    if (text.startsWith(QLatin1Char('['))) {
        const int close = text.indexOf(QLatin1Char(']'));
        if (close < 0)
            return false;
        namePart = text.left(close + 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':')))
                return false;
            portPart = rest.mid(1);
            hasPort = true;
        }
    } else {
        const int colon = text.indexOf(QLatin1Char(':'));
        if (colon >= 0) {
            namePart = text.left(colon);
            portPart = text.mid(colon + 1);
            hasPort = true;
        }
    }
    if (namePart.endsWith(QLatin1Char('.')))
        namePart.chop(1);
    if (namePart.isEmpty() || namePart.contains(QLatin1Char(' ')))
        return false;
    *port = 0;
    if (hasPort) {
        const bool digits = !portPart.isEmpty() && portPart.size() <= 5
            && std::all_of(portPart.begin(), portPart.end(), [](QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); });
        const uint value = portPart.toUInt();
        if (!digits || value < 1 || value > 65535)
            return false;
        *port = quint16(value);
    }
    *name = namePart;
    return true;
}

AllowedHosts AllowedHosts::forBinding(const ListenAddress &bound, const QStringList &configured)
{
    AllowedHosts hosts;
    hosts.port = bound.port;
    if (bound.address.isLoopback()) {
        hosts.loopback = true;
        hosts.names.append(hostForm(bound.address));
        return hosts;
    }
    for (const QString &name : configured) {
        QString plain;
        quint16 ignored = 0;
        if (splitHost(name.toLatin1(), &plain, &ignored))
            hosts.names.append(plain);
    }
    if (!hosts.names.isEmpty())
        return hosts;
    hosts.loopback = true;
    if (bound.address != QHostAddress::AnyIPv4 && bound.address != QHostAddress::AnyIPv6)
        hosts.names.append(hostForm(bound.address));
    const QString machine = QHostInfo::localHostName().toLower();
    if (!machine.isEmpty()) {
        hosts.names.append(machine);
        const QString domain = QHostInfo::localDomainName().toLower();
        if (!domain.isEmpty())
            hosts.names.append(machine + QLatin1Char('.') + domain);
    }
    const QList<QHostAddress> addresses = QNetworkInterface::allAddresses();
    for (const QHostAddress &address : addresses) {
        QHostAddress plain = address;
        plain.setScopeId(QString());
        hosts.names.append(hostForm(plain).toLower());
    }
    hosts.names.removeDuplicates();
    return hosts;
}

bool AllowedHosts::allows(const QByteArray &host) const
{
    QString name;
    quint16 named = 0;
    if (!splitHost(host, &name, &named))
        return false;
    if (named != 0 && named != port)
        return false;
    return names.contains(name) || (loopback && isLoopbackName(name));
}
