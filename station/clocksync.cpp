#include "clocksync.h"

#include <sys/timex.h>

bool isClockSynchronised(int adjustResult, int status)
{
    return adjustResult != -1 && adjustResult != TIME_ERROR && !(status & STA_UNSYNC);
}

namespace {

bool kernelClockSynchronised()
{
    // Mode 0 only reads; chrony, ntpd or systemd-timesyncd keep the status current.
    struct timex state = {};
    const int result = ntp_adjtime(&state);
    return isClockSynchronised(result, state.status);
}

} // namespace

ClockSyncSource systemClockSync()
{
    return &kernelClockSynchronised;
}
