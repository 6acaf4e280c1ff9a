// The protocol engine alone, as a front-end without Qt meets it: through a
// HidTransport and the report callback. Plain C++ on purpose (no Qt Test):
// this program links only the engine and the emulated unit, so building it
// and reading its library list proves that the engine needs neither Qt nor
// hidapi. What UsbHid already shows over hidapi is tested there.
#include "base/crc.h"
#include "device/hidpacket.h"
#include "device/hidtransport.h"
#include "device/unitengine.h"
#include "emulatedunit.h"
#include "firmware/imagecatalogue.h"
#include "firmware/imageheader.h"
#include "engineimages.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

using TestSupport::plainLongImage;
using TestSupport::plainResealCrc;

namespace {

int failures = 0;

#define CHECK(condition)                                                                           \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            std::fprintf(stderr, "%s:%d: %s: CHECK(%s) failed\n", __FILE__, __LINE__, currentTest, \
                         #condition);                                                              \
            ++failures;                                                                            \
        }                                                                                          \
    } while (false)

const char *currentTest = "";

// One call the engine made on its transport.
struct Call {
    char kind;          // 'w' write, 'r' read, 's' sleep
    int value;          // command written, timeout read with, or milliseconds slept
};

// A transport in front of the emulated unit: each write goes to the unit, its
// reply waits for the next read; sleeps are recorded, not slept. `unitSilent`
// drops every reply.
class UnitTransport : public HidTransport
{
public:
    EmulatedUnit unit;
    std::vector<Call> calls;
    std::deque<EmulatedUnit::Packet> pending;
    bool unitSilent = false;
    int malformedReports = 0;

    int writeReport(const unsigned char *report, int length) override
    {
        calls.push_back({'w', length == HidPacket::kReportSize ? report[1] : -1});
        if (length != HidPacket::kReportSize || report[0] != HidPacket::kReportId) {
            ++malformedReports;
            return -1;
        }
        const EmulatedUnit::Reply reply = unit.receive(report + 1, HidPacket::kPacketSize);
        if (reply.present && !unitSilent)
            pending.push_back(reply.bytes);
        return length;
    }

    int readReport(unsigned char *packet, int length, int timeoutMs) override
    {
        calls.push_back({'r', timeoutMs});
        if (pending.empty())
            return 0;
        const int count = std::min<int>(length, HidPacket::kPacketSize);
        std::memcpy(packet, pending.front().data(), size_t(count));
        pending.pop_front();
        return count;
    }

    void sleepMs(unsigned long durationMs) override { calls.push_back({'s', int(durationMs)}); }

    int count(char kind, int value = -1) const
    {
        int n = 0;
        for (const Call &call : calls)
            if (call.kind == kind && (value < 0 || call.value == value))
                ++n;
        return n;
    }
    int sleptMs() const
    {
        int total = 0;
        for (const Call &call : calls)
            if (call.kind == 's')
                total += call.value;
        return total;
    }
};

void run(const char *name, const std::function<void()> &test)
{
    currentTest = name;
    const int before = failures;
    test();
    std::printf("%s %s\n", failures == before ? "PASS" : "FAIL", name);
}

// --- the transfer ----------------------------------------------------------

void transfersImageThroughTransport()
{
    // 2 full blocks and 1 short one: the last block is padded with zeros.
    UnitTransport transport;
    UnitEngine engine(transport);
    const std::vector<unsigned char> image = plainLongImage("RX330A-2018", "202301021530", "v1.09", 2 * 1024 + 100);
    CHECK(engine.loadImageRecord(image.data(), int32_t(image.size())) == 0);
    CHECK(engine.blockCount == 3);
    CHECK(engine.imageDisplayText() == "RX330A-2018  v1.09");

    std::vector<std::pair<std::string, int>> reports;
    const auto collect = [&reports](const char *text, int value) { reports.emplace_back(text, value); };

    // Without an open link nothing is sent.
    CHECK(engine.startTransfer(false, collect) == LinkResult::kWriteFailed);
    CHECK((reports == std::vector<std::pair<std::string, int>> {{"hidHandle is NULL", 0}}));
    CHECK(transport.calls.empty());
    reports.clear();

    CHECK(engine.startTransfer(true, collect) == 0);
    const std::vector<std::pair<std::string, int>> expected = {
        {"start", 0}, {"loading", 33}, {"loading", 66}, {"loading", 100}, {"ok", 0}};
    CHECK(reports == expected);
    const std::vector<uint8_t> received = transport.unit.receivedApplication();
    CHECK(received == std::vector<uint8_t>(image.begin() + ImageHeader::kHeaderSize, image.end()));
    CHECK(transport.unit.applicationWhole());
    CHECK(transport.unit.record().violations.empty());
    CHECK(transport.unit.record().end.received);
    CHECK(transport.unit.record().end.rangeStart == 0x20230102u);
    CHECK(transport.malformedReports == 0);
    // Every read uses the engine's timeout: 0, the desktop's non-blocking read.
    CHECK(transport.count('r') == transport.count('r', 0));
}

// --- the waits a front-end's transport must honour ---------------------------

void silentUnitWaitsItsNominalTime()
{
    // Reads and sleeps of each exchange against a unit that never answers,
    // with a read timeout set: a web front-end's waits depend on these.
    struct Row {
        const char *name;
        std::function<int(UnitEngine &, const unsigned char *)> exchange;
        uint8_t command;
        int writes;
        int reads;
        int sleptMs;
        char firstAfterWrites; // 's' settle or sleep before the read, 'r' read at once
    };
    const Row rows[] = {
        {"product information", [](UnitEngine &e, const unsigned char *) { return e.readProductInfo(); },
         CMD_PRODUCT_INFO, 1, 10, 10 * 2, 'r'},
        {"application information", [](UnitEngine &e, const unsigned char *) { return e.readAppInfo(); },
         CMD_APP_INFO, 1, 400, 400 * 10, 'r'},
        {"start", [](UnitEngine &e, const unsigned char *) { return e.loadStart(); }, CMD_LOAD_START, 1, 100,
         1 + 100 * 10, 's'},
        {"data", [](UnitEngine &e, const unsigned char *block) { return e.loadData(block, 0); }, CMD_LOAD_DATA,
         19, 500, 500 * 2, 's'},
        {"end check", [](UnitEngine &e, const unsigned char *) { return e.loadEnd(); }, CMD_LOAD_END, 1, 40,
         40 * 10, 'r'},
    };
    for (const Row &row : rows) {
        currentTest = row.name;
        UnitTransport transport;
        transport.unitSilent = true;
        UnitEngine engine(transport);
        engine.setReadTimeoutMs(7);
        const unsigned char block[HidPacket::kBlockSize] = {};
        CHECK(row.exchange(engine, block) == LinkResult::kNoReply);
        CHECK(transport.count('w') == row.writes);
        CHECK(transport.count('w', row.command) == row.writes);
        // Before its request the exchange looks once, without waiting, for
        // reports left from an earlier one; then it waits with its timeout.
        CHECK(!transport.calls.empty() && transport.calls.front().kind == 'r' && transport.calls.front().value == 0);
        CHECK(transport.count('r') == 1 + row.reads);
        CHECK(transport.count('r', 7) == row.reads);
        CHECK(transport.sleptMs() == row.sleptMs);
        const size_t afterWrites = 1 + size_t(row.writes);
        CHECK(transport.calls.size() > afterWrites);
        if (transport.calls.size() > afterWrites)
            CHECK(transport.calls[afterWrites].kind == row.firstAfterWrites);
    }
}

// --- identification without a serial number ----------------------------------

void identifiesWithOrWithoutSerial()
{
    struct Row {
        const char *name;
        int32_t serialValue;
        bool asksAppInfo;
    };
    const Row rows[] = {
        {"no serial (a browser)", 0, false},
        {"serial 0107xxxx", 0x0107ABCD, true},
        {"other serial", 0x00000001, false},
    };
    for (const Row &row : rows) {
        currentTest = row.name;
        UnitTransport transport;
        transport.unit.config().appInfoWord = 0x0123;
        UnitEngine engine(transport);
        CHECK(engine.identify(row.serialValue) == 0);
        CHECK(engine.fwDate == 0x20220712u);
        CHECK(engine.fwTime == 0x13540000u);
        CHECK(engine.serialValue == row.serialValue);
        CHECK(transport.count('w', CMD_APP_INFO) == (row.asksAppInfo ? 1 : 0));
        CHECK(engine.appInfoWord == (row.asksAppInfo ? 0x0123 : 0));
        CHECK(!transport.calls.empty() && transport.calls.front().kind == 's'
              && transport.calls.front().value == int(UnitEngine::kScanOpenSettleMs));
    }
    currentTest = "product name";
    CHECK(UnitEngine::unitProductName("rx330a-2018 zz") == "rx330a-2018 ZZ");
}

// --- the catalogue in memory -----------------------------------------------------

void catalogueOrdersChecksAndFinds()
{
    ImageCatalogue catalogue;
    const auto small = plainLongImage("RX330A-2018", "202301021530", "a", 1000);
    const auto bigB = plainLongImage("RX330B-2018", "202301021530", "b", 3000);
    const auto bigA = plainLongImage("RX330B-2018", "202201021530", "old", 3000, 7);
    std::vector<unsigned char> broken = plainLongImage("RX330A-2018", "202301021530", "x", 2000);
    broken.back() ^= 0x01;
    std::vector<unsigned char> untagged = plainLongImage("", "202301021530", "", 1500);
    untagged[ImageHeader::kTagOffset + 2] = '5';
    plainResealCrc(untagged);
    const std::vector<unsigned char> headerOnly(small.begin(), small.begin() + ImageHeader::kHeaderSize);
    // A PNG picture's signature: no "0.4" tag and, of course, no CRC.
    std::vector<unsigned char> picture(300, 0x5A);
    const unsigned char pngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::memcpy(picture.data(), pngSignature, sizeof pngSignature);

    using ImageRules::FileVerdict;
    CHECK(catalogue.add("small.dfu", small.data(), int64_t(small.size())) == FileVerdict::Ok);
    CHECK(catalogue.add("b.dfu", bigB.data(), int64_t(bigB.size())) == FileVerdict::Ok);
    CHECK(catalogue.add("broken.dfu", broken.data(), int64_t(broken.size())) == FileVerdict::BadCrc);
    CHECK(catalogue.add("untagged.dfu", untagged.data(), int64_t(untagged.size())) == FileVerdict::UnsupportedTag);
    CHECK(catalogue.add("a.dfu", bigA.data(), int64_t(bigA.size())) == FileVerdict::Ok);
    CHECK(catalogue.add("empty.dfu", headerOnly.data(), int64_t(headerOnly.size())) == FileVerdict::TooShort);
    CHECK(catalogue.add("picture.png", picture.data(), int64_t(picture.size())) == FileVerdict::NotAnImage);

    // Largest first, equal sizes by name; refused files are not kept.
    std::vector<std::string> names;
    for (const ImageCatalogue::Entry &entry : catalogue.entries())
        names.push_back(entry.fileName);
    CHECK((names == std::vector<std::string> {"a.dfu", "b.dfu", "untagged.dfu", "small.dfu"}));

    // The first entry of the unit's product wins, whatever its age.
    const ImageCatalogue::Entry *found = catalogue.find("RX330B-2018");
    CHECK(found && found->fileName == "a.dfu" && found->displayText == "RX330B-2018  old");
    CHECK(found && found->rangeStart == 0x20220102u && found->rangeEnd == 0x15300000u);
    CHECK(catalogue.find("rx330b-2018") == nullptr);
    const ImageCatalogue::Entry *plain = catalogue.find("RX330A-2018");
    CHECK(plain && plain->tagged && plain->bytes == small);
    const ImageCatalogue::Entry *none = catalogue.find("");
    CHECK(none && !none->tagged && none->productName.empty());

    // A full catalogue keeps the entries that come first.
    ImageCatalogue full;
    const auto tiny = plainLongImage("RX330A-2018", "202301021530", "t", 10);
    for (int i = 0; i < ImageCatalogue::kCapacity; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "m%03d.dfu", i);
        full.add(name, tiny.data(), int64_t(tiny.size()));
    }
    CHECK(full.add("zz.dfu", tiny.data(), int64_t(tiny.size())) == FileVerdict::Ok);
    CHECK(full.entries().size() == size_t(ImageCatalogue::kCapacity));
    CHECK(full.entries().back().fileName == "m099.dfu");
    full.add("big.dfu", small.data(), int64_t(small.size()));
    CHECK(full.entries().size() == size_t(ImageCatalogue::kCapacity));
    CHECK(full.entries().front().fileName == "big.dfu");
    CHECK(full.entries().back().fileName == "m098.dfu");
}

} // namespace

int main()
{
    run("transfersImageThroughTransport", transfersImageThroughTransport);
    run("silentUnitWaitsItsNominalTime", silentUnitWaitsItsNominalTime);
    run("identifiesWithOrWithoutSerial", identifiesWithOrWithoutSerial);
    run("catalogueOrdersChecksAndFinds", catalogueOrdersChecksAndFinds);
    std::printf("%s: %d failed checks\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
