// The emulated flash unit as a WebAssembly module: the stand-in HID device of
// the web updater's tests (in Node and in the browser) hands it every output
// report and turns its replies into input reports. Test equipment only; the
// page never loads it.

#include "emulatedunit.h"

#include <emscripten.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

std::vector<std::unique_ptr<EmulatedUnit>> units;

EmulatedUnit *unitAt(int handle)
{
    if (handle < 0 || handle >= int(units.size()))
        return nullptr;
    return units[size_t(handle)].get();
}

} // namespace

extern "C" {

// A new unit; returns its handle.
EMSCRIPTEN_KEEPALIVE int sim_unit_new()
{
    units.push_back(std::make_unique<EmulatedUnit>());
    return int(units.size()) - 1;
}

// One output report (the 64 packet bytes) in. Returns the block index the
// reply acknowledges (0 or more), -1 for another reply, -2 for no reply;
// a reply is written to `reply` (64 bytes).
EMSCRIPTEN_KEEPALIVE int sim_unit_receive(int handle, const uint8_t *request, int length, uint8_t *reply)
{
    EmulatedUnit *unit = unitAt(handle);
    if (!unit || length < 0)
        return -2;
    const EmulatedUnit::Reply answer = unit->receive(request, size_t(length));
    if (!answer.present)
        return -2;
    std::memcpy(reply, answer.bytes.data(), answer.bytes.size());
    return answer.blockIndex >= 0 ? answer.blockIndex : -1;
}

// Scripted misbehaviour by name; a negative value switches the knob off.
// Returns 0, or -1 for an unknown name.
EMSCRIPTEN_KEEPALIVE int sim_unit_fault(int handle, const char *name, int value)
{
    EmulatedUnit *unit = unitAt(handle);
    if (!unit)
        return -1;
    EmulatedUnit::Faults &faults = unit->faults();
    const std::string knob(name);
    const bool on = value >= 0;
    if (knob == "silentCommand")
        faults.silentCommand = on ? std::optional<uint8_t>(uint8_t(value)) : std::nullopt;
    else if (knob == "badCrcCommand")
        faults.badCrcCommand = on ? std::optional<uint8_t>(uint8_t(value)) : std::nullopt;
    else if (knob == "silentBlock")
        faults.silentBlock = on ? std::optional<int>(value) : std::nullopt;
    else if (knob == "badCrcBlock")
        faults.badCrcBlock = on ? std::optional<int>(value) : std::nullopt;
    else if (knob == "endAppValid")
        faults.endAppValid = on ? std::optional<uint8_t>(uint8_t(value)) : std::nullopt;
    else
        return -1;
    return 0;
}

// Product information reply bytes 8..15 (date and time, BCD).
EMSCRIPTEN_KEEPALIVE void sim_unit_set_product_info(int handle, const uint8_t *bytes)
{
    if (EmulatedUnit *unit = unitAt(handle))
        std::memcpy(unit->config().productInfoBytes.data(), bytes, unit->config().productInfoBytes.size());
}

// Length of the application the last transfer delivered; sim_unit_copy_application
// copies it out.
EMSCRIPTEN_KEEPALIVE int sim_unit_application_length(int handle)
{
    EmulatedUnit *unit = unitAt(handle);
    return unit ? int(unit->receivedApplication().size()) : 0;
}

EMSCRIPTEN_KEEPALIVE void sim_unit_copy_application(int handle, uint8_t *out)
{
    if (EmulatedUnit *unit = unitAt(handle)) {
        const std::vector<uint8_t> application = unit->receivedApplication();
        std::memcpy(out, application.data(), application.size());
    }
}

// 1 when the last transfer delivered a whole application by the protocol.
EMSCRIPTEN_KEEPALIVE int sim_unit_application_whole(int handle)
{
    EmulatedUnit *unit = unitAt(handle);
    return unit && unit->applicationWhole() ? 1 : 0;
}

// Protocol faults the unit saw (wrong CRC, sequence, marker, length ...).
EMSCRIPTEN_KEEPALIVE int sim_unit_violations(int handle)
{
    EmulatedUnit *unit = unitAt(handle);
    return unit ? int(unit->record().violations.size()) : -1;
}

EMSCRIPTEN_KEEPALIVE int sim_unit_end_requests(int handle)
{
    EmulatedUnit *unit = unitAt(handle);
    return unit ? unit->record().endRequests : -1;
}

} // extern "C"
