// rx330ctl on Windows: the console's own calls. Ctrl-C, Ctrl-Break and a
// closed console window reach the program through a console control
// handler, which runs on a thread of its own. The handler is installed once
// and stays: it also puts the console back when such an event ends the
// program, which then ends without running the atexit functions.
//
// The end of the session is another matter. rx330ctl loads user32 (Qt Core
// does), and Windows sends no logoff or shutdown event to the console
// handler of such a program: it asks the program's top-level windows
// instead (WM_QUERYENDSESSION, WM_ENDSESSION), and ends a program that has
// none without a word. So the program keeps a hidden top-level window of
// its own, on a thread of its own, from the first run that counts
// interrupts (installInterruptCounter) to its end.
#include "platform.h"
#include "platform_windows.h"

#include "device/sessionendtext.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <io.h>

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
// The console's input mode before the bench loop turned selecting off (no
// handle: unchanged).
std::atomic<HANDLE> inputHandle {nullptr};
std::atomic<DWORD> inputModeBefore {0};
std::atomic<bool> restored {false};

// The session window: made once, by sessionThread; the reason is given to
// the system while transfers run (ShutdownBlockReasonCreate must be called
// by the window's own thread, so the window is sent kBlockMessage).
constexpr UINT kBlockMessage = WM_APP + 1;
std::atomic<HWND> sessionWindow {nullptr};
std::atomic<bool> transfersRunning {false};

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
    // With the extended flags, or the console would keep QuickEdit as it is.
    if (const HANDLE handle = inputHandle.load())
        SetConsoleMode(handle, inputModeBefore.load() | ENABLE_EXTENDED_FLAGS);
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

std::wstring wide(const char *utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    std::wstring text(size_t(size > 0 ? size : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, &text[0], size);
    return text;
}

LRESULT CALLBACK sessionWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case kBlockMessage:
        if (wParam) {
            const std::wstring reason = wide(CtlPlatformWindows::sessionEndReason(GetUserDefaultLCID()));
            CtlPlatformWindows::windowsCalls().shutdownBlockReasonCreate(window, reason.c_str());
        } else {
            CtlPlatformWindows::windowsCalls().shutdownBlockReasonDestroy(window);
        }
        return 0;
    case WM_QUERYENDSESSION:
        // No: a unit stopped now stays in update mode.
        return transfersRunning.load() ? FALSE : TRUE;
    case WM_ENDSESSION:
        // The session ends once this returns, whatever was answered above
        // (the user chose to end it anyway): as with a closed console, every
        // transfer stops at the next block boundary, and the return waits
        // for the run's records, up to the time Windows gives.
        if (wParam) {
            if (counting.load()) {
                interrupts.fetch_add(2);
                WaitForSingleObject(runEnded, kCloseGraceMs);
            }
            restoreTerminal();
        }
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

DWORD WINAPI sessionThread(void *ready)
{
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW windowClass {};
    windowClass.lpfnWndProc = sessionWindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = L"rx330ctl session";
    RegisterClassW(&windowClass);
    // Top-level (a message-only window would not be asked), never shown.
    const HWND window = CreateWindowExW(0, windowClass.lpszClassName, L"rx330ctl", WS_OVERLAPPED, 0, 0, 0, 0,
                                        nullptr, nullptr, instance, nullptr);
    sessionWindow.store(window);
    SetEvent(static_cast<HANDLE>(ready));
    if (!window)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}

void startSessionWindow()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        const HANDLE thread = CreateThread(nullptr, 0, sessionThread, ready, 0, nullptr);
        if (thread) {
            WaitForSingleObject(ready, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(ready);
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
    return "Ctrl-Break counts as Ctrl-C. Signing out, restarting and shutting down are\n"
           "refused while a transfer runs. Closing the console window, or a session that\n"
           "ends all the same, stops every transfer at the next block boundary at once;\n"
           "each unit's verdict is written (and logged) before the program ends.\n";
}

void installInterruptCounter()
{
    installHandler();
    startSessionWindow();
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

void setTransfersRunning(bool running)
{
    if (transfersRunning.exchange(running) == running)
        return;
    // Posted: the window's thread may be holding the end of the session
    // back until this very run has ended.
    if (const HWND window = sessionWindow.load())
        PostMessageW(window, kBlockMessage, running, 0);
}

void turnOffConsoleSelection()
{
    // The console's input buffer, also when standard input is redirected: a
    // selection in its window holds the writes all the same.
    const HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD mode = 0;
    if (input == INVALID_HANDLE_VALUE)
        return;
    if (!GetConsoleMode(input, &mode) || (mode & ENABLE_QUICK_EDIT_MODE) == 0
        || !SetConsoleMode(input, (mode | ENABLE_EXTENDED_FLAGS) & ~DWORD(ENABLE_QUICK_EDIT_MODE))) {
        CloseHandle(input);
        return;
    }
    inputModeBefore.store(mode);
    inputHandle.store(input); // kept open until the mode is put back, at the end
}

} // namespace CtlPlatform

namespace CtlPlatformWindows {

const char *sessionEndReason(LCID locale)
{
    // The window's rule: Chinese for a Chinese locale, else English.
    return PRIMARYLANGID(LANGIDFROMLCID(locale)) == LANG_CHINESE ? SessionEndText::kChinese : SessionEndText::kEnglish;
}

WindowsCalls &windowsCalls()
{
    static WindowsCalls calls = {ShutdownBlockReasonCreate, ShutdownBlockReasonDestroy};
    return calls;
}

HWND sessionWindow()
{
    return CtlPlatform::sessionWindow.load();
}

} // namespace CtlPlatformWindows
