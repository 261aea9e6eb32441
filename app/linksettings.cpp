#include "linksettings.h"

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

#include <QHostAddress>
bool isPlainUnicastIPv4(const QString &text)
{
    QHostAddress a;
    return a.setAddress(text) && a.protocol() == QAbstractSocket::IPv4Protocol;
}
