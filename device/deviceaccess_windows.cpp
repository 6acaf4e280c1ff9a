// Opening a unit's device on Windows, and why an open failed. hidapi's
// Windows backend opens the device with CreateFileW for reading and writing,
// shared for both; the open fails with ERROR_ACCESS_DENIED when the system
// or a policy refuses this user the device, and with ERROR_SHARING_VIOLATION
// when another program opened it without sharing. The backend keeps the code
// in its error text, "open_device: (0x00000020) The process cannot access...".
//
// But when that open fails, the backend tries again without read or write
// access (meant for keyboards and mice, whose feature reports stay reachable)
// and such an open passes any sharing: a unit that another program keeps for
// itself would open, and fail at its first read as a transfer error. So the
// device is first opened here for reading and writing, as the backend would;
// a refusal of that open is the answer. While that handle is held, no other
// program can take the device for itself (its open without sharing would
// conflict with ours), so the backend's own read-write open cannot be
// refused for sharing in between.
#include "device/deviceaccess.h"

#include <hidapi.h>

#include <cwchar>
#include <string>
#include <windows.h>

namespace {

// hidapi's paths are UTF-8 (the backend converts them the same way).
std::wstring widePath(const char *path)
{
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (length <= 0)
        return std::wstring();
    std::wstring wide(size_t(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], length);
    wide.resize(size_t(length - 1));
    return wide;
}

// The code in hidapi's global error text, 0 when it carries none.
int codeInErrorText()
{
    const wchar_t *text = hid_error(nullptr);
    const wchar_t *code = text ? std::wcsstr(text, L"(0x") : nullptr;
    if (!code)
        return 0;
    wchar_t *end = nullptr;
    const unsigned long value = std::wcstoul(code + 3, &end, 16);
    return end && *end == L')' ? int(value) : 0;
}

// The refusals that the backend's retry without access would hide.
bool refusesReadWrite(DWORD systemError)
{
    return systemError == ERROR_SHARING_VIOLATION || systemError == ERROR_ACCESS_DENIED;
}

} // namespace

namespace DeviceAccess {

hid_device *openDevice(const char *path, int &openError)
{
    openError = 0;
    if (!path)
        return nullptr;
    const std::wstring wide = widePath(path);
    HANDLE guard = wide.empty() ? INVALID_HANDLE_VALUE
                                : ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                FILE_FLAG_OVERLAPPED, nullptr);
    if (guard == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (refusesReadWrite(error)) {
            openError = int(error);
            return nullptr;
        }
        // Any other failure (a unit that has just left, a path the system
        // does not know) is the backend's to report: it tries the same open.
    }
    hid_device *device = hid_open_path(path);
    if (!device)
        openError = codeInErrorText();
    if (guard != INVALID_HANDLE_VALUE)
        ::CloseHandle(guard);
    return device;
}

Diagnosis diagnoseOpenFailure(const QByteArray &path, int openError)
{
    Diagnosis diagnosis;
    diagnosis.path = path;
    if (openError == ERROR_ACCESS_DENIED)
        diagnosis.failure = OpenFailure::Denied;
    else if (openError == ERROR_SHARING_VIOLATION)
        diagnosis.failure = OpenFailure::InUse;
    return diagnosis;
}

} // namespace DeviceAccess
