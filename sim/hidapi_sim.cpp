// hidapi's C API answered by emulated units on an emulated USB bus. Linked in
// place of the system's hidapi backend by tests, the demo and benchmarks.
// Like a real backend every entry point checks its arguments and returns -1
// (or null) on failure, and a handle whose unit has vanished fails for good.

#include "simbus.h"

#include "engine/hidpacket.h"

#include <hidapi.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::microseconds kUsbFrame(1000); // USB full speed: one frame per millisecond

struct PendingReply
{
    EmulatedUnit::Packet bytes {};
    uint8_t command = 0;
    int blockIndex = -1;
    Clock::time_point readyAt;
};

struct SimUnit
{
    int id = 0;
    SimBus::UnitConfig config;
    EmulatedUnit unit;
    bool plugged = true;
    int generation = 0; // bumped by every unplug: older handles are dead
    SimBus::TransportFaults faults;
    SimBus::Counters counters;
    long long lastOutFrame = -1;
    // Replies still in the unit's endpoint, in order: a late one and those
    // behind it. Handed to the open handles once ready (deliverHeldReplies).
    std::deque<PendingReply> heldReplies;
};

} // namespace

namespace {

// Emulated units live in their process: "sim:unit-1" of one test is not the
// "sim:unit-1" of another test running beside it, so their locks must not meet
// in the shared folder. Each process gets a folder of its own, removed at
// exit, unless RX330_LOCK_DIR is set already (a test that shares one folder
// between its processes on purpose); child processes inherit it.
struct ProcessLockFolder
{
    ProcessLockFolder()
    {
        if (!qEnvironmentVariableIsEmpty("RX330_LOCK_DIR"))
            return;
        folder = std::make_unique<QTemporaryDir>();
        if (folder->isValid())
            qputenv("RX330_LOCK_DIR", QFile::encodeName(folder->path()));
    }
    std::unique_ptr<QTemporaryDir> folder;
};
const ProcessLockFolder processLockFolder;

} // namespace

// hidapi's opaque device type.
struct hid_device_
{
    int unitId = 0;
    int generation = 0;
    bool nonblocking = false;
    std::deque<PendingReply> inputReports;
};

namespace {

struct Bus
{
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::unique_ptr<SimUnit>> units;
    std::set<hid_device *> handles;
    bool initFails = false;
    bool openFails = false;
    SimBus::Pacing pacing = SimBus::Pacing::Instant;
    int replyLatencyMs = 0;
    SimBus::BusCounters counters;
    int nextUnitId = 1;
    const Clock::time_point epoch = Clock::now();
};

Bus &bus()
{
    static Bus instance;
    return instance;
}

SimUnit *findUnit(Bus &b, int unitId)
{
    for (auto &unit : b.units)
        if (unit->id == unitId)
            return unit.get();
    return nullptr;
}

// The unit behind a handle, or null when the handle is unknown or its unit
// has gone (removed, unplugged since the open).
SimUnit *liveUnit(Bus &b, hid_device *device)
{
    if (!device || !b.handles.count(device))
        return nullptr;
    SimUnit *unit = findUnit(b, device->unitId);
    if (!unit || !unit->plugged || unit->generation != device->generation)
        return nullptr;
    return unit;
}

// The unit a handle was opened on, alive or not (for counting calls).
SimUnit *handleUnit(Bus &b, hid_device *device)
{
    return device && b.handles.count(device) ? findUnit(b, device->unitId) : nullptr;
}

SimUnit &requireUnit(Bus &b, int unitId)
{
    SimUnit *unit = findUnit(b, unitId);
    if (!unit)
        std::abort(); // a test addressed a unit it never attached
    return *unit;
}

void unplugLocked(Bus &b, SimUnit &unit)
{
    unit.plugged = false;
    ++unit.generation;
    unit.heldReplies.clear(); // a vanished device's endpoint holds nothing
    b.changed.notify_all();
}

bool opensHandle(const SimUnit &unit, const hid_device *device)
{
    return device->unitId == unit.id && device->generation == unit.generation;
}

// Hands the unit's held replies that are ready by `now` to every open handle
// of it, in order; with no handle open they stay held.
void deliverHeldReplies(Bus &b, SimUnit &unit, Clock::time_point now)
{
    while (!unit.heldReplies.empty() && unit.heldReplies.front().readyAt <= now) {
        bool delivered = false;
        for (hid_device *handle : b.handles) {
            if (opensHandle(unit, handle)) {
                handle->inputReports.push_back(unit.heldReplies.front());
                delivered = true;
            }
        }
        if (!delivered)
            return;
        unit.heldReplies.pop_front();
        b.changed.notify_all();
    }
}

wchar_t *copyWide(const std::optional<std::wstring> &text)
{
    if (!text)
        return nullptr;
    auto *copy = static_cast<wchar_t *>(std::calloc(text->size() + 1, sizeof(wchar_t)));
    if (copy)
        std::wmemcpy(copy, text->c_str(), text->size());
    return copy;
}

hid_device *openUnit(Bus &b, SimUnit &unit)
{
    // Replies ready before this open go to the handles open until now; with
    // none open, the unit sends them on the new handle's first poll.
    const Clock::time_point now = Clock::now();
    deliverHeldReplies(b, unit, now);
    for (PendingReply &held : unit.heldReplies)
        held.readyAt = std::max(held.readyAt, now + kUsbFrame);
    auto *device = new hid_device_();
    device->unitId = unit.id;
    device->generation = unit.generation;
    b.handles.insert(device);
    ++b.counters.openHandles;
    return device;
}

int readReport(hid_device *device, unsigned char *data, size_t length, int timeoutMs)
{
    Bus &b = bus();
    std::unique_lock<std::mutex> lock(b.mutex);
    if (SimUnit *counted = handleUnit(b, device))
        ++counted->counters.reads;
    SimUnit *unit = liveUnit(b, device);
    if (!unit || !data || length == 0)
        return -1;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        unit = liveUnit(b, device);
        if (!unit)
            return -1; // unplugged while waiting
        const Clock::time_point now = Clock::now();
        deliverHeldReplies(b, *unit, now);
        if (!device->inputReports.empty() && device->inputReports.front().readyAt <= now) {
            const PendingReply reply = device->inputReports.front();
            device->inputReports.pop_front();
            const SimBus::TransportFaults &faults = unit->faults;
            if (faults.failReadCommand && *faults.failReadCommand == reply.command
                && (faults.failReadBlock < 0 || faults.failReadBlock == reply.blockIndex))
                return -1;
            const size_t count = std::min(length, reply.bytes.size());
            std::memcpy(data, reply.bytes.data(), count);
            if (faults.unplugAfterReplyTo && *faults.unplugAfterReplyTo == reply.command)
                unplugLocked(b, *unit);
            return static_cast<int>(count);
        }
        if (timeoutMs == 0 || (timeoutMs > 0 && now >= deadline))
            return 0;
        Clock::time_point wakeAt = timeoutMs > 0 ? deadline : Clock::time_point::max();
        if (!device->inputReports.empty())
            wakeAt = std::min(wakeAt, device->inputReports.front().readyAt);
        if (!unit->heldReplies.empty())
            wakeAt = std::min(wakeAt, unit->heldReplies.front().readyAt);
        if (wakeAt == Clock::time_point::max())
            b.changed.wait(lock);
        else
            b.changed.wait_until(lock, wakeAt);
    }
}

const wchar_t kErrorText[] = L"emulated HID device: operation failed";

// A refused open leaves what each real backend leaves: errno, as the hidraw
// backend's open(2) does, and the library's own error text in the form of
// hidapi's Windows backend, with the CreateFileW code that Windows would
// report (ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_GEN_FAILURE).
// Each platform's diagnosis reads its own (device/deviceaccess*.cpp).
const wchar_t *openErrorText(int openErrno)
{
    switch (openErrno) {
    case EACCES:
    case EPERM:
        return L"open_device: (0x00000005) Access is denied.";
    case EBUSY:
        return L"open_device: (0x00000020) The process cannot access the file because it is being used by another "
               L"process.";
    default:
        return L"open_device: (0x0000001F) A device attached to the system is not functioning.";
    }
}
std::atomic<const wchar_t *> globalErrorText {nullptr};

void refuseOpen(int openErrno)
{
    globalErrorText = openErrorText(openErrno);
    errno = openErrno;
}

} // namespace

// ---- control API -----------------------------------------------------------

namespace SimBus {

void reset()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    // Handles stay allocated until their owner closes them; they just lose their unit.
    for (hid_device *device : b.handles) {
        device->unitId = 0;
        device->inputReports.clear();
    }
    b.units.clear();
    b.initFails = false;
    b.openFails = false;
    b.pacing = Pacing::Instant;
    b.replyLatencyMs = 0;
    const int openHandles = b.counters.openHandles;
    b.counters = BusCounters();
    b.counters.openHandles = openHandles;
    b.nextUnitId = 1;
    b.changed.notify_all();
}

int attach(const UnitConfig &config)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    auto unit = std::make_unique<SimUnit>();
    unit->id = b.nextUnitId++;
    unit->config = config;
    if (unit->config.path.empty())
        unit->config.path = "sim:unit-" + std::to_string(unit->id);
    unit->unit = EmulatedUnit(config.unit);
    b.units.push_back(std::move(unit));
    return b.units.back()->id;
}

void unplug(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    SimUnit &unit = requireUnit(b, unitId);
    if (unit.plugged)
        unplugLocked(b, unit);
}

void remove(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    const auto found = std::find_if(b.units.begin(), b.units.end(),
                                    [unitId](const std::unique_ptr<SimUnit> &unit) { return unit->id == unitId; });
    if (found == b.units.end())
        std::abort(); // a test addressed a unit it never attached, or removed it twice
    // Its handles lose their unit, as at reset(); replies waiting there go with it.
    for (hid_device *device : b.handles) {
        if (device->unitId == unitId) {
            device->unitId = 0;
            device->inputReports.clear();
        }
    }
    b.units.erase(found);
    b.changed.notify_all(); // a read waiting on the unit fails now
}

void replug(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    requireUnit(b, unitId).plugged = true;
    b.changed.notify_all();
}

bool isPlugged(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return requireUnit(b, unitId).plugged;
}

void withUnit(int unitId, const std::function<void(EmulatedUnit &)> &action)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    action(requireUnit(b, unitId).unit);
}

EmulatedUnit unitSnapshot(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return requireUnit(b, unitId).unit;
}

void setUnitFaults(int unitId, const EmulatedUnit::Faults &faults)
{
    withUnit(unitId, [&](EmulatedUnit &unit) { unit.faults() = faults; });
}

void setTransportFaults(int unitId, const TransportFaults &faults)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    requireUnit(b, unitId).faults = faults;
}

void setInitFails(bool fails)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.initFails = fails;
}

void setOpenFails(bool fails)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.openFails = fails;
}

void setPacing(Pacing pacing)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.pacing = pacing;
}

void setReplyLatencyMs(int latencyMs)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    b.replyLatencyMs = std::max(latencyMs, 0);
}

Counters counters(int unitId)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return requireUnit(b, unitId).counters;
}

BusCounters busCounters()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    return b.counters;
}

void resetCounters()
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    for (auto &unit : b.units)
        unit->counters = Counters();
    const int openHandles = b.counters.openHandles;
    b.counters = BusCounters();
    b.counters.openHandles = openHandles;
}

} // namespace SimBus

// ---- hidapi ----------------------------------------------------------------

extern "C" {

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.counters.inits;
    return b.initFails ? -1 : 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.counters.exits;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id, unsigned short product_id)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.counters.enumerations;
    if (b.initFails)
        return nullptr;
    hid_device_info *head = nullptr;
    hid_device_info **tail = &head;
    for (const auto &unit : b.units) {
        const SimBus::UnitConfig &config = unit->config;
        if (!unit->plugged || (vendor_id && vendor_id != config.vendorId)
            || (product_id && product_id != config.productId))
            continue;
        auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        if (!info)
            break;
        info->path = static_cast<char *>(std::malloc(config.path.size() + 1));
        if (info->path)
            std::memcpy(info->path, config.path.c_str(), config.path.size() + 1);
        info->vendor_id = config.vendorId;
        info->product_id = config.productId;
        info->serial_number = copyWide(config.serial);
        info->release_number = config.releaseNumber;
        info->manufacturer_string = copyWide(config.manufacturer);
        info->product_string = copyWide(config.product);
        info->usage_page = 0xFF00;
        info->usage = 0x0001;
        info->interface_number = 0;
        info->bus_type = HID_API_BUS_USB;
        *tail = info;
        tail = &info->next;
    }
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs) {
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id, unsigned short product_id,
                                                 const wchar_t *serial_number)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.counters.opens;
    if (b.initFails || b.openFails)
        return nullptr;
    for (auto &unit : b.units) {
        const SimBus::UnitConfig &config = unit->config;
        if (!unit->plugged || vendor_id != config.vendorId || product_id != config.productId)
            continue;
        if (serial_number && (!config.serial || *config.serial != serial_number))
            continue;
        if (config.openErrno) {
            refuseOpen(config.openErrno);
            return nullptr;
        }
        return openUnit(b, *unit);
    }
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    ++b.counters.opens;
    if (!path || b.initFails || b.openFails)
        return nullptr;
    for (auto &unit : b.units) {
        if (!unit->plugged || unit->config.path != path)
            continue;
        if (unit->config.openErrno) {
            refuseOpen(unit->config.openErrno);
            return nullptr;
        }
        return openUnit(b, *unit);
    }
    return nullptr;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    Bus &b = bus();
    Clock::time_point completesAt;
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (SimUnit *counted = handleUnit(b, dev))
            ++counted->counters.writes;
        SimUnit *unit = liveUnit(b, dev);
        if (!unit || !data || length == 0)
            return -1;
        if (unit->faults.failWriteNumber > 0 && unit->counters.writes == unit->faults.failWriteNumber)
            return -1;
        if (length != static_cast<size_t>(HidPacket::kReportSize) || data[0] != HidPacket::kReportId) {
            // The unit's reports are unnumbered and 64 bytes long: anything else never reaches it intact.
            unit->unit.noteViolation("report of " + std::to_string(length) + " bytes with report id "
                                     + std::to_string(data[0]));
            return -1;
        }
        const unsigned char *packet = data + 1;
        if (unit->faults.unplugAtCommand && *unit->faults.unplugAtCommand == packet[HidPacket::kCommandOffset]) {
            unplugLocked(b, *unit);
            return -1;
        }
        if (unit->faults.unplugAtBlock >= 0 && packet[HidPacket::kCommandOffset] == CMD_LOAD_DATA) {
            const int sequence = HidPacket::getLe16(packet + HidPacket::kDataSequenceOffset);
            if (sequence == unit->faults.unplugAtBlock * HidPacket::kPacketsPerBlock) {
                unplugLocked(b, *unit);
                return -1;
            }
        }

        const Clock::time_point now = Clock::now();
        Clock::time_point readyAt = now;
        completesAt = now;
        if (unit->config.pacing.value_or(b.pacing) == SimBus::Pacing::UsbFullSpeed) {
            // The report goes out in the current frame if this endpoint has not
            // used it yet, else in the next free one; the write returns when that
            // frame ends, and the unit's reply travels in the frame after.
            const long long currentFrame = (now - b.epoch) / kUsbFrame;
            const long long frame = std::max(currentFrame, unit->lastOutFrame + 1);
            unit->lastOutFrame = frame;
            completesAt = b.epoch + kUsbFrame * (frame + 1);
            readyAt = completesAt + kUsbFrame;
        }
        readyAt += std::chrono::milliseconds(b.replyLatencyMs + std::max(unit->config.replyLatencyMs, 0));

        const EmulatedUnit::Reply reply = unit->unit.receive(packet, HidPacket::kPacketSize);
        if (reply.present) {
            PendingReply pending;
            pending.bytes = reply.bytes;
            pending.command = reply.command;
            pending.blockIndex = reply.blockIndex;
            pending.readyAt = readyAt;
            const SimBus::TransportFaults &faults = unit->faults;
            const bool late = faults.lateCommand && *faults.lateCommand == reply.command;
            if (late || !unit->heldReplies.empty()) {
                // In order behind what the unit still holds.
                if (late)
                    pending.readyAt += std::chrono::milliseconds(std::max(faults.lateMs, 0));
                if (!unit->heldReplies.empty())
                    pending.readyAt = std::max(pending.readyAt, unit->heldReplies.back().readyAt);
                unit->heldReplies.push_back(pending);
                deliverHeldReplies(b, *unit, now);
            } else {
                // Like hidraw, every open handle of the device gets the input report.
                for (hid_device *handle : b.handles)
                    if (opensHandle(*unit, handle))
                        handle->inputReports.push_back(pending);
            }
            b.changed.notify_all();
        }
    }
    if (completesAt > Clock::now())
        std::this_thread::sleep_until(completesAt);
    return static_cast<int>(length);
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data, size_t length, int milliseconds)
{
    return readReport(dev, data, length, milliseconds);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    bool nonblocking = false;
    {
        Bus &b = bus();
        std::lock_guard<std::mutex> lock(b.mutex);
        if (dev && b.handles.count(dev))
            nonblocking = dev->nonblocking;
    }
    return readReport(dev, data, length, nonblocking ? 0 : -1);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!dev || !b.handles.count(dev))
        return -1;
    dev->nonblocking = nonblock != 0;
    return 0;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (!dev)
        return;
    Bus &b = bus();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (!b.handles.count(dev))
        return; // not ours, or closed already
    // A reply that became ready while this handle was open went to it.
    if (SimUnit *unit = liveUnit(b, dev))
        deliverHeldReplies(b, *unit, Clock::now());
    b.handles.erase(dev);
    ++b.counters.closes;
    --b.counters.openHandles;
    delete dev;
    b.changed.notify_all();
}

// Not used by the updater: present so that rxsim is a whole backend.
int HID_API_EXPORT HID_API_CALL hid_send_feature_report(hid_device *, const unsigned char *, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_get_feature_report(hid_device *, unsigned char *, size_t) { return -1; }
int HID_API_EXPORT HID_API_CALL hid_get_input_report(hid_device *, unsigned char *, size_t) { return -1; }
int HID_API_EXPORT_CALL hid_get_manufacturer_string(hid_device *, wchar_t *, size_t) { return -1; }
int HID_API_EXPORT_CALL hid_get_product_string(hid_device *, wchar_t *, size_t) { return -1; }
int HID_API_EXPORT_CALL hid_get_serial_number_string(hid_device *, wchar_t *, size_t) { return -1; }
struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_get_device_info(hid_device *) { return nullptr; }
int HID_API_EXPORT_CALL hid_get_indexed_string(hid_device *, int, wchar_t *, size_t) { return -1; }
HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *device)
{
    if (device)
        return kErrorText;
    const wchar_t *global = globalErrorText;
    return global ? global : L"Success";
}

HID_API_EXPORT const struct hid_api_version *HID_API_CALL hid_version(void)
{
    static const hid_api_version version {HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

HID_API_EXPORT const char *HID_API_CALL hid_version_str(void)
{
    return HID_API_VERSION_STR;
}

} // extern "C"
