// Fuzz target: a hostile unit. The device link identifies the unit and sends
// it an image while every answer of the HID library (enumeration, opens,
// writes, reads, reply timing, lengths and contents) comes from the fuzzer.
//
// What must hold, whatever the unit does:
//   - no memory error, no undefined behaviour, no handle used after close or
//     closed twice, no request with a wrong CRC or a malformed report;
//   - discovery counts only maker units, keeps devicePath terminated and
//     taken from an enumerated path short enough to fit, opens each unit by
//     its own path and closes every handle it opened;
//   - a transfer reports "start", one "loading" per acknowledged block with
//     the agreed percent, then exactly one final status whose text and code
//     match, and reports "ok" only when every block was acknowledged and the
//     unit's end check accepted the image.
#include "device/usbhid.h"
#include "firmware/firmwareimage.h"
#include "hostilebus.h"
#include "reference.h"
#include "testimages.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using Emission = std::pair<QString, int>;

void checkScan(UsbHid &link, bool wasReady)
{
    HostileBus::State &s = HostileBus::state();
    s.initFailed = false;
    const int count = link.hidScan(0x0250, 0x0250);
    if (s.initFailed && !wasReady)
        FUZZ_REQUIRE(count == -1, "scan with the library down returned %d", count);
    FUZZ_REQUIRE(count >= -1 && count <= UsbHid::kMaxUnitsPerScan, "count %d", count);
    const int makers = int(std::count(s.lastEnumeratedMaker.begin(), s.lastEnumeratedMaker.end(), true));
    FUZZ_REQUIRE(count <= makers, "count %d with %d maker units enumerated", count, makers);
    // A scan closes every unit it opened, but for the one still owed its
    // product information, which stays open for the later looks.
    const size_t held = link.productInfoOwed() ? 1 : 0;
    FUZZ_REQUIRE(s.openHandles.size() <= held, "scan left %zu handles open (%zu owed its date)",
                 s.openHandles.size(), held);
    FUZZ_REQUIRE(s.opensWithoutPath == 0, "scan opened a unit without its path");
    for (const std::string &opened : s.openedPaths) {
        bool own = false;
        for (size_t i = 0; i < s.lastEnumeratedPaths.size(); ++i)
            own = own || (s.lastEnumeratedMaker[i] && s.lastEnumeratedPaths[i] == opened);
        FUZZ_REQUIRE(own, "scan opened \"%.40s\", which is no maker unit's path", opened.c_str());
    }
    const size_t pathLength = strnlen(link.devicePath, UsbHid::kDevicePathSize);
    FUZZ_REQUIRE(pathLength < size_t(UsbHid::kDevicePathSize), "devicePath not terminated");
    if (pathLength > 0) {
        const std::string remembered(link.devicePath, pathLength);
        const bool enumerated = std::find(s.lastEnumeratedPaths.begin(), s.lastEnumeratedPaths.end(), remembered)
            != s.lastEnumeratedPaths.end();
        FUZZ_REQUIRE(enumerated, "devicePath \"%.40s\" was never enumerated", remembered.c_str());
        FUZZ_REQUIRE(count > 0, "a unit is remembered but none was counted");
    }
    if (count <= 0)
        FUZZ_REQUIRE(pathLength == 0, "no unit counted but a path is remembered");
    FUZZ_REQUIRE((link.fwDate == 0 && link.fwTime == 0) || UsbHid::bcdDateTimeCheck(link.fwTime, link.fwDate) == 0,
                 "implausible firmware date-time %08x %08x kept", link.fwDate, link.fwTime);
    FUZZ_REQUIRE(!link.deviceProductName.contains(QLatin1Char('z')), "a lower-case z left in the product name");
}

// The presence check against a fresh enumeration: it only looks, and forgets
// the unit when its path is not there.
void checkPresence(UsbHid &link)
{
    HostileBus::State &s = HostileBus::state();
    // The three counters are added up so that an open of whatever kind, with or without a path,
    // shows as a change.
    const int opensBefore = s.opens + s.opensWithoutPath + int(s.openedPaths.size());
    // Copied before the call, because the call is handed devicePath itself and clears it when the
    // unit has gone.
    const std::string remembered(link.devicePath, strnlen(link.devicePath, UsbHid::kDevicePathSize));
    const int count = link.hidCheckPresent(0x0250, 0x0250, link.devicePath);
    FUZZ_REQUIRE(s.opens + s.opensWithoutPath + int(s.openedPaths.size()) == opensBefore,
                 "the presence check opened a unit");
    FUZZ_REQUIRE(count >= -1 && count <= int(s.lastEnumeratedPaths.size()), "presence count %d", count);
    // Each maker entry with the remembered path counts, so two entries sharing it make 2. The size
    // test leaves out a path that fills the whole field without a terminator.
    int expected = 0;
    for (size_t i = 0; i < s.lastEnumeratedPaths.size(); ++i)
        expected += s.lastEnumeratedMaker[i] && s.lastEnumeratedPaths[i] == remembered
            && remembered.size() < size_t(UsbHid::kDevicePathSize);
    // A negative count means the check could not be made; then neither the number nor the
    // forgetting is tested.
    if (count >= 0)
        FUZZ_REQUIRE(count == expected, "presence count %d, %d entries carry the remembered path", count, expected);
    if (count == 0)
        FUZZ_REQUIRE(link.devicePath[0] == 0 && link.serialValue == 0 && link.appInfoWord == 0,
                     "a unit that has gone is still remembered");
}

QByteArray buildImage(FuzzedDataProvider &input)
{
    const int payloadSize = input.ConsumeIntegralInRange<int>(1, 4 * 1024);
    const QByteArray payload = TestSupport::patternPayload(payloadSize);
    ImageHeader::Fields fields;
    fields.productName = "RX330A--2018";
    if (input.ConsumeBool()) {
        fields.longForm = false;
        fields.versionText = "0109";
        if (input.ConsumeBool()) {
            fields.rangeStart = "20220712";
            fields.rangeEnd = "13540000";
        }
    } else {
        fields.longForm = true;
        fields.stamp = "202207121354";
        fields.label = "V109";
    }
    QString error;
    const QByteArray image = FirmwareImage::encodeImage(fields, payload, &error);
    FUZZ_REQUIRE(!image.isEmpty(), "image not built: %s", qPrintable(error));
    return image;
}

// Everything but the two progress texts counts as final, so an unknown text is also counted and
// ends up in the branch of checkTransfer that rejects it.
bool isFinal(const QString &text)
{
    return text != QLatin1String(TransferReport::kStart) && text != QLatin1String(TransferReport::kLoading);
}

// Sends one image and holds the link's reports against the bus's record of the same transfer. With
// openUnit false no open is tried, and the link must report the lack of a handle.
void checkTransfer(UsbHid &link, FuzzedDataProvider &input, bool openUnit)
{
    HostileBus::State &s = HostileBus::state();
    const QByteArray image = buildImage(input);
    FUZZ_REQUIRE(link.loadImageRecord(TestSupport::bytesOf(image), int32_t(image.size())) == 0,
                 "a good image was refused");
    // Kept in locals because the link sets both to zero when it closes after a transport failure;
    // dividing by link.blockCount below would then be a division by zero.
    const uint32_t blockCount = link.blockCount;
    const uint32_t imageLength = link.imageLength;

    if (openUnit) {
        // Two opens in a row test that the second one lets go of the first handle.
        const int opens = input.ConsumeIntegralInRange<int>(1, 2);
        for (int i = 0; i < opens; ++i) {
            link.hidOpenPath("hostile:0");
            // Opening again releases the old handle by itself and keeps the image.
            FUZZ_REQUIRE(s.openHandles.size() <= 1, "%zu handles open after open %d", s.openHandles.size(), i + 1);
            FUZZ_REQUIRE(link.imageLength == imageLength, "an open discarded the loaded image");
        }
    }
    // Asked of the link and not taken from openUnit, since the bus may have refused the open.
    const bool handleOpen = link.hidHandle != nullptr;
    // Only the record of this transfer is started afresh. The write counter runs on, hence the
    // value kept on the next line.
    s.transfer = HostileBus::TransferRecord();
    const int writesBefore = s.writes;

    std::vector<Emission> emissions;
    // The lambda has no receiver object, so it runs directly inside each emit and the list is
    // complete when hidLoadSlot returns.
    const QMetaObject::Connection connection = QObject::connect(
        &link, &UsbHid::hidLoadEndSignal,
        [&emissions](const QString &text, int percent) { emissions.emplace_back(text, percent); });
    link.hidLoadSlot(QLatin1String(TransferReport::kStart));
    // The link outlives this call and the lambda refers to the local list, so a connection left in
    // place would write to a dead vector on the next input.
    QObject::disconnect(connection);

    FUZZ_REQUIRE(!emissions.empty(), "the transfer reported nothing");
    if (!handleOpen) {
        FUZZ_REQUIRE(emissions.size() == 1 && emissions[0] == Emission(QLatin1String(TransferReport::kNoHandle), 0),
                     "no handle: %zu reports, first \"%s\"", emissions.size(), qPrintable(emissions[0].first));
        FUZZ_REQUIRE(s.writes == writesBefore, "no handle, yet something was written");
        return;
    }
    FUZZ_REQUIRE(emissions.front() == Emission(QLatin1String(TransferReport::kStart), 0), "first report \"%s\"",
                 qPrintable(emissions.front().first));
    // One final report, and that one last, means nothing may follow the verdict.
    size_t finals = 0;
    for (const Emission &emission : emissions)
        finals += isFinal(emission.first) ? 1 : 0;
    FUZZ_REQUIRE(finals == 1, "%zu final reports", finals);
    FUZZ_REQUIRE(isFinal(emissions.back().first), "the last report \"%s\" is not final",
                 qPrintable(emissions.back().first));

    uint32_t loadings = 0;
    // Skips the "start" at the front and the final report at the back. Writing i + 1 on the left
    // avoids an unsigned wrap that size() - 1 would give on an empty list.
    for (size_t i = 1; i + 1 < emissions.size(); ++i) {
        FUZZ_REQUIRE(emissions[i].first == QLatin1String(TransferReport::kLoading), "report %zu is \"%s\"", i,
                     qPrintable(emissions[i].first));
        // The percentage includes the block just acknowledged and is rounded down: three blocks
        // report 33, 66 and 100.
        const int expected = int(100u * (loadings + 1) / blockCount);
        FUZZ_REQUIRE(emissions[i].second == expected, "block %u reported %d%%, not %d%%", loadings,
                     emissions[i].second, expected);
        ++loadings;
    }
    FUZZ_REQUIRE(loadings <= blockCount, "%u loading reports for %u blocks", loadings, blockCount);
    const HostileBus::TransferRecord &t = s.transfer;
    // Must come before the loop below, which indexes the bus's blocks by the number of reports.
    FUZZ_REQUIRE(loadings <= t.blocks.size(), "%u blocks reported, %zu started", loadings, t.blocks.size());
    for (uint32_t b = 0; b < loadings; ++b) {
        FUZZ_REQUIRE(t.blocks[b].acknowledged, "block %u reported without an acknowledgement", b);
        FUZZ_REQUIRE(t.blocks[b].ackCrcValid,
                     "block %u reported although its acknowledgement had a wrong CRC", b);
    }

    const Emission &final = emissions.back();
    const QString &text = final.first;
    const int code = final.second;
    // Each final text goes with its own code or codes, and a claimed success or transport failure
    // must also be backed by what the bus recorded.
    if (text == QLatin1String(TransferReport::kOk)) {
        FUZZ_REQUIRE(code == LinkResult::kOk, "ok with %d", code);
        FUZZ_REQUIRE(loadings == blockCount, "ok after %u of %u blocks", loadings, blockCount);
        FUZZ_REQUIRE(t.endRequests == 1 && t.endAnswered && t.endAccepts,
                     "ok although the end check was not accepted (requests %d, answered %d, accepted %d)",
                     t.endRequests, int(t.endAnswered), int(t.endAccepts));
    } else if (text == QLatin1String(TransferReport::kWriteFailed)) {
        FUZZ_REQUIRE(code == LinkResult::kWriteFailed && s.failedWrites > 0, "write failure %d after %d failed writes",
                     code, s.failedWrites);
    } else if (text == QLatin1String(TransferReport::kReadFailed)) {
        FUZZ_REQUIRE(code == LinkResult::kReadFailed && s.failedReads > 0, "read failure %d after %d failed reads", code,
                     s.failedReads);
    } else if (text == QLatin1String(TransferReport::kNoAck)) {
        FUZZ_REQUIRE(code == LinkResult::kNoReply, "no ack with %d", code);
    } else if (text == QLatin1String(TransferReport::kUpdateFailed)) {
        FUZZ_REQUIRE(code == LinkResult::kBadCrc || code == LinkResult::kRefused, "firmware updat fail with %d", code);
    } else {
        FUZZ_REQUIRE(false, "unknown final report \"%s\" %d", qPrintable(text), code);
    }
    // After a failed write or read the link must have closed itself: its handle is null, the bus
    // no longer lists that handle as open, and the image is dropped. The other endings are not
    // held to this; their handle is closed at the end of the input.
    if (code == LinkResult::kWriteFailed || code == LinkResult::kReadFailed) {
        FUZZ_REQUIRE(link.hidHandle == nullptr, "handle kept after a transport failure");
        FUZZ_REQUIRE(s.openHandles.count(s.lastFailedHandle) == 0, "failed handle left open");
        FUZZ_REQUIRE(link.imageLength == 0 && link.blockCount == 0, "image kept after close");
    }
}

// One device link for the whole run: a fresh one per input would spend most
// of the time faulting in its 2 MiB of image storage. Each input starts it
// over as a new one would be: library not initialised, nothing identified.
UsbHid &sharedLink()
{
    // Never deleted, so no destructor runs at exit. The static pointer keeps the object reachable,
    // and LeakSanitizer does not report reachable memory.
    static UsbHid *link = new UsbHid;
    return *link;
}

// Leaves the handle and the image alone, as every input ends with hidClose and checkTransfer loads
// its own image first. A new field that a scan fills in belongs here too; otherwise it carries
// over, and a failure might not repeat when its input is run alone.
void startOver(UsbHid &link)
{
    link.hidReady = false;
    std::memset(link.devicePath, 0, sizeof link.devicePath);
    link.deviceProductName.clear();
    link.serialText.clear();
    link.serialValue = 0;
    link.fwDate = 0;
    link.fwTime = 0;
    link.appInfoWord = 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The choices made here and the bus's answers draw on this one provider, so adding or
    // reordering a draw changes what saved inputs mean.
    FuzzedDataProvider input(data, size);
    // Must precede the first call into the link. The bus is given a pointer to a local, so it
    // needs a new one for every input.
    HostileBus::begin(&input);
    UsbHid &link = sharedLink();
    startOver(link);
    enum Mode { ScanThenTransfer, TransferOnly, ScanOnly, TransferWithoutOpen, ModeCount };
    const int mode = input.ConsumeIntegralInRange<int>(0, ModeCount - 1);
    // A failed initialisation does not end the input: the scan modes go on and test how the scan
    // deals with it.
    const bool ready = link.hidInit() == 0;
    if (mode == ScanThenTransfer || mode == ScanOnly) {
        checkScan(link, ready);
        if (mode == ScanOnly)
            checkPresence(link);
    }
    // A transfer that opens the unit needs the library up, while the one without an open runs
    // either way. ScanThenTransfer with a failed initialisation therefore stops after its scan.
    if (mode != ScanOnly && (ready || mode == TransferWithoutOpen))
        checkTransfer(link, input, mode != TransferWithoutOpen);
    // Called in every mode, even when a transport failure has already closed the handle, so
    // closing again must do no harm.
    link.hidClose();
    FUZZ_REQUIRE(HostileBus::state().openHandles.empty(), "%zu handles open after hidClose",
                 HostileBus::state().openHandles.size());
    return 0;
}
