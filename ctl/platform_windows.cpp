#include "platform.h"

// rx330ctl on Windows: the console's own calls. Ctrl-C, Ctrl-Break and a
// closed console window reach the program through a console control
// handler, which runs on a thread of its own.
#include <atomic>
#include <cstdlib>

#include <io.h>
#include <windows.h>

namespace CtlPlatform {

namespace {

std::atomic<int> interrupts {0};
// Set by removeInterruptCounter: a closing console waits for it (below).
HANDLE countingEnded = nullptr;
// Windows ends a program this long after its console window was closed;
// the handler waits no longer than that for the transfers to stop.
constexpr DWORD kCloseGraceMs = 5000;

HANDLE osHandleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

BOOL WINAPI countControlEvent(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        interrupts.fetch_add(1);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        // The process ends when this returns, and within seconds anyway:
        // stop at the next block boundary at once (as a second Ctrl-C does)
        // and hold the end back until the transfers have stopped.
        interrupts.fetch_add(2);
        if (countingEnded)
            WaitForSingleObject(countingEnded, kCloseGraceMs);
        return TRUE;
    default:
        return FALSE;
    }
}

// What setUpTerminal changed, to be put back at the end: the console's
// output code page (0: unchanged) and the mode of standard output's console
// (no handle: unchanged).
UINT codePageBefore = 0;
HANDLE modeHandle = nullptr;
DWORD modeBefore = 0;

void restoreTerminal()
{
    if (codePageBefore)
        SetConsoleOutputCP(codePageBefore);
    if (modeHandle)
        SetConsoleMode(modeHandle, modeBefore);
}

} // namespace

bool isTerminal(std::FILE *stream)
{
    // _isatty is also true for NUL and serial ports: ask the console instead.
    DWORD mode = 0;
    return GetConsoleMode(osHandleOf(stream), &mode) != 0;
}

bool drawsInPlace(std::FILE *stream)
{
    // A console without VT processing (Windows before 10, or one that
    // refused it) would print the escape sequences as text.
    DWORD mode = 0;
    return GetConsoleMode(osHandleOf(stream), &mode) != 0 && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int descriptorOf(std::FILE *stream)
{
    return _fileno(stream);
}

int terminalColumns(std::FILE *stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = osHandleOf(stream);
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void ignoreBrokenPipe()
{
    // A write to a pipe without a reader fails (ERROR_NO_DATA); no signal.
}

void setUpTerminal()
{
    // The console keeps its code page and modes after the program.
    std::atexit(restoreTerminal);
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        codePageBefore = codePage;
    const HANDLE out = osHandleOf(stdout);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0
        && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING)) {
        modeBefore = mode;
        modeHandle = out;
    }
}

const char *deniedTextFormat()
{
    // Windows refuses a HID device to a program when another one opened it
    // for itself, or when a policy keeps the device from this user.
    return "permission denied on %1: Windows refused to open the unit; close any other program that uses the "
           "flash unit (another updater), then plug the unit in again; if it persists, ask the administrator "
           "whether a device policy blocks USB devices";
}

const char *endRequestsHelp()
{
    return "Ctrl-Break counts as Ctrl-C. Closing the console window, logging off and\n"
           "shutting down stop every transfer at the next block boundary at once.\n";
}

void installInterruptCounter()
{
    interrupts.store(0);
    if (!countingEnded)
        countingEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    else
        ResetEvent(countingEnded);
    SetConsoleCtrlHandler(countControlEvent, TRUE);
}

void removeInterruptCounter()
{
    SetConsoleCtrlHandler(countControlEvent, FALSE);
    if (countingEnded)
        SetEvent(countingEnded);
}

int interruptCount()
{
    return interrupts.load();
}

} // namespace CtlPlatform
