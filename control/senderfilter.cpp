#include "senderfilter.h"

#include <QRegularExpression>

SenderFilter::SenderFilter(const QStringList &entries)
{
    for (const QString &entry : entries) {
        if (const auto net = network(entry))
            networks.append(*net);
        else
            unusable.append(entry);
    }
    if (entries.isEmpty()) {
        networks.append({QHostAddress(QStringLiteral("127.0.0.0")), 8});
        networks.append({QHostAddress(QHostAddress::LocalHostIPv6), 128});
    }
}

std::optional<QPair<QHostAddress, int>> SenderFilter::network(const QString &entry)
{
    // Qt's own subnet reader also takes "10.1" for 10.1.0.0/16: too loose for an allow list.
    static const QRegularExpression form(QStringLiteral("^([0-9A-Fa-f:.]+)(?:/([0-9]{1,3}))?$"));
    const QRegularExpressionMatch match = form.match(entry.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QHostAddress address(match.captured(1));
    if (address.isNull())
        return std::nullopt;
    const bool v4 = address.protocol() == QAbstractSocket::IPv4Protocol;
    // Four parts or none: "10.1" would otherwise read as 10.0.0.1.
    if (v4 && match.captured(1).count(QLatin1Char('.')) != 3)
        return std::nullopt;
    const int width = v4 ? 32 : 128;
    int prefix = width;
    if (!match.captured(2).isEmpty()) {
        prefix = match.captured(2).toInt();
        if (prefix > width)
            return std::nullopt;
    }
    bool mapped = false;
    const quint32 v4Address = address.toIPv4Address(&mapped);
    if (!v4 && mapped && prefix >= 96) {
        address = QHostAddress(v4Address);
        prefix -= 96;
    }
    return QPair<QHostAddress, int>(address, prefix);
}

QHostAddress SenderFilter::plain(const QHostAddress &address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

bool SenderFilter::accepts(const QHostAddress &sender) const
{
    const QHostAddress address = plain(sender);
    for (const auto &net : networks) {
        if (address.isInSubnet(net))
            return true;
    }
    return false;
}

std::optional<QString> RefusalNotice::refused(const QString &sender, qint64 nowMs, quint64 count)
{
    untold += count;
    lastSender = sender;
    if (toldMs && nowMs - *toldMs < IntervalMs)
        return std::nullopt;
    return tell(nowMs);
}

std::optional<QString> RefusalNotice::flush(qint64 nowMs)
{
    if (!untold || (toldMs && nowMs - *toldMs < IntervalMs))
        return std::nullopt;
    return tell(nowMs);
}

std::optional<QString> RefusalNotice::tell(qint64 nowMs)
{
    const QString line = toldMs
        ? QStringLiteral("%1 datagrams dropped from senders not allowed in the last %2 s, the latest from %3")
              .arg(untold).arg((nowMs - *toldMs) / 1000).arg(lastSender)
        : QStringLiteral("%1 datagram(s) dropped from %2, a sender not allowed (told at most every %3 s)")
              .arg(untold).arg(lastSender).arg(IntervalMs / 1000);
    toldMs = nowMs;
    untold = 0;
    return line;
}
