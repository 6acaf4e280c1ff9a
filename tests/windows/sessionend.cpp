// sessionend.exe: ends the user's session for one program as Windows does
// when the user ends it all the same, although the program refused. Test-only
// (tests/windows/). Wine's own end of the session (wineboot --end-session)
// asks every program and, when one refuses, ends nothing; this does the rest.
//
//   sessionend PROGRAM
//
// Every top-level window, shown or hidden, of every process whose program
// file is named PROGRAM gets WM_ENDSESSION with wParam TRUE; Windows may end
// the process once its windows have returned from it, or after kEndLimitMs
// whatever they do, and so does this. Prints windows=N (how many were sent
// the message), held-ms=N (how long until the last returned or was gone with
// its process, or limit) and ended=N (the processes ended afterwards).
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

constexpr UINT kEndLimitMs = 5000;

struct Found
{
    std::wstring name;
    std::vector<HWND> windows;
    std::vector<DWORD> processes;
};

std::wstring programOf(DWORD processId)
{
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return std::wstring();
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    std::wstring name;
    if (QueryFullProcessImageNameW(process, 0, path, &size)) {
        name.assign(path, size);
        const size_t slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name.erase(0, slash + 1);
    }
    CloseHandle(process);
    return name;
}

BOOL CALLBACK collect(HWND window, LPARAM parameter)
{
    Found &found = *reinterpret_cast<Found *>(parameter);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (_wcsicmp(programOf(processId).c_str(), found.name.c_str()) != 0)
        return TRUE;
    found.windows.push_back(window);
    bool known = false;
    for (const DWORD seen : found.processes)
        known = known || seen == processId;
    if (!known)
        found.processes.push_back(processId);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t *argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: sessionend PROGRAM\n");
        return 2;
    }
    Found found;
    found.name = argv[1];
    EnumWindows(collect, reinterpret_cast<LPARAM>(&found));
    std::printf("windows=%u\n", unsigned(found.windows.size()));
    const ULONGLONG sentAt = GetTickCount64();
    bool allReturned = true;
    for (const HWND window : found.windows) {
        const ULONGLONG spent = GetTickCount64() - sentAt;
        const UINT left = spent < kEndLimitMs ? UINT(kEndLimitMs - spent) : 1;
        DWORD_PTR result = 0;
        // A window gone meanwhile went with its process: that one returned.
        if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, left, &result) && IsWindow(window))
            allReturned = false;
    }
    if (allReturned)
        std::printf("held-ms=%llu\n", GetTickCount64() - sentAt);
    else
        std::printf("held-ms=limit\n");
    unsigned ended = 0;
    for (const DWORD processId : found.processes) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
        if (process && TerminateProcess(process, 0xc000013a)) { // as Windows ends it
            WaitForSingleObject(process, kEndLimitMs);
            ++ended;
        }
        if (process)
            CloseHandle(process);
    }
    std::printf("ended=%u\n", ended);
    return found.windows.empty() ? 1 : 0;
}
