#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVector>
#include <optional>

// The senders an input accepts: addresses or networks ("192.0.2.7", "192.0.2.0/24",
// "2001:db8::/32"). No entry admits loopback alone; an entry that names no address or
// network admits nothing, so a typing error can never open an input wider.
class SenderFilter
{
public:
    explicit SenderFilter(const QStringList &entries = {});

    bool accepts(const QHostAddress &sender) const;
    // The entries that were not an address or a network, for one warning each.
    const QStringList &ignored() const { return unusable; }

    // "192.0.2.0/24" or "192.0.2.7" as a network; nothing for anything else.
    static std::optional<QPair<QHostAddress, int>> network(const QString &entry);
    // An IPv4 address carried in IPv6 (::ffff:192.0.2.7) as the IPv4 address it is.
    static QHostAddress plain(const QHostAddress &address);

private:
    QVector<QPair<QHostAddress, int>> networks;
    QStringList unusable;
};

// Who was turned away, told at most once every IntervalMs: the first refusal at once,
// then one line with how many came since. The caller gives the time, so tests need no wait.
class RefusalNotice
{
public:
    static constexpr qint64 IntervalMs = 10000;

    // Counts refusals from sender; the line to log when one is due.
    std::optional<QString> refused(const QString &sender, qint64 nowMs, quint64 count = 1);
    // The line for refusals not yet told, once IntervalMs has passed since the last.
    std::optional<QString> flush(qint64 nowMs);
    // Whether refusals wait to be told.
    bool pending() const { return untold > 0; }

private:
    std::optional<QString> tell(qint64 nowMs);

    std::optional<qint64> toldMs;
    quint64 untold = 0;
    QString lastSender;
};
