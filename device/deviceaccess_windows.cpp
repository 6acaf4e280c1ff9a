// Opening a unit's device on Windows, and why an open failed. hidapi's
// Windows backend opens the device with CreateFileW, shared for reading and
// writing; the open fails with ERROR_ACCESS_DENIED when the system or a
// policy refuses this user the device, and with ERROR_SHARING_VIOLATION when
// another program opened it without sharing. The backend keeps the code in
// its error text, "open_device: (0x00000020) The process cannot access...".
#include "device/deviceaccess.h"

#include <hidapi.h>

#include <cwchar>
#include <windows.h>

namespace {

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

} // namespace

namespace DeviceAccess {

hid_device *openDevice(const char *path, int &openError)
{
    hid_device *device = hid_open_path(path);
    openError = device ? 0 : codeInErrorText();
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
