/*
 * Guards hidapi's process-wide start and end with one mutex and a count of links, so releasing the
 * last link ends the library.
 */
#include "device/hidlibrary.h"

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

int linkCount()
{
    std::lock_guard<std::mutex> lock(libraryMutex());
    return links;
}

} // namespace HidLibrary
