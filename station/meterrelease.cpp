#include "meterrelease.h"

#include "meterframe.h"
#include "meterscale.h"

#include <cmath>

std::optional<double> nextMeterLevel(double current, double target, double releaseStep)
{
    if (!(current > MeterFrame::FloordB) && !(target > MeterFrame::FloordB))
        return std::nullopt;
    // The difference is taken in single precision: the level lands on the target
    // in at most one extra, tiny step.
    float difference = static_cast<float>(target - current);
    if (difference < -releaseStep)
        difference = static_cast<float>(-releaseStep);
    if (difference == 0.0f)
        return std::nullopt;
    return current + static_cast<double>(difference);
}

namespace {

// The level after one step, clamped as the meter clamps it; empty when it stays.
std::optional<double> clampedStep(double current, double target, double releaseStep, const MeterScale &range)
{
    const std::optional<double> next = nextMeterLevel(current, target, releaseStep);
    if (!next)
        return std::nullopt;
    const double clamped = range.clamp(*next);
    // A target beyond the scale leaves the meter resting at its edge.
    if (clamped == current)
        return std::nullopt;
    return clamped;
}

} // namespace

MeterFall fallMeter(double current, double target, double releaseStep, double bottom, double top, qint64 steps)
{
    MeterScale range;
    range.mindB = bottom;
    range.maxdB = top;
    MeterFall fall{current, false};
    for (qint64 step = 0; step < steps; ++step) {
        const std::optional<double> next = clampedStep(fall.level, target, releaseStep, range);
        if (!next) {
            fall.settled = true;
            return fall;
        }
        fall.level = *next;
    }
    fall.settled = !clampedStep(fall.level, target, releaseStep, range);
    return fall;
}

qint64 FallSchedule::takeDueSteps(qint64 nowMs)
{
    if (interval <= 0 || nowMs <= lastStepMs)
        return 0;
    const qint64 steps = (nowMs - lastStepMs) / interval;
    lastStepMs += steps * interval;
    return steps;
}

int fallWakeIntervalMs(int stepMs, qreal refreshHz)
{
    if (!(refreshHz > 0.0))
        return stepMs;
    // A frame of a 60 Hz screen lasts 16.7 ms: wake every 17.
    const int frameMs = int(std::ceil(1000.0 / refreshHz));
    return qMax(stepMs, frameMs);
}
