/*
 * Implements the hidapi C functions on top of the fuzzer's input, so that code linked against them
 * talks to a device whose answers are drawn as it goes. hid_write checks each packet, logs it in
 * the shared State and arms the single pending answer. hid_read first uses up that answer's empty
 * reads, then builds the reply from the saved request and logs how it would be judged. begin() has
 * to run before any call that draws a choice, since those read through the input pointer it
 * stores. State and the pending answer are plain globals without a lock.
 */
#include "hostilebus.h"

#include "reference.h"

#include <QString>
#include <QThread>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <hidapi.h>

// The device link waits with QThread's millisecond sleeps between read
// attempts. In the fuzz build they return at once (link-time substitution,
// the same seam the emulated unit uses for hidapi): the attempt counts still
// bound every exchange, and an input costs microseconds instead of seconds.
void QThread::msleep(unsigned long) {}
void QThread::usleep(unsigned long) {}
void QThread::sleep(unsigned long) {}

// hidapi.h only declares this type, so the backend must define it before it can allocate handles.
// Checks go by the handle's address, not by id.
struct hid_device_ {
    int id;
};

namespace HostileBus {

State &state()
{
    static State instance;
    return instance;
}

void begin(FuzzedDataProvider *input)
{
    libraryUp = false; // each input starts with the library down
    State &s = state();
    // Saved first because assigning a fresh State would empty the set. A handle left open then
    // still counts as open and can still be closed.
    const std::set<const void *> stillOpen = s.openHandles;
    s = State();
    s.openHandles = stillOpen;
    s.input = input;
}

namespace {

constexpr int kReplySize = 64;

// Pending answer to the last request.
struct Pending
{
    // Set by hid_write; cleared by the read that gets past the delay, even when that read fails,
    // and by hid_close.
    bool active = false;
    uint8_t command = 0;
    unsigned char request[64] = {};
    int zeroReadsLeft = 0;
};
// One slot for all handles: a new request that expects a reply overwrites an answer not yet read.
Pending pending;

FuzzedDataProvider &in()
{
    return *state().input;
}

// A choice that is 0 (the well-behaved answer) when the input is used up.
unsigned pick(unsigned maxValue)
{
    // Both ends are included, so pick(7) == 7 is one outcome in eight. Rare failures sit on the
    // highest value to keep 0 for success.
    return in().ConsumeIntegralInRange<unsigned>(0, maxValue);
}

wchar_t *wideCopy(const std::wstring &text)
{
    // calloc supplies the terminating zero through the extra element, and pairs with the std::free
    // in hid_free_enumeration.
    wchar_t *copy = static_cast<wchar_t *>(std::calloc(text.size() + 1, sizeof(wchar_t)));
    std::wmemcpy(copy, text.data(), text.size());
    return copy;
}

wchar_t *chooseManufacturer()
{
    // Cases 0 to 2 pass the maker filter whatever their case; "TORVANE Ltd" and null do not. In
    // the random case, where char is signed, bytes from 0x80 up widen to values outside Unicode.
    switch (pick(5)) {
    case 0: return wideCopy(L"TORVANE");
    case 1: return wideCopy(L"torvane");
    case 2: return wideCopy(L"TorVane");
    case 3: return wideCopy(L"TORVANE Ltd");
    case 4: return nullptr;
    default: {
        const std::string raw = in().ConsumeRandomLengthString(12);
        return wideCopy(std::wstring(raw.begin(), raw.end()));
    }
    }
}

wchar_t *chooseProduct()
{
    switch (pick(4)) {
    case 0: return wideCopy(L"RX330A--2018");
    case 1: return wideCopy(L"RX330b--2018z");
    case 2: return nullptr;
    case 3: return wideCopy(L"");
    default: {
        const std::string raw = in().ConsumeRandomLengthString(40);
        return wideCopy(std::wstring(raw.begin(), raw.end()));
    }
    }
}

wchar_t *chooseSerial()
{
    // The fixed strings probe number parsing: nine F digits need 36 bits, one digit more than 32
    // bits hold, and a leading minus is accepted by the strtol family.
    switch (pick(5)) {
    case 0: return wideCopy(L"00000001");
    case 1: return wideCopy(L"0107ABCD");
    case 2: return wideCopy(L"FFFFFFFFF");
    case 3: return nullptr;
    case 4: return wideCopy(L"-7fffffff");
    default: {
        const std::string raw = in().ConsumeRandomLengthString(12);
        return wideCopy(std::wstring(raw.begin(), raw.end()));
    }
    }
}

std::string choosePath(int index)
{
    // 1023 characters is the longest path hid_open_path accepts and 1024 the first it refuses.
    // Only case 0 uses the index, so two devices of one enumeration can share a path.
    switch (pick(5)) {
    case 0: return "hostile:" + std::to_string(index);
    case 1: return std::string(1023, 'p');
    case 2: return std::string(1024, 'q');
    case 3: return std::string(1500, 'r');
    case 4: return "";
    default: return in().ConsumeRandomLengthString(64);
    }
}

bool handleIsOpen(const hid_device *device)
{
    // Looks up the address without reading the object, so null or an already closed handle simply
    // gives false.
    return state().openHandles.count(device) != 0;
}

hid_device *newHandle()
{
    static int nextId = 1;
    hid_device *device = new hid_device_{nextId++};
    state().openHandles.insert(device);
    ++state().opens;
    return device;
}

bool rangesAgree(const unsigned char *request, const unsigned char *reply)
{
    // The start must match exactly; the end may also come back as its upper half. For a requested
    // end of 0x08020000, a reply of 0x00000802 shifted left by 16 gives the same value and agrees.
    const uint32_t requestStart = Reference::le32(request + 8);
    const uint32_t requestEnd = Reference::le32(request + 12);
    const uint32_t replyStart = Reference::le32(reply + 8);
    const uint32_t replyEnd = Reference::le32(reply + 12);
    return replyStart == requestStart && (replyEnd == requestEnd || uint32_t(replyEnd << 16) == requestEnd);
}

// Builds the reply to the pending request as the fuzzer wants it.
void buildReply(unsigned char *reply)
{
    std::memset(reply, 0, kReplySize);
    // 0 is a correct reply, 1 the same with a broken CRC, 2 random bytes with a valid CRC, 3
    // random bytes as they are.
    const unsigned shape = pick(3);
    if (shape == 0 || shape == 1) {
        // A sane reply: the command echoed and the fields a unit would send.
        reply[0] = pending.command;
        switch (pending.command) {
        case 0x05: {
            static const unsigned char date[8] = {0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0, 0};
            if (pick(1) == 0)
                std::memcpy(reply + 8, date, 8);
            else
                for (int i = 8; i < 16; ++i)
                    reply[i] = in().ConsumeIntegral<uint8_t>();
            break;
        }
        case 0x09:
            reply[2] = in().ConsumeIntegral<uint8_t>();
            reply[3] = in().ConsumeIntegral<uint8_t>();
            break;
        case 0x5A:
            // The saved request is the last packet of the block, the only data packet that arms an
            // answer.
            reply[2] = pending.request[2];
            reply[3] = pending.request[3];
            break;
        case 0x02:
            reply[1] = pick(1) == 0 ? 1 : 0;                  // app_valid
            std::memcpy(reply + 8, pending.request + 8, 8);    // ranges echoed
            // The mask is 1 to 255, never 0, so the chosen byte among 8 to 15 really changes.
            if (pick(1) == 1)
                reply[8 + pick(7)] ^= uint8_t(1 + pick(254));  // ... or not quite
            // Rewrites bytes 12 to 15 and so undoes a flip made there; a flip in the start, bytes
            // 8 to 11, stays.
            if (pick(1) == 1) {                                // range end as its upper half
                const uint32_t end = Reference::le32(pending.request + 12);
                Reference::putLe32(reply + 12, end >> 16);
            }
            break;
        default:
            break;
        }
        // Sealing comes after all fields are filled in, because the CRC is computed from them. The
        // flip below then touches only bytes 60 to 63 and leaves the fields intact.
        Reference::sealPacket(reply);
        if (shape == 1)
            reply[60 + pick(3)] ^= uint8_t(1 + pick(254)); // a wrong CRC
    } else {
        // Raw bytes, sealed or not.
        const std::vector<uint8_t> raw = in().ConsumeBytes<uint8_t>(kReplySize);
        // Near the end of the input fewer than 64 bytes arrive and the rest stays zero. An empty
        // vector may have a null data(), which memcpy must not be given.
        if (!raw.empty())
            std::memcpy(reply, raw.data(), raw.size());
        if (shape == 2)
            Reference::sealPacket(reply);
    }
}

void noteBlockAnswer(int count, const unsigned char *reply)
{
    TransferRecord &t = state().transfer;
    // back() on an empty vector is undefined, so an answer with no recorded block is dropped.
    if (t.blocks.empty())
        return;
    BlockRecord &block = t.blocks.back();
    block.acknowledged = true;
    block.fullLengthAck = count == kReplySize;
    block.ackCrcValid = Reference::packetCrcValid(reply);
}

} // namespace
} // namespace HostileBus

using namespace HostileBus;

// Like the real library, initialisation can fail only while it has not yet
// succeeded; once up it stays up until hid_exit.
bool HostileBus::libraryUp = false;

extern "C" {


int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    if (libraryUp)
        return 0;
    // 0xF0 to 0xFF is 16 of 256 values, so about one attempt in sixteen fails. A failure leaves
    // the library down, and the next call draws again.
    if (in().remaining_bytes() > 0 && in().ConsumeIntegral<uint8_t>() >= 0xF0) {
        state().initFailed = true;
        return -1;
    }
    libraryUp = true;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    libraryUp = false;
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendorId, unsigned short productId)
{
    State &s = state();
    // The list is non-empty exactly while an enumeration with devices is alive; one that found
    // nothing needs no freeing to pass.
    FUZZ_REQUIRE(s.enumeratedPaths.empty(), "an enumeration was not freed before the next one");
    // Without the special case, used-up input would pick 0 and find no device; one device keeps
    // the rest of the link reachable.
    const unsigned count = in().remaining_bytes() > 0 ? pick(4) : 1;
    hid_device_info *first = nullptr;
    hid_device_info **link = &first;
    for (unsigned i = 0; i < count; ++i) {
        // Zeroed memory leaves next null, which ends the list until another entry is linked on.
        hid_device_info *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
        const std::string path = choosePath(int(i)).c_str(); // what a C string can carry
        info->path = strdup(path.c_str());
        info->vendor_id = vendorId;
        info->product_id = productId;
        info->manufacturer_string = chooseManufacturer();
        info->product_string = chooseProduct();
        info->serial_number = chooseSerial();
        info->release_number = 0x0100;
        info->interface_number = -1;
        // The maker filter as the link must apply it: the string upper-cased equals "TORVANE".
        const bool maker = info->manufacturer_string
            && QString::fromWCharArray(info->manufacturer_string).toUpper() == QLatin1String("TORVANE");
        // The two vectors run in parallel and in list order: entry i of both describes device i.
        s.enumeratedPaths.push_back(path);
        s.enumeratedMaker.push_back(maker);
        *link = info;
        link = &info->next;
    }
    return first;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devices)
{
    while (devices) {
        hid_device_info *next = devices->next;
        std::free(devices->path);
        std::free(devices->manufacturer_string);
        std::free(devices->product_string);
        std::free(devices->serial_number);
        std::free(devices);
        devices = next;
    }
    // Copied before clearing, so the caller can still compare opened paths with the list it has
    // just freed. The clearing lets the next hid_enumerate pass its check.
    state().lastEnumeratedPaths = state().enumeratedPaths;
    state().lastEnumeratedMaker = state().enumeratedMaker;
    state().enumeratedPaths.clear();
    state().enumeratedMaker.clear();
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short, unsigned short, const wchar_t *)
{
    ++state().opensWithoutPath;
    if (pick(7) == 7)
        return nullptr;
    return newHandle();
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    FUZZ_REQUIRE(path != nullptr, "hid_open_path with a null path");
    FUZZ_REQUIRE(std::strlen(path) < 1024, "hid_open_path with a path of %zu characters", std::strlen(path));
    // Recorded before the outcome is drawn, so failed opens are listed too.
    state().openedPaths.push_back(path);
    if (pick(7) == 7)
        return nullptr;
    return newHandle();
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *device, int)
{
    FUZZ_REQUIRE(handleIsOpen(device), "hid_set_nonblocking on a handle that is not open");
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *device, const unsigned char *data, size_t length)
{
    State &s = state();
    FUZZ_REQUIRE(handleIsOpen(device), "hid_write on a handle that is not open");
    // 65 is the report id byte plus a 64-byte packet. The length is checked before data is read.
    FUZZ_REQUIRE(length == 65, "report of %zu bytes", length);
    FUZZ_REQUIRE(data[0] == 0, "report id %u", data[0]);
    const unsigned char *packet = data + 1;
    FUZZ_REQUIRE(Reference::packetCrcValid(packet), "request 0x%02x with a wrong CRC", packet[0]);
    ++s.writes;
    // A failed write returns before the transfer record and the pending answer are touched, so the
    // packet does not count towards its block.
    if (pick(15) == 15) {
        s.lastFailedHandle = device;
        ++s.failedWrites;
        return -1;
    }
    const uint8_t command = packet[0];
    TransferRecord &t = s.transfer;
    switch (command) {
    case 0x55:
        ++t.startRequests;
        break;
    case 0x5A:
        if (t.dataPacketsInBlock == 0)
            t.blocks.emplace_back();
        // Runs 1 to 18 and returns to 0 on the 19th packet, which completes the block; the next
        // data packet then opens a new record.
        t.dataPacketsInBlock = (t.dataPacketsInBlock + 1) % 19;
        break;
    case 0x02:
        ++t.endRequests;
        break;
    default:
        break;
    }
    // Data packets 1..18 of a block get no reply; everything else does.
    if (command != 0x5A || t.dataPacketsInBlock == 0) {
        pending.active = true;
        pending.command = command;
        std::memcpy(pending.request, packet, 64);
        // Mostly no delay; sometimes a few empty reads; sometimes never.
        const unsigned delay = pick(15);
        // Draws 0 to 11 answer at once, 12 to 14 after one to four empty reads, and 15 only after
        // 1048576, more than a bounded reader will try.
        pending.zeroReadsLeft = delay < 12 ? 0 : delay < 15 ? int(pick(3) + 1) : 1 << 20;
    }
    return int(length);
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *device, unsigned char *data, size_t length)
{
    State &s = state();
    FUZZ_REQUIRE(handleIsOpen(device), "hid_read on a handle that is not open");
    FUZZ_REQUIRE(length >= 64, "read of %zu bytes", length);
    if (!pending.active)
        return 0;
    if (pending.zeroReadsLeft > 0) {
        --pending.zeroReadsLeft;
        return 0;
    }
    // Cleared before the failure draw, so a failed read uses up the answer and later reads return
    // 0 until another request is written.
    pending.active = false;
    if (pick(15) == 15) {
        s.lastFailedHandle = device;
        ++s.failedReads;
        return -1;
    }
    unsigned char reply[kReplySize];
    buildReply(reply);
    // Mostly a whole report; sometimes a short one.
    const int count = pick(7) == 7 ? int(1 + pick(62)) : kReplySize;
    std::memcpy(data, reply, size_t(count));
    // The verdicts below judge what the unit really sent: the bytes of a short
    // report, and nothing (zeros) beyond them.
    std::memset(reply + count, 0, size_t(kReplySize - count));
    TransferRecord &t = s.transfer;
    switch (pending.command) {
    case 0x55:
        t.startAnswered = true;
        break;
    case 0x5A:
        noteBlockAnswer(count, reply);
        break;
    case 0x02:
        t.endAnswered = true;
        // A report cut to 12 bytes has its range end judged as 0, so it agrees only if the
        // requested end was 0 as well.
        t.endAccepts = reply[1] != 0 && rangesAgree(pending.request, reply);
        break;
    default:
        break;
    }
    return count;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *device, unsigned char *data, size_t length, int)
{
    // The timeout is ignored: an empty read returns 0 at once, so waiting is measured in attempts
    // rather than time.
    return hid_read(device, data, length);
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *device)
{
    if (!device)
        return;
    State &s = state();
    FUZZ_REQUIRE(handleIsOpen(device), "hid_close on a handle that is not open (closed twice?)");
    s.openHandles.erase(device);
    ++s.closes;
    // An unread answer must not be delivered to a handle opened later.
    pending.active = false;
    delete device;
}

} // extern "C"
