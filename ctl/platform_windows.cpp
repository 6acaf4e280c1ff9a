#include "platform.h"

// rx330ctl on Windows: the console's own calls. Ctrl-C, Ctrl-Break and a
// closed console window reach the program through a console control
// handler, which runs on a thread of its own. The handler is installed once
// and stays: it also puts the console back when such an event ends the
// program, which then ends without running the atexit functions.
#include <atomic>
#include <cstdlib>
#include <mutex>

#include <io.h>
#include <windows.h>

namespace CtlPlatform {

namespace {

std::atomic<int> interrupts {0};
// Between installInterruptCounter and removeInterruptCounter.
std::atomic<bool> counting {false};
// Set while no run counts: a closing console waits for it (below).
HANDLE runEnded = nullptr;
// Windows ends a program about this long after its console window was
// closed (or the user logged off) whatever the handler does; the handler
// waits no longer than that for the run to stop and write its records.
constexpr DWORD kCloseGraceMs = 5000;

// What setUpTerminal changed, to be put back: the console's output code page
// (0: unchanged) and the mode of standard output's console (no handle:
// unchanged). Written before each change, so that a handler that runs in
// between puts back what is there.
std::atomic<UINT> codePageBefore {0};
std::atomic<HANDLE> modeHandle {nullptr};
std::atomic<DWORD> modeBefore {0};
std::atomic<bool> restored {false};

HANDLE osHandleOf(std::FILE *stream)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Once, from the atexit list or from the handler when an event ends the
// program: the console is left as the program found it.
void restoreTerminal()
{
    if (restored.exchange(true))
        return;
    if (const UINT codePage = codePageBefore.load())
        SetConsoleOutputCP(codePage);
    if (const HANDLE handle = modeHandle.load())
        SetConsoleMode(handle, modeBefore.load());
}

bool isClosing(DWORD event)
{
    return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI onControlEvent(DWORD event)
{
    const bool closing = isClosing(event);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT && !closing)
        return FALSE;
    if (counting.load()) {
        if (!closing) {
            interrupts.fetch_add(1);
            return TRUE;
        }
        // The process ends when this returns, and within seconds anyway:
        // stop at the next block boundary at once (as a second Ctrl-C does)
        // and hold the end back until the run has written every verdict and
        // log record.
        interrupts.fetch_add(2);
        WaitForSingleObject(runEnded, kCloseGraceMs);
    }
    // The default handler that follows ends the process.
    restoreTerminal();
    return FALSE;
}

void installHandler()
{
    static std::once_flag once;
    std::call_once(once, [] {
        runEnded = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        SetConsoleCtrlHandler(onControlEvent, TRUE);
    });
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
    // The handler first: from here on an event that ends the program puts
    // back what follows.
    installHandler();
    std::atexit(restoreTerminal);
    // The console keeps its code page and modes after the program.
    const UINT codePage = GetConsoleOutputCP();
    if (codePage != 0 && codePage != CP_UTF8) {
        codePageBefore.store(codePage);
        SetConsoleOutputCP(CP_UTF8);
    }
    const HANDLE out = osHandleOf(stdout);
    DWORD mode = 0;
    if (GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        modeBefore.store(mode);
        modeHandle.store(out);
        if (!SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            modeHandle.store(nullptr); // refused: drawsInPlace says so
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
           "shutting down stop every transfer at the next block boundary at once; each\n"
           "unit's verdict is written (and logged) before the program ends.\n";
}

void installInterruptCounter()
{
    installHandler();
    interrupts.store(0);
    ResetEvent(runEnded);
    counting.store(true);
}

void removeInterruptCounter()
{
    counting.store(false);
    SetEvent(runEnded);
}

int interruptCount()
{
    return interrupts.load();
}

} // namespace CtlPlatform
