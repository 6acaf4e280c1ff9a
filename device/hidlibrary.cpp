#include "device/hidlibrary.h"

#include "device/deviceaccess.h"

#include <hidapi.h>

#include <mutex>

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

} // namespace HidLibrary
