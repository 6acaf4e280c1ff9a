#include "device/hidlibrary.h"

#include "device/deviceaccess.h"

#include <hidapi.h>

#include <mutex>

#if defined(_WIN32)
#include <windows.h>
#endif

namespace {

std::mutex &libraryMutex()
{
    static std::mutex mutex;
    return mutex;
}

int links = 0; // guarded by libraryMutex()

} // namespace

namespace HidLibrary {

void registerLink()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    ++links;
}

bool releaseLink()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    // An unmatched release leaves the count at zero and still calls hid_exit.
    if (links > 0)
        --links;
    if (links > 0)
        return false;
    hid_exit();
    return true;
}

int init()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return hid_init() == 0 ? 0 : -1;
}

hid_device_info *enumerate(unsigned short vendorId, unsigned short productId)
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return hid_enumerate(vendorId, productId);
}

hid_device *openPath(const char *path, int &openError)
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return DeviceAccess::openDevice(path, openError);
}

hid_device *open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber)
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return hid_open(vendorId, productId, serialNumber);
}

int linkCount()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return links;
}

bool systemTooOld()
{
#if defined(_WIN32)
    // RtlGetVersion tells the real version; GetVersionEx tells a program
    // without a compatibility manifest that it runs on Windows 8 at most.
    using RtlGetVersion = LONG(WINAPI *)(OSVERSIONINFOW *);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto getVersion =
        ntdll ? reinterpret_cast<RtlGetVersion>(reinterpret_cast<void *>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    OSVERSIONINFOW version = {};
    version.dwOSVersionInfoSize = sizeof version;
    if (!getVersion || getVersion(&version) != 0)
        return false;
    // Windows 8 is 6.2.
    return version.dwMajorVersion < 6 || (version.dwMajorVersion == 6 && version.dwMinorVersion < 2);
#else
    return false;
#endif
}

} // namespace HidLibrary
