// Sleeps of a few milliseconds on Windows. Sleep() wakes on the system's
// timer tick, about 15.6 ms unless a program asked for a finer one, which
// would stretch a transfer's 2 ms pauses to 15.6 ms and its 512 blocks from
// 2.6 s to 8 s or more. A finer tick (timeBeginPeriod) is no longer enough:
// Windows 11 does not grant it to a process whose windows are all minimized,
// covered or hidden (the window while its user works elsewhere; rx330ctl,
// whose one window is hidden). A high-resolution waitable timer
// (Windows 10 1803 and later) wakes on time whatever the process shows, so
// each thread that pauses makes one and keeps it until the thread ends.
// Where the system has none (older Windows refuses the flag), the pause is
// Sleep with the tick raised to 1 ms around it, as the multimedia timer
// documentation advises (begin right before, end right after).
#include "device/precisesleep.h"
#include "device/precisesleep_windows.h"

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

constexpr UINT kFinestTickMs = 1;
constexpr LONGLONG kTimerUnitsPerMs = 10000; // the timer counts 100 ns
constexpr DWORD kTimerAccess = TIMER_MODIFY_STATE | SYNCHRONIZE;

// This thread's timer: asked for once, at the thread's first pause; closed
// when the thread ends.
class ThreadTimer
{
public:
    HANDLE handle()
    {
        if (!asked) {
            asked = true;
            timer = PreciseSleep::windowsCalls().createWaitableTimerEx(
                nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, kTimerAccess);
        }
        return timer;
    }
    ~ThreadTimer()
    {
        if (timer)
            PreciseSleep::windowsCalls().closeHandle(timer);
    }

private:
    bool asked = false;
    HANDLE timer = nullptr;
};

thread_local ThreadTimer threadTimer;

bool sleepOnTimer(HANDLE timer, unsigned long durationMs)
{
    const PreciseSleep::WindowsCalls &calls = PreciseSleep::windowsCalls();
    LARGE_INTEGER due;
    due.QuadPart = -LONGLONG(durationMs) * kTimerUnitsPerMs; // negative: from now
    return calls.setWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)
        && calls.waitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0;
}

void sleepOnTick(unsigned long durationMs)
{
    const PreciseSleep::WindowsCalls &calls = PreciseSleep::windowsCalls();
    const bool raised = calls.timeBeginPeriod(kFinestTickMs) == TIMERR_NOERROR;
    calls.sleep(DWORD(durationMs));
    if (raised)
        calls.timeEndPeriod(kFinestTickMs);
}

} // namespace

namespace PreciseSleep {

WindowsCalls systemCalls()
{
    return {CreateWaitableTimerExW, SetWaitableTimer, WaitForSingleObject, CloseHandle,
            timeBeginPeriod,        timeEndPeriod,    Sleep};
}

WindowsCalls &windowsCalls()
{
    static WindowsCalls calls = systemCalls();
    return calls;
}

void sleepMs(unsigned long durationMs)
{
    if (durationMs == 0)
        return;
    const HANDLE timer = threadTimer.handle();
    if (timer && sleepOnTimer(timer, durationMs))
        return;
    sleepOnTick(durationMs);
}

} // namespace PreciseSleep
