// Sleeps of a few milliseconds on Windows. Sleep() wakes on the system's
// timer tick, about 15.6 ms unless some program asked for a finer one, which
// would stretch a transfer's 2 ms pauses to 15.6 ms and its 512 blocks from
// 2.6 s to 8 s or more. The tick is raised to 1 ms around each sleep, as the
// multimedia timer documentation advises (begin right before, end right
// after), so the finer tick lasts only while the engine sleeps. A
// high-resolution waitable timer would be the other way; under Wine it woke
// later than this (5 ms for 2), and Wine is where these programs are tested.
#include "device/precisesleep.h"

#include <windows.h>
#include <timeapi.h>

namespace {

constexpr UINT kFinestTickMs = 1;

} // namespace

namespace PreciseSleep {

void sleepMs(unsigned long durationMs)
{
    if (durationMs == 0)
        return;
    const bool raised = timeBeginPeriod(kFinestTickMs) == TIMERR_NOERROR;
    Sleep(DWORD(durationMs));
    if (raised)
        timeEndPeriod(kFinestTickMs);
}

} // namespace PreciseSleep
