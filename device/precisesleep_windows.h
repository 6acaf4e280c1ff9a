#pragma once
// The system calls behind PreciseSleep on Windows (precisesleep_windows.cpp),
// gathered so that a test can put its own in their place and see which the
// pauses make, with what, in what order.
#include <windows.h>

#include <mmsystem.h>

namespace PreciseSleep {

struct WindowsCalls {
    HANDLE(WINAPI *createWaitableTimerEx)(LPSECURITY_ATTRIBUTES, LPCWSTR, DWORD, DWORD);
    BOOL(WINAPI *setWaitableTimer)(HANDLE, const LARGE_INTEGER *, LONG, PTIMERAPCROUTINE, LPVOID, BOOL);
    DWORD(WINAPI *waitForSingleObject)(HANDLE, DWORD);
    BOOL(WINAPI *closeHandle)(HANDLE);
    MMRESULT(WINAPI *timeBeginPeriod)(UINT);
    MMRESULT(WINAPI *timeEndPeriod)(UINT);
    void(WINAPI *sleep)(DWORD);
};

// The calls in use: the system's, unless a test put others in. A thread
// keeps the timer it made with them until it ends.
WindowsCalls &windowsCalls();
// The system's own, to put back.
WindowsCalls systemCalls();

} // namespace PreciseSleep
