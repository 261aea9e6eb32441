#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

// Keeps a repeated warning from flooding the journal: the first of a kind is written,
// the others are counted, and one line per window sums them up. A client that makes
// the same thing go wrong a thousand times a second costs two lines per window.
// admit() may be called from any thread; tick() is called on the thread that owns the
// clock, so the clock is read there only.
class LogThrottle
{
public:
    explicit LogThrottle(qint64 windowMs, int maxKinds = 64);

    // Whether this message is written now; if not, it is counted for its kind.
    bool admit(const QByteArray &kind, const QString &text);
    // The summaries due at nowMs, one per kind that held messages back for a whole
    // window. A kind that stayed quiet for a window is forgotten: its next message is
    // written at once again.
    QStringList tick(qint64 nowMs);
    // Every count not yet summarised, at once (the service stops).
    QStringList flush();

    // "… 2,731 more like it in the last 10 s: <first message>".
    static QString summary(quint64 count, qint64 windowMs, const QString &sample);

private:
    struct Kind
    {
        QString sample;
        quint64 held = 0;
        bool started = false;
        qint64 sinceMs = 0;
    };

    const qint64 windowMs;
    const int maxKinds;
    std::mutex mutex;
    QHash<QByteArray, Kind> kinds;
};
