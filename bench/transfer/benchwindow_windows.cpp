#include "benchwindow.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace BenchWindow {

bool showMinimized()
{
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"bench_transfer";
    RegisterClassW(&windowClass);
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"bench_transfer", WS_OVERLAPPEDWINDOW,
                                        CW_USEDEFAULT, CW_USEDEFAULT, 320, 200, nullptr, nullptr,
                                        windowClass.hInstance, nullptr);
    if (!window)
        return false;
    ShowWindow(window, SW_SHOWMINNOACTIVE);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageW(&message);
    return IsIconic(window) != 0;
}

const char *pauseTimer()
{
    // Asked as device/precisesleep_windows.cpp asks.
    const HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                                TIMER_MODIFY_STATE | SYNCHRONIZE);
    if (!timer)
        return "Sleep inside timeBeginPeriod(1) (no high-resolution waitable timer)";
    CloseHandle(timer);
    return "a high-resolution waitable timer";
}

} // namespace BenchWindow
