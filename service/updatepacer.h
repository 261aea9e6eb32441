#pragma once

#include <QtGlobal>

// Spaces out publications: a change that may wait goes out at once when the last
// publication is at least the interval old, else when it will be. The latest state
// goes out then, so changes in between are coalesced and none is queued.
class UpdatePacer
{
public:
    explicit UpdatePacer(int intervalMs)
        : interval(intervalMs)
    {
    }

    // Milliseconds until a change that may wait can go out; 0 for now.
    qint64 delayAt(qint64 nowMs) const
    {
        if (!published)
            return 0;
        return qBound<qint64>(0, lastMs + interval - nowMs, interval);
    }
    void publishedAt(qint64 nowMs)
    {
        published = true;
        lastMs = nowMs;
    }

private:
    qint64 interval;
    qint64 lastMs = 0;
    bool published = false;
};
