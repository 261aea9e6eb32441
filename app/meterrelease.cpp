#include "meterrelease.h"

#include "meterframe.h"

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
