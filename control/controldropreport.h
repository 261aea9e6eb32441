#pragma once

#include <QString>
#include <QtGlobal>

// What an input did not take, said at most once a window: the first drop at once, the
// others counted and named with the next line. A sender that floods the input costs
// one line every ten seconds.
class ControlDropReport
{
public:
    static constexpr qint64 DefaultWindowMs = 10000;

    explicit ControlDropReport(qint64 windowMs = DefaultWindowMs)
        : windowMs(windowMs)
    {
    }

    // The line to write for this drop at nowMs, or nothing while the window lasts.
    QString drop(const QString &reason, qint64 nowMs);
    // Every drop since the start.
    quint64 total() const { return count; }

private:
    qint64 windowMs;
    quint64 count = 0;
    quint64 unsaid = 0;
    bool said = false;
    qint64 saidAtMs = 0;
};
