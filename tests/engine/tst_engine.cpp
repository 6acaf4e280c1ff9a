// The protocol engine alone, as a front-end without Qt meets it: through a
// HidTransport and the report callback. Plain C++ on purpose (no Qt Test):
// this program links only the engine and the emulated unit, so building it
// and reading its library list proves that the engine needs neither Qt nor
// hidapi. What UsbHid already shows over hidapi is tested there.
#include "engine/crc.h"
#include "engine/hidpacket.h"
#include "engine/hidtransport.h"
#include "engine/unitengine.h"
#include "emulatedunit.h"
#include "engine/imagecatalogue.h"
#include "engine/imagechoice.h"
#include "engine/linkresult.h"
#include "engine/imageheader.h"
#include "engineimages.h"

#include <algorithm>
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
// drops every reply. Replies to `lateCommand` become readable only `lateReads`
// reads later, and the unit answers in order: replies behind one wait for it.
// Replies to `rewrittenCommand` carry `rewrittenByte0` in byte 0 (CRC right).
// `stale` reports wait before anything is written; `failReads` fails every read.
class UnitTransport : public HidTransport
{
public:
    struct Pending {
        EmulatedUnit::Packet bytes;
        int readableAtRead; // the number of reads after which it can be read
    };
    EmulatedUnit unit;
    std::vector<Call> calls;
    std::deque<Pending> pending;
    bool unitSilent = false;
    bool failReads = false;
    int lateCommand = -1;
    int lateReads = 0;
    int rewrittenCommand = -1;
    uint8_t rewrittenByte0 = 0;
    int malformedReports = 0;
    int reads = 0;

    int writeReport(const unsigned char *report, int length) override
    {
        calls.push_back({'w', length == HidPacket::kReportSize ? report[1] : -1});
        if (length != HidPacket::kReportSize || report[0] != HidPacket::kReportId) {
            ++malformedReports;
            return -1;
        }
        EmulatedUnit::Reply reply = unit.receive(report + 1, HidPacket::kPacketSize);
        if (reply.present && !unitSilent) {
            if (reply.command == rewrittenCommand) {
                reply.bytes[0] = rewrittenByte0;
                crcAppend(reply.bytes.data(), HidPacket::kPacketSize);
            }
            int readableAt = reads + (reply.command == lateCommand ? lateReads : 0);
            if (!pending.empty())
                readableAt = std::max(readableAt, pending.back().readableAtRead);
            pending.push_back({reply.bytes, readableAt});
        }
        return length;
    }

    // The reply held back (the first waiting) becomes readable after
    // `moreReads` reads from now, those behind it with it; a negative count
    // drops it, as from a unit that never sends it.
    void releaseHeldAfter(int moreReads)
    {
        if (moreReads < 0) {
            if (!pending.empty())
                pending.pop_front();
            return;
        }
        for (Pending &held : pending)
            held.readableAtRead = reads + moreReads;
    }

    int readReport(unsigned char *packet, int length, int timeoutMs) override
    {
        calls.push_back({'r', timeoutMs});
        ++reads;
        if (failReads)
            return -1;
        if (pending.empty() || pending.front().readableAtRead > reads - 1)
            return 0;
        const int count = std::min<int>(length, HidPacket::kPacketSize);
        std::memcpy(packet, pending.front().bytes.data(), size_t(count));
        pending.pop_front();
        return count;
    }

    void sleepMs(unsigned long durationMs) override { calls.push_back({'s', int(durationMs)}); }

    // A reply the unit sent before this point, still waiting to be read.
    void addStale(uint8_t command)
    {
        EmulatedUnit::Packet bytes {};
        bytes[0] = command;
        crcAppend(bytes.data(), HidPacket::kPacketSize);
        pending.push_back({bytes, 0});
    }

    int count(char kind, int value = -1) const
    {
        int n = 0;
        for (const Call &call : calls)
            if (call.kind == kind && (value < 0 || call.value == value))
                ++n;
        return n;
    }
    // Reads before the first write.
    int readsBeforeFirstWrite() const
    {
        int n = 0;
        for (const Call &call : calls) {
            if (call.kind == 'w')
                break;
            n += call.kind == 'r';
        }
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
        // One read that does not wait finds nothing waiting before the request.
        CHECK(transport.readsBeforeFirstWrite() == 1);
        CHECK(transport.count('r', 0) == 1);
        CHECK(transport.count('r') == 1 + row.reads);
        CHECK(transport.count('r', 7) == row.reads);
        CHECK(transport.sleptMs() == row.sleptMs);
        CHECK(transport.calls.size() > size_t(1 + row.writes));
        if (transport.calls.size() > size_t(1 + row.writes))
            CHECK(transport.calls[size_t(1 + row.writes)].kind == row.firstAfterWrites);
    }
}

// --- replies that come late ------------------------------------------------------

// Every read an identification polls for its product information before it
// gives up.
const int kIdentificationReads = UnitEngine::kProductInfoTiming.readAttempts;

void lateReplyNeverShiftsTransfer()
{
    // The product information answered after the identification gave up, in
    // the same opening: its reply comes while the transfer waits for the
    // start reply, or it waits already before the transfer (with other
    // stale reports).
    struct Row {
        const char *name;
        int lateReads;
        std::vector<uint8_t> stale;
    };
    const Row rows[] = {
        {"0x05 reply arrives during start", kIdentificationReads + 30, {}},
        {"0x05 reply arrives just after its polling", kIdentificationReads + 1, {}},
        {"stale reports wait before the transfer", 0, {CMD_PRODUCT_INFO, CMD_LOAD_START, CMD_LOAD_DATA, CMD_LOAD_END}},
    };
    for (const Row &row : rows) {
        currentTest = row.name;
        UnitTransport transport;
        transport.lateCommand = CMD_PRODUCT_INFO;
        transport.lateReads = row.lateReads;
        UnitEngine engine(transport);
        const std::vector<unsigned char> image = plainLongImage("RX330A-2018", "202301021530", "v1.09", 5 * 1024 + 1);
        CHECK(engine.loadImageRecord(image.data(), int32_t(image.size())) == 0);
        if (row.stale.empty()) {
            CHECK(engine.identify(0) == LinkResult::kNoReply);
            CHECK(engine.fwDate == 0);
        }
        for (uint8_t command : row.stale)
            transport.addStale(command);
        transport.calls.clear();

        std::string last;
        CHECK(engine.transfer([&last](const char *text, int) { last = text; }) == LinkResult::kOk);
        CHECK(last == "ok");
        CHECK(transport.unit.applicationWhole());
        CHECK(transport.unit.receivedApplication()
              == std::vector<uint8_t>(image.begin() + ImageHeader::kHeaderSize, image.end()));
        CHECK(transport.pending.empty()); // every reply read, none left for a later exchange
        // The settle comes first, then the waiting reports go before the start request.
        CHECK(!transport.calls.empty() && transport.calls.front().kind == 's'
              && transport.calls.front().value == int(UnitEngine::kTransferSettleMs));
        CHECK(transport.readsBeforeFirstWrite() == int(row.stale.size()) + 1);
    }
}

// The requests an engine leaves owed a reply, and which replies it passes
// over for them: exactly those that echo an owed request's command; any
// other is the exchange's own and judged as such.
void onlyOwedRepliesArePassedOver()
{
    enum class Opening { Same, SameUnitAgain, OtherUnit };
    struct Row {
        const char *name;
        int owed;          // command of a request left unanswered before, 0 for none
        Opening opening;   // what happens to the link between that and the exchange
        int arrives;       // the owed reply is readable at this read of the exchange (0: waiting before it; -1: never)
        bool lateDamaged;  // the owed reply arrives with a wrong CRC
        uint8_t exchange;  // the exchange: 0x05 the identification, 0x55 start, 0x5A a block, 0x02 end check
        int byte0;         // byte 0 of the exchange's own reply, -1 as the unit echoes it
        int result;
        bool thenStart;    // a start follows and must take its own reply
    };
    const int lastProductInfoRead = UnitEngine::kProductInfoTiming.readAttempts;
    const Row rows[] = {
        {"late 0x05 during the start", CMD_PRODUCT_INFO, Opening::Same, 5, false, CMD_LOAD_START, -1, 0, false},
        {"late 0x05 waiting before the start", CMD_PRODUCT_INFO, Opening::Same, 0, false, CMD_LOAD_START, -1, 0, false},
        {"late 0x05 during a block", CMD_PRODUCT_INFO, Opening::Same, 3, false, CMD_LOAD_DATA, -1, 0, false},
        {"late 0x09 during the end check", CMD_APP_INFO, Opening::Same, 2, false, CMD_LOAD_END, -1, 0, false},
        {"late 0x5A during the identification", CMD_LOAD_DATA, Opening::Same, 3, false, CMD_PRODUCT_INFO, -1, 0, true},
        {"late 0x55 during the identification", CMD_LOAD_START, Opening::Same, 1, false, CMD_PRODUCT_INFO, -1, 0, true},
        // Passing over costs no attempt: the own reply right behind is taken.
        {"late 0x09 on the identification's last read", CMD_APP_INFO, Opening::Same, lastProductInfoRead, false,
         CMD_PRODUCT_INFO, -1, 0, true},
        // The same question asked again: the late answer says it all, and
        // the second answer is the one passed over later.
        {"late 0x05 during the next identification", CMD_PRODUCT_INFO, Opening::Same, 2, false, CMD_PRODUCT_INFO,
         -1, 0, true},
        // Byte 0 of these replies means nothing unless a request is owed.
        {"0x05 in a block acknowledgement, nothing owed", 0, Opening::Same, -1, false, CMD_LOAD_DATA,
         CMD_PRODUCT_INFO, 0, false},
        {"0x09 in the start reply, nothing owed", 0, Opening::Same, -1, false, CMD_LOAD_START, CMD_APP_INFO, 0, false},
        {"0x05 in the end check reply, nothing owed", 0, Opening::Same, -1, false, CMD_LOAD_END, CMD_PRODUCT_INFO, 0,
         false},
        {"0x09 in a block acknowledgement, 0x05 owed", CMD_PRODUCT_INFO, Opening::Same, -1, false, CMD_LOAD_DATA,
         CMD_APP_INFO, 0, false},
        // A product information reply without 0x05 is its own, left undecoded.
        {"0x06 in the product information reply", 0, Opening::Same, -1, false, CMD_PRODUCT_INFO, 0x06, 0, false},
        // A damaged reply is the exchange's own to judge.
        {"damaged late 0x05 during a block", CMD_PRODUCT_INFO, Opening::Same, 2, true, CMD_LOAD_DATA, -1,
         LinkResult::kBadCrc, false},
        // Over a close the unit still holds what it owes; another unit owes nothing.
        {"late 0x05 after the same unit was opened again", CMD_PRODUCT_INFO, Opening::SameUnitAgain, 1, false,
         CMD_LOAD_START, -1, 0, false},
        {"0x05 in the start reply of another unit", CMD_PRODUCT_INFO, Opening::OtherUnit, -1, false, CMD_LOAD_START,
         CMD_PRODUCT_INFO, 0, false},
        {"a 0x5A owed before a reopening, during the identification", CMD_LOAD_DATA, Opening::SameUnitAgain, 4, false,
         CMD_PRODUCT_INFO, -1, 0, true},
    };
    const std::vector<unsigned char> image = plainLongImage("RX330A-2018", "202301021530", "v1.09", 3 * 1024);
    const unsigned char block[HidPacket::kBlockSize] = {};
    for (const Row &row : rows) {
        currentTest = row.name;
        UnitTransport transport;
        UnitEngine engine(transport);
        engine.linkOpened("unit-1");
        CHECK(engine.loadImageRecord(image.data(), int32_t(image.size())) == 0);
        transport.unit.faults().endAppValid = 1;
        if (row.owed != 0) {
            transport.lateCommand = row.owed;
            transport.lateReads = 1000000; // after the exchange gave up
            int owedResult = 0;
            switch (row.owed) {
            case CMD_PRODUCT_INFO: owedResult = engine.identify(0); break;
            case CMD_APP_INFO: owedResult = engine.readAppInfo(); break;
            case CMD_LOAD_START: owedResult = engine.loadStart(); break;
            default:
                CHECK(engine.loadStart() == 0);
                owedResult = engine.loadData(block, 0);
            }
            CHECK(owedResult == LinkResult::kNoReply);
            transport.lateCommand = -1;
            if (row.lateDamaged && !transport.pending.empty())
                transport.pending.front().bytes[HidPacket::kCrcOffset] ^= 0x01;
        }
        if (row.opening == Opening::SameUnitAgain)
            engine.linkOpened("unit-1");
        else if (row.opening == Opening::OtherUnit)
            engine.linkOpened("unit-2");
        transport.releaseHeldAfter(row.arrives);
        if (row.byte0 >= 0) {
            transport.rewrittenCommand = row.exchange;
            transport.rewrittenByte0 = uint8_t(row.byte0);
        }

        int result = 0;
        switch (row.exchange) {
        case CMD_PRODUCT_INFO: result = engine.identify(0); break;
        case CMD_LOAD_START: result = engine.loadStart(); break;
        case CMD_LOAD_DATA: result = engine.loadData(block, transport.unit.record().transfer.dataPackets / 19); break;
        default: result = engine.loadEnd();
        }
        CHECK(result == row.result);
        if (row.exchange == CMD_PRODUCT_INFO) {
            // Decoded from a 0x05 reply, and only from one.
            CHECK(engine.fwDate == (row.byte0 < 0 ? 0x20220712u : 0u));
            CHECK(transport.count('w', CMD_PRODUCT_INFO) == (row.owed == CMD_PRODUCT_INFO ? 2 : 1));
        }
        if (row.thenStart) {
            transport.rewrittenCommand = -1;
            const size_t startReplies = transport.unit.record().startRequests + 1;
            CHECK(engine.loadStart() == 0);
            CHECK(size_t(transport.unit.record().startRequests) == startReplies);
        }
        if (row.result == 0)
            CHECK(transport.pending.empty()); // every reply read: none left to shift a later exchange
    }
}

// An identification whose product information does not come within its
// polling costs exactly that polling, and its late reply is taken at a later
// look: waiting when the look comes, or arriving while the look asks again.
// No look polls longer than the exchange's own row.
void lateProductInformationTakenAtALaterLook()
{
    enum class Late { Never, WaitingAtLook, DuringLook, LostAskedAgain, ReadFails };
    struct Row {
        const char *name;
        Late late;
        int32_t serialValue;
        int lookResult;
        int lookWrites; // product-information requests the look writes
    };
    const Row rows[] = {
        {"waiting when the look comes", Late::WaitingAtLook, 1, 0, 0},
        {"arriving while the look asks again", Late::DuringLook, 1, 0, 1},
        {"lost, the request asked again is answered", Late::LostAskedAgain, 1, 0, 1},
        {"waiting, serial 0107xxxx: its application information follows", Late::WaitingAtLook, 0x0107ABCD, 0, 0},
        {"never", Late::Never, 1, LinkResult::kNoReply, 1},
        {"the look's read fails", Late::ReadFails, 1, LinkResult::kReadFailed, 0},
    };
    const int settle = int(UnitEngine::kScanOpenSettleMs);
    const int rowMs = UnitEngine::kProductInfoTiming.readAttempts * int(UnitEngine::kProductInfoTiming.pollMs);
    for (const Row &row : rows) {
        currentTest = row.name;
        UnitTransport transport;
        transport.unit.config().appInfoWord = 0x0123;
        transport.unitSilent = row.late == Late::Never;
        transport.lateCommand = CMD_PRODUCT_INFO;
        transport.lateReads = 1000000; // after the identification gave up
        UnitEngine engine(transport);
        engine.linkOpened("unit-1");

        // The identification: its own row and no more.
        CHECK(engine.identify(row.serialValue) == LinkResult::kNoReply);
        CHECK(engine.fwDate == 0);
        CHECK(transport.count('w') == 1);
        CHECK(transport.count('r') == 1 + kIdentificationReads);
        CHECK(transport.sleptMs() == settle + rowMs);
        CHECK(engine.productInfoOwed());
        CHECK(engine.serialValue == 0); // kept until the identification ends

        // Closed and opened again for the next poll's look.
        engine.linkOpened("unit-1");
        switch (row.late) {
        case Late::WaitingAtLook: transport.releaseHeldAfter(0); break;
        case Late::DuringLook: transport.releaseHeldAfter(4); break;
        case Late::LostAskedAgain:
            transport.releaseHeldAfter(-1);
            transport.lateCommand = -1;
            break;
        case Late::ReadFails: transport.failReads = true; break;
        case Late::Never: break;
        }
        transport.calls.clear();
        CHECK(engine.lookAgain() == row.lookResult);
        CHECK(transport.count('w', CMD_PRODUCT_INFO) == row.lookWrites);
        CHECK(transport.count('r') <= 1 + kIdentificationReads);
        const bool dated = row.lookResult == LinkResult::kOk;
        CHECK(engine.fwDate == (dated ? 0x20220712u : 0u));
        CHECK(engine.fwTime == (dated ? 0x13540000u : 0u));
        CHECK(engine.serialValue == (dated ? row.serialValue : 0));
        const bool asksAppInfo = dated && UnitEngine::asksAppInfo(row.serialValue);
        CHECK(transport.count('w', CMD_APP_INFO) == (asksAppInfo ? 1 : 0));
        CHECK(engine.appInfoWord == (asksAppInfo ? 0x0123 : 0));
        // The look polls no longer than the exchange's row (not at all when
        // the reply waited); it pauses after the reply only before the
        // application information.
        const int pollMs = transport.sleptMs()
            - (asksAppInfo ? int(UnitEngine::kScanAfterProductInfoMs + UnitEngine::kAppInfoTiming.pollMs) : 0);
        CHECK(pollMs >= 0 && pollMs <= rowMs);
        CHECK(pollMs == (row.late == Late::Never ? rowMs : row.lookWrites == 0 ? 0 : pollMs));
        CHECK(engine.productInfoOwed() == (row.lookResult == LinkResult::kNoReply));
        if (dated) {
            // Whatever the unit still owes is passed over by the next exchange.
            transport.releaseHeldAfter(0);
            CHECK(engine.loadStart() == LinkResult::kOk);
            CHECK(transport.pending.empty());
        }
    }

    // A unit that never answers is looked at a bounded number of times, each
    // look one exchange's row; then it is left without its date.
    currentTest = "never, every look";
    UnitTransport silent;
    silent.unitSilent = true;
    UnitEngine engine(silent);
    engine.linkOpened("unit-1");
    CHECK(engine.identify(1) == LinkResult::kNoReply);
    int looks = 0;
    while (engine.productInfoOwed() && looks <= UnitEngine::kLateProductInfoLooks) {
        engine.linkOpened("unit-1");
        silent.calls.clear();
        CHECK(engine.lookAgain() == LinkResult::kNoReply);
        CHECK(silent.count('w') == 1);
        CHECK(silent.count('r') == 1 + kIdentificationReads);
        CHECK(silent.sleptMs() == rowMs);
        ++looks;
    }
    CHECK(looks == UnitEngine::kLateProductInfoLooks);
    silent.calls.clear();
    CHECK(engine.lookAgain() == LinkResult::kNoReply);
    CHECK(silent.calls.empty()); // nothing owed: no traffic

    // Another unit owes nothing; neither does an identification in time.
    currentTest = "another unit opened";
    UnitTransport other;
    other.unitSilent = true;
    UnitEngine otherEngine(other);
    otherEngine.linkOpened("unit-1");
    CHECK(otherEngine.identify(1) == LinkResult::kNoReply);
    otherEngine.linkOpened("unit-2");
    CHECK(!otherEngine.productInfoOwed());
    currentTest = "identified in time";
    UnitTransport inTime;
    UnitEngine inTimeEngine(inTime);
    CHECK(inTimeEngine.identify(1) == LinkResult::kOk);
    CHECK(!inTimeEngine.productInfoOwed());
}

void waitingReportsAreDiscardedWithinBounds()
{
    currentTest = "a unit that never stops sending";
    UnitTransport endless;
    for (int i = 0; i < 3 * UnitEngine::kMaxDiscardedReports; ++i)
        endless.addStale(CMD_LOAD_DATA);
    UnitEngine engine(endless);
    CHECK(engine.loadStart() == LinkResult::kOk);
    CHECK(endless.readsBeforeFirstWrite() == UnitEngine::kMaxDiscardedReports);
    CHECK(endless.count('w', CMD_LOAD_START) == 1);

    currentTest = "a read fails while discarding";
    UnitTransport failing;
    failing.failReads = true;
    UnitEngine failed(failing);
    CHECK(failed.readProductInfo() == LinkResult::kReadFailed);
    CHECK(failing.count('w') == 0); // nothing asked after the failed read
    CHECK(failing.count('r') == 1);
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

    // The first entry of the unit's product wins, whatever its age; letter
    // case counts, and an untagged entry has an empty name.
    const auto choose = [&](const std::string &product, uint32_t date, uint32_t time) {
        return ImageChoice::choose(catalogue.entries().data(), int(catalogue.entries().size()), product, date, time);
    };
    const auto found = choose("RX330B-2018", 0x20230101u, 0);
    CHECK(found.entry && found.entry->fileName == "a.dfu" && found.displayText == "RX330B-2018  old");
    CHECK(found.verdict == ImageChoice::Verdict::Older);
    CHECK(choose("rx330b-2018", 0, 0).entry == nullptr);
    const auto plain = choose("RX330A-2018", 0, 0);
    CHECK(plain.entry && plain.entry->tagged && plain.entry->bytes == small);
    const auto none = choose("", 0, 0);
    CHECK(none.entry && !none.entry->tagged && none.entry->productName.empty() && none.displayText.empty());
    const auto other = choose("RX330C-2018", 0, 0);
    CHECK(!other.entry && other.verdict == ImageChoice::Verdict::NoImage && other.displayText.empty());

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

// The verdict of an image of the unit's product, one row per case: the
// unit's date and time against the image's range start and end.
void verdictsFollowTheStamps()
{
    using ImageChoice::Verdict;
    const struct {
        const char *row;
        uint32_t unitDate, unitTime, imageStart, imageEnd;
        Verdict verdict;
        const char *age;
        bool offered;
    } rows[] = {
        {"later date", 0x20220711u, 0x13540000u, 0x20220712u, 0x00000000u, Verdict::Newer, "newer", true},
        {"same date, later time", 0x20220712u, 0x13530000u, 0x20220712u, 0x13540000u, Verdict::Newer, "newer", true},
        {"equal stamps", 0x20220712u, 0x13540000u, 0x20220712u, 0x13540000u, Verdict::UpToDate, "same", true},
        {"earlier time", 0x20220712u, 0x13550000u, 0x20220712u, 0x13540000u, Verdict::Older, "older", false},
        {"earlier date, later time", 0x20220713u, 0x00000000u, 0x20220712u, 0x23590000u, Verdict::Older, "older", false},
        {"unit without a stamp", 0, 0, 0x20220712u, 0x13540000u, Verdict::Newer, "newer", true},
        {"neither has a stamp", 0, 0, 0, 0, Verdict::Same, "same", true},
        {"only the unit's time", 0, 0x13540000u, 0, 0x13540000u, Verdict::UpToDate, "same", true},
    };
    for (const auto &row : rows) {
        currentTest = row.row;
        const Verdict verdict = ImageChoice::verdictFor(row.unitDate, row.unitTime, row.imageStart, row.imageEnd);
        CHECK(verdict == row.verdict);
        CHECK(std::string(ImageChoice::ageText(verdict)) == row.age);
        CHECK(ImageChoice::offered(verdict) == row.offered);
    }
    currentTest = "no image";
    CHECK(!ImageChoice::offered(Verdict::NoImage) && std::string(ImageChoice::ageText(Verdict::NoImage)).empty());
}

// What each report text stands for, as a front-end that follows a transfer
// reads it: the kind and, for a final report, the result code.
void reportsDecodeToKindAndCode()
{
    using TransferReport::Kind;
    const struct {
        const char *text;
        int value;
        Kind kind;
        int code;
    } rows[] = {
        {TransferReport::kStart, 0, Kind::Start, 0},
        {TransferReport::kLoading, 40, Kind::Loading, 40},
        {TransferReport::kOk, 0, Kind::Ok, LinkResult::kOk},
        {TransferReport::kReadFailed, LinkResult::kReadFailed, Kind::Failure, LinkResult::kReadFailed},
        {TransferReport::kUpdateFailed, LinkResult::kRefused, Kind::Failure, LinkResult::kRefused},
        {TransferReport::kNoHandle, 0, Kind::Failure, LinkResult::kWriteFailed},
        {"some other text", 0, Kind::Failure, LinkResult::kWriteFailed},
    };
    for (const auto &row : rows) {
        currentTest = row.text;
        CHECK(TransferReport::kindOf(row.text) == row.kind);
        if (row.kind == Kind::Ok || row.kind == Kind::Failure)
            CHECK(TransferReport::resultCodeOf(row.text, row.value) == row.code);
    }
}

} // namespace

int main()
{
    run("transfersImageThroughTransport", transfersImageThroughTransport);
    run("silentUnitWaitsItsNominalTime", silentUnitWaitsItsNominalTime);
    run("identifiesWithOrWithoutSerial", identifiesWithOrWithoutSerial);
    run("lateReplyNeverShiftsTransfer", lateReplyNeverShiftsTransfer);
    run("onlyOwedRepliesArePassedOver", onlyOwedRepliesArePassedOver);
    run("lateProductInformationTakenAtALaterLook", lateProductInformationTakenAtALaterLook);
    run("waitingReportsAreDiscardedWithinBounds", waitingReportsAreDiscardedWithinBounds);
    run("catalogueOrdersChecksAndFinds", catalogueOrdersChecksAndFinds);
    run("verdictsFollowTheStamps", verdictsFollowTheStamps);
    run("reportsDecodeToKindAndCode", reportsDecodeToKindAndCode);
    std::printf("%s: %d failed checks\n", failures == 0 ? "PASS" : "FAIL", failures);
    return failures == 0 ? 0 : 1;
}
