#pragma once

#include <QtGlobal>

#include <optional>

// One fall-back step of a meter: rise to the target at once, fall by at most
// releaseStep. Empty when the meter is to be left alone this step.
std::optional<double> nextMeterLevel(double current, double target, double releaseStep);

// Where a meter stands after a number of steps toward one target, each clamped to
// the meter's scale [bottom, top] as the meter clamps it.
struct MeterFall
{
    double level;
    // No further step would move it: the meter rests until its target changes.
    bool settled;
};

// The steps stop once the meter rests, so a wake-up seconds late costs no more than
// a whole fall.
MeterFall fallMeter(double current, double target, double releaseStep, double bottom, double top, qint64 steps);

// Which steps of the fall are due: one per interval of the monotonic clock, counted
// from the start of the fall, however late the wake-ups that take them come.
class FallSchedule
{
public:
    explicit FallSchedule(qint64 intervalMs)
        : interval(intervalMs)
    {
    }

    // The first step falls due one interval after now.
    void start(qint64 nowMs) { lastStepMs = nowMs; }
    // The steps due by now, counted as taken; the part of an interval left over counts
    // toward the next step.
    qint64 takeDueSteps(qint64 nowMs);

private:
    qint64 interval;
    qint64 lastStepMs = 0;
};

// How often a falling meter is worth waking for: every step, but no more often than
// the screen can show a new picture (refreshHz 0 or less when unknown).
int fallWakeIntervalMs(int stepMs, qreal refreshHz);
