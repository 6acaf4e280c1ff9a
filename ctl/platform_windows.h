#pragma once
// What rx330ctl's Windows platform file (platform_windows.cpp) asks of the
// system for the end of the session, in a place where a test can put its own
// calls and find the window the system asks.
#include <windows.h>

namespace CtlPlatformWindows {

struct WindowsCalls {
    BOOL(WINAPI *shutdownBlockReasonCreate)(HWND, LPCWSTR);
    BOOL(WINAPI *shutdownBlockReasonDestroy)(HWND);
};

// The system's calls unless a test put others in.
WindowsCalls &windowsCalls();
// The hidden top-level window that the system asks before the session ends;
// null until the first run that counts interrupts.
HWND sessionWindow();
// The reason given for a refused end of the session, for the user's locale
// (UTF-8).
const char *sessionEndReason(LCID locale);

} // namespace CtlPlatformWindows
