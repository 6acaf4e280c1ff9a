#pragma once
// The system call behind KeepAwake on Windows (keepawake_windows.cpp), in a
// place where a test can put its own and see what the transfer asks for.
#include <windows.h>

namespace KeepAwakeWindows {

using SetThreadExecutionStateCall = EXECUTION_STATE(WINAPI *)(EXECUTION_STATE);

// SetThreadExecutionState unless a test put another in.
SetThreadExecutionStateCall &setThreadExecutionState();

} // namespace KeepAwakeWindows
