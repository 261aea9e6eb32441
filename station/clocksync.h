#pragma once

#include <functional>

// Whether the system clock behind the clocks is kept right. The program asks the
// kernel; a test hands the indicator a fixed answer, whatever this machine's state.
using ClockSyncSource = std::function<bool()>;

ClockSyncSource systemClockSync();

// The kernel's verdict from one clock-adjustment reading: the call's result and the
// status word. Synchronised only when the call worked, the clock is not in error and
// no time daemon has left it marked unsynchronised.
bool isClockSynchronised(int adjustResult, int status);
