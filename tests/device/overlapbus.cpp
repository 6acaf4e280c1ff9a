#include "overlapbus.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <hidapi.h>
#include <mutex>
#include <string>
#include <thread>

struct hid_device_ {
    int nonblocking = 0;
};

namespace {

std::atomic<int> inside {0};
std::atomic<int> calls {0};
std::atomic<int> mostAtOnce {0};
std::atomic<int> errorReadsDuringCalls {0};
thread_local int insideHere = 0; // this thread's own calls in progress

// The global error text. Texts are kept, never freed, so that a read that
// races a replacement is counted rather than undefined.
std::mutex textMutex;
std::deque<std::wstring> texts;
std::atomic<const wchar_t *> globalError {nullptr};

void setGlobalError(const wchar_t *text)
{
    if (!text) {
        globalError = nullptr;
        return;
    }
    std::lock_guard<std::mutex> lock(textMutex);
    texts.emplace_back(text);
    globalError = texts.back().c_str();
}

// One call into the process-wide state: counted, and long enough to be met.
class Inside
{
public:
    Inside()
    {
        ++calls;
        ++insideHere;
        const int now = ++inside;
        int most = mostAtOnce;
        while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ~Inside()
    {
        --inside;
        --insideHere;
    }
};

// hidapi's Windows backend starts every enumeration and open with hid_init,
// which clears the global error text.
void initLocked()
{
    setGlobalError(nullptr);
}

} // namespace

namespace OverlapBus {

void reset()
{
    calls = 0;
    mostAtOnce = 0;
    errorReadsDuringCalls = 0;
    setGlobalError(nullptr);
}

Counters counters()
{
    Counters result;
    result.calls = calls;
    result.mostAtOnce = mostAtOnce;
    result.errorReadsDuringCalls = errorReadsDuringCalls;
    return result;
}

} // namespace OverlapBus

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    Inside call;
    initLocked();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    Inside call;
    setGlobalError(nullptr);
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short, unsigned short)
{
    Inside call;
    initLocked();
    return nullptr; // no unit: the enumeration's own effects are what counts
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *) {}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    Inside call;
    initLocked();
    if (path && std::strncmp(path, "overlap:ok-", 11) == 0)
        return new hid_device_;
    if (path && std::strncmp(path, "overlap:busy-", 13) == 0) {
        setGlobalError(L"open_device: (0x00000020) The process cannot access the file because it is being used "
                       L"by another process.");
        errno = EBUSY;
    } else {
        setGlobalError(L"open_device: (0x00000005) Access is denied.");
        errno = EACCES;
    }
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short, unsigned short, const wchar_t *)
{
    Inside call;
    initLocked();
    setGlobalError(L"Device with requested VID/PID/(SerialNumber) not found");
    return nullptr;
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *device)
{
    if (device)
        return L"Success";
    if (inside - insideHere > 0)
        ++errorReadsDuringCalls;
    const wchar_t *text = globalError;
    return text ? text : L"Success";
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *device, int nonblock)
{
    device->nonblocking = nonblock;
    return 0;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *device)
{
    delete device;
}

// Nothing is ever sent or read: the test only opens.
int HID_API_EXPORT HID_API_CALL hid_write(hid_device *, const unsigned char *, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_read(hid_device *, unsigned char *, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *, unsigned char *, size_t, int) { return -1; }

} // extern "C"
