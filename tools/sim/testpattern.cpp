#include "testpattern.h"

#include <algorithm>

namespace levmarksim {

namespace {

constexpr int kPartMs = TestPattern::kCycleMs / 3;
constexpr double kTopDb = 5.0;
constexpr double kBedDb = -40.0;

double steps(int ms)
{
    static const double kSteps[] = {-50.0, -40.0, -30.0, -20.0, -10.0, -5.0, 0.0, kTopDb};
    return kSteps[ms / (kPartMs / 8)];
}

double ramp(int ms)
{
    const int half = kPartMs / 2;
    const double span = kTopDb - kFloorDb;
    if (ms < half)
        return kFloorDb + span * ms / half;
    return kTopDb - span * (ms - half) / half;
}

double bursts(int ms)
{
    struct Burst { int startMs; int lengthMs; double dB; };
    static const Burst kBursts[] = {
        {200, 10, 0.0}, {700, 50, 0.0}, {1200, 200, 0.0}, {1900, 1000, 0.0}, {3300, 100, kTopDb},
    };
    for (const Burst &b : kBursts) {
        if (ms >= b.startMs && ms < b.startMs + b.lengthMs)
            return b.dB;
    }
    return kBedDb;
}

} // namespace

double TestPattern::levelAt(int meter, long long ms)
{
    const int pair = meter / 2;
    const bool right = meter % 2 == 1;
    long long t = ms + pair * kPartMs - (right ? 500 : 0);
    t %= kCycleMs;
    if (t < 0)
        t += kCycleMs;
    const int inPart = int(t % kPartMs);
    switch (t / kPartMs) {
    case 0: return steps(inPart);
    case 1: return ramp(inPart);
    default: return bursts(inPart);
    }
}

Levels TestPattern::frameLevels(long long frameIndex, int framesPerSecond)
{
    const long long startMs = frameIndex * 1000 / framesPerSecond;
    const long long endMs = std::max(startMs + 1, (frameIndex + 1) * 1000 / framesPerSecond);
    Levels levels;
    for (int k = 0; k < kMeterCount; ++k) {
        double peak = kFloorDb;
        for (long long ms = startMs; ms < endMs; ++ms)
            peak = std::max(peak, levelAt(k, ms));
        levels[k] = peak;
    }
    return levels;
}

} // namespace levmarksim
