#include "demounits.h"

#include "engine/hidpacket.h"

#include <QString>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <sstream>

namespace {

// Keeps empty parts, since an empty unit stands for a default one: "a;;b" gives three parts. An
// empty text gives no part at all.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream stream(text);
    while (std::getline(stream, part, separator))
        parts.push_back(part);
    // getline reports no part after a final separator, so "a;" would lose its second, empty unit
    // without this.
    if (!text.empty() && text.back() == separator)
        parts.emplace_back();
    return parts;
}

// A whole non-negative decimal number, at most `limit`.
bool parseNumber(const std::string &text, int limit, int &value)
{
    // Nine digits at most keep the sum below within an int: 999999999 still fits. A failed parse
    // may leave a partial number in `value`, so callers must look at the result first.
    if (text.empty() || text.size() > 9)
        return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    return value <= limit;
}

// Two decimal digits into one byte, for values 0 to 99: 54 becomes 0x54.
uint8_t bcd(int value)
{
    return uint8_t(((value / 10) << 4) | (value % 10));
}

// YYYYMMDDhhmm into the product-information bytes: day, month, year's last
// two digits, year's first two, minute, hour (BCD); "none" reports no date.
bool parseFirmwareDate(const std::string &text, std::array<uint8_t, 8> &bytes)
{
    if (text == "none") {
        bytes.fill(0);
        return true;
    }
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    // The length is tested first, so that the substr calls stay inside the text. Month and day
    // have no lower bound in parseNumber, hence the separate tests for 0.
    if (text.size() != 12 || !parseNumber(text.substr(0, 4), 9999, year) || !parseNumber(text.substr(4, 2), 12, month)
        || !parseNumber(text.substr(6, 2), 31, day) || !parseNumber(text.substr(8, 2), 23, hour)
        || !parseNumber(text.substr(10, 2), 59, minute) || month == 0 || day == 0)
        return false;
    // 202207121354 becomes 12 07 22 20 54 13 00 00 in hexadecimal. The year is split into 22 and
    // 20, and the last two bytes, the alternative minute and hour, stay 0.
    bytes = {bcd(day), bcd(month), bcd(year % 100), bcd(year / 100), bcd(minute), bcd(hour), 0, 0};
    return true;
}

// USB strings as hidapi reports them; the description is UTF-8 (a product
// name may be Chinese), wchar_t UTF-16 on Windows and UTF-32 elsewhere.
std::wstring wide(const std::string &text)
{
    return QString::fromUtf8(text.data(), int(text.size())).toStdWString();
}

constexpr int kMaxUnits = 64;
constexpr int kMaxDelayMs = 3600 * 1000;
constexpr int kMaxBlock = 4096;

// The exchanges a unit may answer late, by the names a description gives them.
bool parseLateExchange(const std::string &name, uint8_t &command)
{
    static const struct { const char *name; uint8_t command; } kExchanges[] = {
        {"info", CMD_PRODUCT_INFO}, {"appinfo", CMD_APP_INFO}, {"start", CMD_LOAD_START}, {"end", CMD_LOAD_END}};
    for (const auto &exchange : kExchanges) {
        if (name == exchange.name) {
            command = exchange.command;
            return true;
        }
    }
    return false;
}

// Fills `unit` key by key, so a repeated key overrides the earlier one, while different faults add
// up. Fields may already be changed when an item is refused; the caller drops the unit then.
bool parseUnit(const std::string &text, DemoUnits::Unit &unit, std::string &error)
{
    unit.config.pacing = SimBus::Pacing::UsbFullSpeed;
    for (const std::string &item : split(text, ',')) {
        if (item.empty())
            continue;
        const size_t equals = item.find('=');
        const std::string key = item.substr(0, equals);
        const std::string value = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        const bool hasValue = equals != std::string::npos;
        int number = 0;
        // Keys need a value unless their branch says otherwise. The flag keys (denied, in-use,
        // unplug-after-verdict) turn this round, so even "denied=" with nothing after it is
        // refused.
        bool ok = hasValue;
        if (key == "count") {
            ok = ok && parseNumber(value, kMaxUnits, unit.count) && unit.count > 0;
        } else if (key == "product") {
            unit.config.product = wide(value);
        } else if (key == "serial") {
            unit.config.serial = wide(value);
            unit.serialGiven = true;
        } else if (key == "path") {
            ok = ok && !value.empty();
            unit.config.path = value;
            unit.pathGiven = true;
        } else if (key == "firmware") {
            ok = ok && parseFirmwareDate(value, unit.config.unit.productInfoBytes);
        } else if (key == "speed") {
            ok = ok && (value == "full" || value == "instant");
            unit.config.pacing = value == "instant" ? SimBus::Pacing::Instant : SimBus::Pacing::UsbFullSpeed;
        } else if (key == "latency") {
            ok = ok && parseNumber(value, kMaxDelayMs, unit.config.replyLatencyMs);
        } else if (key == "fault") {
            // The rfind calls with position 0 are prefix tests, and 7 and 8 are the lengths of
            // "unplug@" and "silence@". A fault without a value matches no branch and ends as not
            // understood.
            if (value == "refuse-end") {
                unit.faults.endAppValid = 0;
            } else if (value.rfind("unplug@", 0) == 0 && parseNumber(value.substr(7), kMaxBlock, number)) {
                unit.transport.unplugAtBlock = number;
            } else if (value.rfind("silence@", 0) == 0 && parseNumber(value.substr(8), kMaxBlock, number)) {
                unit.faults.silentBlock = number;
            } else {
                ok = false;
            }
        } else if (key == "late") {
            // A unit holds one late exchange, so a second late= replaces the first. "late=end@500"
            // holds back the replies to the end check by 500 ms.
            const size_t at = value.find('@');
            uint8_t command = 0;
            ok = ok && at != std::string::npos && parseLateExchange(value.substr(0, at), command)
                 && parseNumber(value.substr(at + 1), kMaxDelayMs, unit.transport.lateMs);
            unit.transport.lateCommand = command;
        } else if (key == "denied") {
            ok = !hasValue;
            unit.config.openErrno = EACCES;
        } else if (key == "in-use") {
            ok = !hasValue;
            unit.config.openErrno = EBUSY;
        } else if (key == "plug-in") {
            ok = ok && parseNumber(value, kMaxDelayMs, unit.plugInAfterMs);
        } else if (key == "unplug-after-verdict") {
            ok = !hasValue;
            unit.transport.unplugAfterReplyTo = CMD_LOAD_END;
        } else {
            error = "unknown key \"" + key + "\"";
            return false;
        }
        if (!ok) {
            error = "\"" + item + "\" is not understood";
            return false;
        }
    }
    return true;
}

} // namespace

const char DemoUnits::kSyntax[] =
    "UNIT[;UNIT...], or none for no unit at all; UNIT is KEY=VALUE[,KEY=VALUE...]\n"
    "(an empty UNIT is one default unit):\n"
    "  count=N               N such units (default 1)\n"
    "  product=NAME          USB product string (default RX330A--2018)\n"
    "  serial=TEXT           serial number (default the unit's number: 00000001, ...;\n"
    "                        given with count, every copy reports the same one)\n"
    "  path=TEXT             device path (default sim:unit-N; with count, -1, -2, ... appended)\n"
    "  firmware=STAMP        the unit's firmware as YYYYMMDDhhmm, or none (default 202207121354)\n"
    "  speed=full|instant    USB full speed, one report per 1 ms frame (default), or no wait\n"
    "  latency=MS            every reply MS milliseconds later on top of that\n"
    "  fault=unplug@B        the unit vanishes when block B (0-based) starts\n"
    "  fault=silence@B       the unit never acknowledges block B\n"
    "  fault=refuse-end      the unit refuses the end check (incomplete firmware)\n"
    "  late=EXCHANGE@MS      every reply to EXCHANGE (info, appinfo, start or end) comes\n"
    "                        MS milliseconds late; while the unit is closed it holds the\n"
    "                        reply for its next opening\n"
    "  denied                opening the unit fails: permission denied\n"
    "  in-use                opening the unit fails: another program has it for itself\n"
    "  plug-in=MS            the unit appears MS milliseconds after the start\n"
    "  unplug-after-verdict  the unit leaves the bus once it has answered the end check\n";

// On failure `units` keeps the units parsed before the bad one, so use it after true alone. "none"
// succeeds with an empty list.
bool DemoUnits::parse(const std::string &description, std::vector<Unit> &units, std::string &error)
{
    units.clear();
    if (description == "none")
        return true;
    int total = 0;
    // split() returns nothing for an empty text, yet an empty description means one default unit,
    // so that case supplies the empty part itself.
    const std::vector<std::string> texts = description.empty() ? std::vector<std::string> {std::string()}
                                                                : split(description, ';');
    for (const std::string &text : texts) {
        Unit unit;
        if (!parseUnit(text, unit, error))
            return false;
        // The limit holds for all copies together: "count=40;count=30" is refused at 70. One count
        // is at most 64 and the total is tested after each addition, so it can't overflow.
        total += unit.count;
        if (total > kMaxUnits) {
            error = "more than " + std::to_string(kMaxUnits) + " units";
            return false;
        }
        units.push_back(unit);
    }
    return true;
}

DemoUnits::DemoUnits(const std::vector<Unit> &units)
{
    for (const Unit &unit : units) {
        for (int copy = 0; copy < unit.count; ++copy) {
            SimBus::UnitConfig config = unit.config;
            // Numbers run on through the whole list, not per description: after "count=2" the next
            // unit gets serial 00000003.
            const int number = int(ids.size()) + 1;
            if (!unit.serialGiven) {
                char serial[16];
                std::snprintf(serial, sizeof serial, "%08d", number);
                config.serial = wide(serial);
            }
            if (unit.pathGiven && unit.count > 1)
                config.path += "-" + std::to_string(copy + 1); // paths stay unique
            // The faults are set by bus id, so the unit has to be attached first. A delayed unit
            // is attached too and then unplugged, which gives it its id and its place in `ids`
            // before its clock starts.
            const int id = SimBus::attach(config);
            SimBus::setUnitFaults(id, unit.faults);
            SimBus::setTransportFaults(id, unit.transport);
            ids.push_back(id);
            if (unit.plugInAfterMs <= 0)
                continue;
            SimBus::unplug(id);
            const std::chrono::milliseconds delay(unit.plugInAfterMs);
            pluggers.emplace_back([this, id, delay] {
                std::unique_lock<std::mutex> lock(mutex);
                // wait_for releases the mutex while it waits, so several clocks run side by side.
                // It returns the value of `stopping`: false means the delay ran out and the unit
                // is plugged in, true means the object is going away.
                if (!stopChanged.wait_for(lock, delay, [this] { return stopping; }))
                    SimBus::replug(id);
            });
        }
    }
}

// Ends the clocks but detaches nothing: the units stay on the bus.
DemoUnits::~DemoUnits()
{
    {
        // Setting the flag under the mutex leaves no gap between a thread's test and its wait,
        // where the wake-up could be lost. A thread that gets the mutex later sees the flag and
        // doesn't replug.
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    stopChanged.notify_all();
    // The threads use this object's members, so they must have ended before those are destroyed;
    // destroying a joinable std::thread would also terminate the program.
    for (std::thread &plugger : pluggers)
        plugger.join();
}
