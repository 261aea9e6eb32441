#pragma once

#include "simframe.h"

namespace levmarksim {

// A 12-second cycle of three 4-second parts: steps (-50 dB up to +5 dB in eight steps),
// a ramp (-50 dB to +5 dB and back) and bursts (0 dB and +5 dB bursts of 10 ms to 1 s
// over a -40 dB bed). The Prog, Sub and CRM pairs run the cycle a third apart, so at any
// moment they show different parts; each right meter trails its left one by half a
// second, so left and right can be told apart.
class TestPattern
{
public:
    static constexpr int kCycleMs = 12000;

    // Level of a meter at a moment of the cycle (milliseconds, any value, wraps).
    static double levelAt(int meter, long long ms);

    // What a frame starting at frameIndex carries at the given rate: per meter, the
    // highest level over the frame's interval, so a burst shorter than a frame still shows.
    static Levels frameLevels(long long frameIndex, int framesPerSecond);
};

} // namespace levmarksim
