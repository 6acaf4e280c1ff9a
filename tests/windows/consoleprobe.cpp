// consoleprobe.exe: runs a console program in this console as a user of a
// classic Windows console meets it, and reports what the program did to the
// console and how it met a console event. Test-only (tests/windows/).
//
//   consoleprobe REPORT [--code-page N] [--send EVENT --when TEXT...] -- PROGRAM [ARGS...]
//
// Before the start the console is set to code page N (default 437) and to the
// output mode of a classic console (processed output, wrap at the end of
// line, no VT processing), and its input to the mode of a classic console
// with QuickEdit on (a mouse selection holds every write to the console). The program's standard streams are the console.
// With --send, EVENT (ctrl-c, ctrl-break, close, logoff, shutdown) is sent
// once each TEXT (--when may be given several times) is on the console's
// screen.
//
// Ctrl-C goes out through GenerateConsoleCtrlEvent. Windows delivers every
// console event by starting a thread at kernel32's CtrlRoutine in each
// process of the console; Wine 8.0's GenerateConsoleCtrlEvent sends only
// Ctrl-C and its console never sends a close, so for the others the probe
// starts that thread itself. After a close, logoff or shutdown Windows ends
// the process as soon as its handlers return, or after kCloseLimitMs
// whatever they do: so does the probe.
//
// REPORT gets KEY=VALUE lines: before-code-page, before-mode,
// before-input-mode, vt-while-running, utf8-while-running and
// quick-edit-off-while-running (yes when the console had VT processing, code
// page 65001 or its input without QuickEdit at some moment while the program
// ran), sent (the event, or none),
// held-ms (a close: how long the handlers held the end back, or
// limit when Windows would have ended it), exit (the exit code, hex),
// after-code-page, after-mode, after-input-mode, and screen lines: the console's text at the
// end, one "screen=" line per row.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr DWORD kClassicMode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD kClassicInputMode = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_INSERT_MODE
    | ENABLE_QUICK_EDIT_MODE | ENABLE_EXTENDED_FLAGS;
constexpr DWORD kCloseLimitMs = 5000;
constexpr DWORD kPollMs = 20;
constexpr DWORD kRunLimitMs = 120000; // a program that hangs is ended, and says so

struct EventName
{
    const wchar_t *name;
    DWORD event;
};
const EventName kEvents[] = {
    {L"ctrl-c", CTRL_C_EVENT},
    {L"ctrl-break", CTRL_BREAK_EVENT},
    {L"close", CTRL_CLOSE_EVENT},
    {L"logoff", CTRL_LOGOFF_EVENT},
    {L"shutdown", CTRL_SHUTDOWN_EVENT},
};

std::string utf8(const std::wstring &text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(size_t(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &bytes[0], size, nullptr, nullptr);
    return bytes;
}

// One argument as the C library's command-line parser reads it back.
std::wstring quoted(const std::wstring &argument)
{
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos)
        return argument;
    std::wstring text = L"\"";
    size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        text.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        text += c;
    }
    text.append(backslashes * 2, L'\\');
    return text + L"\"";
}

// The screen buffer's rows up to the cursor, without their trailing blanks.
std::vector<std::wstring> screenRows(HANDLE console)
{
    std::vector<std::wstring> rows;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(console, &info))
        return rows;
    std::wstring row(size_t(info.dwSize.X), L' ');
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(console, &row[0], DWORD(row.size()), COORD {0, y}, &read);
        std::wstring text = row.substr(0, read);
        text.erase(text.find_last_not_of(L' ') + 1);
        rows.push_back(text);
    }
    return rows;
}

bool allOnScreen(HANDLE console, const std::vector<std::wstring> &texts)
{
    const std::vector<std::wstring> rows = screenRows(console);
    for (const std::wstring &text : texts) {
        bool found = false;
        for (const std::wstring &row : rows)
            found = found || row.find(text) != std::wstring::npos;
        if (!found)
            return false;
    }
    return true;
}

BOOL WINAPI staysAlive(DWORD)
{
    return TRUE; // Ctrl-C to the whole console reaches the probe too
}

int usage()
{
    std::fprintf(stderr, "usage: consoleprobe REPORT [--code-page N] [--send EVENT --when TEXT...] -- PROGRAM [ARGS...]\n");
    return 2;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc < 4)
        return usage();
    const wchar_t *reportPath = argv[1];
    UINT codePage = 437;
    const EventName *send = nullptr;
    std::vector<std::wstring> when;
    int first = 2;
    for (; first < argc && std::wcscmp(argv[first], L"--") != 0; ++first) {
        if (first + 1 >= argc)
            return usage();
        const std::wstring option = argv[first];
        const wchar_t *value = argv[++first];
        if (option == L"--code-page") {
            codePage = UINT(std::wcstoul(value, nullptr, 10));
        } else if (option == L"--send") {
            for (const EventName &event : kEvents)
                if (std::wcscmp(event.name, value) == 0)
                    send = &event;
            if (!send)
                return usage();
        } else if (option == L"--when") {
            when.push_back(value);
        } else {
            return usage();
        }
    }
    if (++first >= argc || (send && when.empty()))
        return usage();
    std::wstring commandLine;
    for (int i = first; i < argc; ++i)
        commandLine += (i > first ? L" " : L"") + quoted(argv[i]);

    SECURITY_ATTRIBUTES inherited {sizeof inherited, nullptr, TRUE};
    const DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, sharing, &inherited, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE && AllocConsole())
        out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, sharing, &inherited, OPEN_EXISTING, 0, nullptr);
    HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, sharing, &inherited, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "consoleprobe: no console (run it on a terminal: script -qc ...)\n");
        return 2;
    }
    SetConsoleCtrlHandler(staysAlive, TRUE);
    SetConsoleOutputCP(codePage);
    SetConsoleMode(out, kClassicMode);
    SetConsoleMode(in, kClassicInputMode);

    FILE *report = _wfopen(reportPath, L"w");
    if (!report) {
        std::fprintf(stderr, "consoleprobe: cannot write the report\n");
        return 2;
    }
    DWORD mode = 0;
    GetConsoleMode(out, &mode);
    std::fprintf(report, "before-code-page=%u\nbefore-mode=0x%lx\n", GetConsoleOutputCP(), mode);
    GetConsoleMode(in, &mode);
    std::fprintf(report, "before-input-mode=0x%lx\n", mode);

    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION process {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(report, "start-error=%lu\n", GetLastError());
        std::fclose(report);
        return 1;
    }

    bool vtSeen = false;
    bool utf8Seen = false;
    bool quickEditOffSeen = false;
    bool sent = false;
    std::string held;
    const ULONGLONG started = GetTickCount64();
    while (WaitForSingleObject(process.hProcess, kPollMs) == WAIT_TIMEOUT) {
        if (GetConsoleMode(out, &mode) && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
            vtSeen = true;
        if (GetConsoleOutputCP() == CP_UTF8)
            utf8Seen = true;
        if (GetConsoleMode(in, &mode) && (mode & ENABLE_QUICK_EDIT_MODE) == 0)
            quickEditOffSeen = true;
        if (GetTickCount64() - started > kRunLimitMs) {
            TerminateProcess(process.hProcess, 0xdead);
            break;
        }
        if (!send || sent || !allOnScreen(out, when))
            continue;
        sent = true;
        if (send->event == CTRL_C_EVENT) {
            GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
            continue;
        }
        const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
            reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32"), "CtrlRoutine")));
        HANDLE thread = routine ? CreateRemoteThread(process.hProcess, nullptr, 0, routine,
                                                     reinterpret_cast<void *>(ULONG_PTR(send->event)), 0, nullptr)
                                : nullptr;
        if (!thread) {
            std::fprintf(report, "send-error=%lu\n", GetLastError());
            continue;
        }
        if (send->event != CTRL_BREAK_EVENT) {
            const ULONGLONG sentAt = GetTickCount64();
            const bool returned = WaitForSingleObject(thread, kCloseLimitMs) == WAIT_OBJECT_0;
            held = returned ? std::to_string(GetTickCount64() - sentAt) : "limit";
            TerminateProcess(process.hProcess, 0xc000013a); // STATUS_CONTROL_C_EXIT, as Windows ends it
        }
        CloseHandle(thread);
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);

    std::fprintf(report, "vt-while-running=%s\nutf8-while-running=%s\nquick-edit-off-while-running=%s\n",
                 vtSeen ? "yes" : "no", utf8Seen ? "yes" : "no", quickEditOffSeen ? "yes" : "no");
    std::fprintf(report, "sent=%s\n", sent ? utf8(send->name).c_str() : "none");
    if (!held.empty())
        std::fprintf(report, "held-ms=%s\n", held.c_str());
    std::fprintf(report, "exit=0x%lx\n", code);
    GetConsoleMode(out, &mode);
    std::fprintf(report, "after-code-page=%u\nafter-mode=0x%lx\n", GetConsoleOutputCP(), mode);
    GetConsoleMode(in, &mode);
    std::fprintf(report, "after-input-mode=0x%lx\n", mode);
    for (const std::wstring &row : screenRows(out))
        std::fprintf(report, "screen=%s\n", utf8(row).c_str());
    std::fclose(report);
    return 0;
}
