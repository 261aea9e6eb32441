#include "logthrottle.h"

#include <QLocale>

namespace {

// Kinds beyond the cap share one: the table stays bounded whatever the messages say.
const QByteArray OtherKind = QByteArrayLiteral("\x01other");

} // namespace

LogThrottle::LogThrottle(qint64 windowMs, int maxKinds)
    : windowMs(windowMs)
    , maxKinds(maxKinds)
{
}

bool LogThrottle::admit(const QByteArray &kind, const QString &text)
{
    std::lock_guard<std::mutex> lock(mutex);
    const QByteArray key = kinds.contains(kind) || kinds.size() < maxKinds ? kind : OtherKind;
    auto found = kinds.find(key);
    if (found == kinds.end()) {
        kinds.insert(key, Kind{text});
        return true;
    }
    ++found->held;
    return false;
}

QStringList LogThrottle::tick(qint64 nowMs)
{
    QStringList due;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = kinds.begin(); it != kinds.end();) {
        // A window starts at the first tick that sees its kind.
        if (!it->started) {
            it->started = true;
            it->sinceMs = nowMs;
        } else if (nowMs - it->sinceMs >= windowMs) {
            if (it->held == 0) {
                it = kinds.erase(it);
                continue;
            }
            due.append(summary(it->held, windowMs, it->sample));
            it->held = 0;
            it->sinceMs = nowMs;
        }
        ++it;
    }
    return due;
}

QStringList LogThrottle::flush()
{
    QStringList due;
    std::lock_guard<std::mutex> lock(mutex);
    for (const Kind &kind : qAsConst(kinds))
        if (kind.held > 0)
            due.append(summary(kind.held, windowMs, kind.sample));
    kinds.clear();
    return due;
}

QString LogThrottle::summary(quint64 count, qint64 windowMs, const QString &sample)
{
    return QStringLiteral("\u2026 %1 more like it in the last %2 s: %3")
        .arg(QLocale(QLocale::English).toString(count), QString::number(windowMs / 1000), sample);
}
