#include "meterscale.h"

#include <climits>
#include <cmath>

MeterScale MeterScale::fromRange(double mindB, double maxdB)
{
    MeterScale scale;
    scale.mindB = mindB;
    scale.maxdB = maxdB;
    scale.dinBase = std::pow(10.0, mindB / 80.0);
    scale.dinSpan = std::pow(10.0, maxdB / 80.0) - scale.dinBase;
    scale.linearSpan = maxdB - mindB;
    return scale;
}

double MeterScale::clamp(double level) const
{
    if (!(level >= mindB))
        level = mindB;
    if (level > maxdB)
        level = maxdB;
    return level;
}

int MeterScale::heightOf(double level, int height, bool dinCurve) const
{
    if (dinCurve) {
        if (dinSpan == 0.0 || !std::isfinite(dinSpan))
            return 0;
        return truncToInt((std::pow(10.0, level / 80.0) - dinBase) * height / dinSpan);
    }
    if (linearSpan == 0.0 || !std::isfinite(linearSpan))
        return 0;
    // The product is truncated before the division, as the meter always has.
    return truncToInt(truncToInt(height * (level - mindB)) / linearSpan);
}

int truncToInt(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}
