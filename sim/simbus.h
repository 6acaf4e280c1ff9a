#pragma once
#include "emulatedunit.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Control of the emulated USB bus behind hidapi's C API (sim/hidapi_sim.cpp).
// A program that links rxsim instead of the system's hidapi sees the units
// attached here as HID devices: hid_enumerate lists them, hid_open and
// hid_open_path open them, hid_write hands each 65-byte report (report id 0
// and the packet) to the unit's EmulatedUnit, hid_read returns its replies.
//
// Every function is thread-safe: one mutex guards the bus and its units, so a
// test may unplug a unit while a worker thread is in the middle of a transfer.
// A unit that is unplugged behaves like a vanished hidraw device: every
// write and read on a handle opened before fails with -1, and it is missing
// from the enumeration until replug() (old handles stay dead after that).
namespace SimBus {

enum class Pacing {
    Instant,      // writes return at once, replies are readable at once
    UsbFullSpeed, // one 64-byte report per 1 ms frame each way: a write completes at the end
                  // of its frame, a reply is readable one frame after the request's frame
};

struct UnitConfig
{
    uint16_t vendorId = 0x0250;
    uint16_t productId = 0x0250;
    // USB strings; an empty optional is a string the device does not report
    // (the enumeration then holds a null pointer).
    std::optional<std::wstring> manufacturer = std::wstring(L"TORVANE");
    std::optional<std::wstring> product = std::wstring(L"RX330A--2018");
    std::optional<std::wstring> serial = std::wstring(L"00000001");
    std::string path;               // empty: "sim:unit-<id>"
    uint16_t releaseNumber = 0x0100;
    // Non-zero: every open of this unit fails, leaving this errno behind, as
    // the hidraw backend's open(2) does (EACCES: the node is not the user's;
    // EBUSY: another program has it for itself), and hidapi's global error
    // text with the matching Windows code, as its Windows backend does.
    int openErrno = 0;
    EmulatedUnit::Config unit;      // the unit's own replies (date and time bytes, ...)
    // This unit's own link speed in place of the bus's (setPacing), and a
    // delay added to each of its replies on top of the bus's (setReplyLatencyMs).
    std::optional<Pacing> pacing;
    int replyLatencyMs = 0;
};

// Faults of the transport around one unit. Counters start at attach() and
// at resetCounters().
struct TransportFaults
{
    int failWriteNumber = 0;                // the Nth write (1-based) to this unit returns -1; 0: none
    std::optional<uint8_t> failReadCommand; // reading the reply to this command returns -1
    int failReadBlock = -1;                 // with failReadCommand 0x5A: only this block's ack (-1: any)
    int unplugAtBlock = -1;                 // the unit vanishes when block N's first data packet is written
    std::optional<uint8_t> unplugAtCommand; // the unit vanishes when a request with this command is written
    std::optional<uint8_t> unplugAfterReplyTo; // the unit vanishes once the reply to this command has been read
    // Every reply to this command (0x05, 0x09, 0x55, 0x02, ...) is ready
    // lateMs after it would be. The unit answers in order: replies to later
    // requests wait behind a late one. A reply that becomes ready while no
    // handle of the unit is open stays in the unit's endpoint and goes to the
    // next handle opened, one frame after the open (as an interrupt endpoint
    // holds its report until the host polls); one ready while handles are
    // open goes to each of them.
    std::optional<uint8_t> lateCommand;
    int lateMs = 0;
};

struct Counters
{
    int writes = 0;  // hid_write calls on handles of the unit (failed ones too)
    int reads = 0;   // hid_read calls on handles of the unit (those returning 0 too)
};

struct BusCounters
{
    int inits = 0;       // hid_init calls
    int exits = 0;       // hid_exit calls
    int enumerations = 0;
    int opens = 0;       // hid_open and hid_open_path calls, failed ones too
    int closes = 0;      // hid_close calls with a handle
    int openHandles = 0; // handles open right now
};

// Removes every unit, closes the bookkeeping of every handle (their later
// use fails), clears all knobs and counters, sets Pacing::Instant.
void reset();

// Attaches a unit; returns its id (1, 2, ...). Enumeration follows attach order.
int attach(const UnitConfig &config = UnitConfig());
void unplug(int unitId);
void replug(int unitId);
bool isPlugged(int unitId);
// The unit leaves the bus for good: handles opened on it fail like those of
// an unplugged unit, and the bus forgets it (record, faults, counters; its id
// is not given again), so a long run that plugs in unit after unit keeps only
// the units it still has. Nothing may address the unit afterwards.
void remove(int unitId);

// Runs `action` on the unit under the bus lock: set its faults or config,
// read its record. Do not call other SimBus functions from inside.
void withUnit(int unitId, const std::function<void(EmulatedUnit &)> &action);
EmulatedUnit unitSnapshot(int unitId);
void setUnitFaults(int unitId, const EmulatedUnit::Faults &faults);
void setTransportFaults(int unitId, const TransportFaults &faults);

void setInitFails(bool fails);   // hid_init returns -1 (and enumeration and opens fail)
void setOpenFails(bool fails);   // hid_open and hid_open_path return null
void setPacing(Pacing pacing);
void setReplyLatencyMs(int latencyMs); // added to every reply's readiness, on top of pacing

Counters counters(int unitId);
BusCounters busCounters();
void resetCounters();            // unit and bus counters back to 0 (openHandles stays true)

} // namespace SimBus
