#pragma once
#include "engine/hidpacket.h"
#include "engine/hidtransport.h"
#include "engine/linkresult.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The protocol of one unit, without a toolkit and without a HID library:
// the exchanges, the identification, the image record and the transfer.
// It talks to the unit through a HidTransport and reports a transfer's
// progress through a plain callback. The desktop's DeviceLink (under the
// window's UsbHid and rx330ctl's jobs) and the web page are adapters over
// it and repeat none of its rules.
//
// Not thread-safe: one thread drives it; only the stop request may come from
// another thread.
class UnitEngine
{
public:
    static constexpr int kImageCapacity = 0x200000;
    static constexpr int kVersionTextSize = 32; // 31 characters and a NUL

    // Reply polling of one exchange: up to `readAttempts` reads, each paired
    // with a sleep of `pollMs` (before the read when `sleepBeforeRead`, else
    // after it); `settleMs` is slept once between the last request and the
    // first read.
    struct ExchangeTiming {
        int readAttempts;
        unsigned long pollMs;
        bool sleepBeforeRead;
        unsigned long settleMs;
    };
    static const ExchangeTiming kProductInfoTiming;
    static const ExchangeTiming kAppInfoTiming;
    static const ExchangeTiming kLoadStartTiming;
    static const ExchangeTiming kLoadDataTiming;
    static const ExchangeTiming kLoadEndTiming;
    // An identification whose product information got no reply within its
    // polling is looked at again this many times, once a poll of the
    // front-end (the window polls every 200 ms; a front-end that does not
    // poll waits kLookAgainIntervalMs between looks): a unit that answers it
    // late (the first reply through Wine's HID layer came 343-729 ms late)
    // still shows its date, and no exchange is longer than its own polling.
    static constexpr int kLateProductInfoLooks = 5;
    static constexpr unsigned long kLookAgainIntervalMs = 200;

    // Pauses of the identification around the product information.
    static constexpr unsigned long kScanOpenSettleMs = 20;
    static constexpr unsigned long kScanAfterProductInfoMs = 50;
    // Before its start request a transfer waits ten full-speed frames: a
    // reply that the unit held for an earlier opening arrives by then and is
    // discarded with the other waiting reports.
    static constexpr unsigned long kTransferSettleMs = 10;
    // At most this many waiting reports are discarded before one request
    // (hidraw keeps 64 per opening); a unit that never stops sending cannot
    // hold the link forever.
    static constexpr int kMaxDiscardedReports = 64;
    // At most this many requests are remembered as still owed a reply; the
    // oldest is forgotten first (a unit that leaves that many unanswered
    // answers none of them).
    static constexpr int kMaxOwedReplies = 64;

    // A transfer's reports: text (TransferReport::kLoading, kOk, a failure
    // text) and value (percent for "loading", the result code of a failure,
    // 0 for "ok"). Called on the engine's thread, in order.
    using ReportCallback = std::function<void(const char *text, int value)>;

    // The transport must outlive the engine.
    explicit UnitEngine(HidTransport &transport);
    ~UnitEngine();
    UnitEngine(const UnitEngine &) = delete;
    UnitEngine &operator=(const UnitEngine &) = delete;

    // The timeout passed to each HidTransport::readReport: 0 (the default)
    // polls, as the desktop does; the polling waits stay the same either way.
    void setReadTimeoutMs(int timeoutMs) { readTimeoutMs = timeoutMs; }

    // --- openings -------------------------------------------------------------

    // The adapter calls this after each opening of a handle; `unitPath`
    // names the unit (empty when unknown). The requests still owed a reply
    // (see exchange) stay owed over a close and a new opening of the same
    // unit: a reply that fell due while no handle was open waits in the
    // unit's endpoint for the next one. Those it had already handed to the
    // closed handle are lost with it, which shows once the new opening gets
    // a reply to a later request. Another unit, or one not named, owes
    // nothing.
    void linkOpened(const std::string &unitPath);

    // --- exchanges: LinkResult::kOk or a negative LinkResult code ----------

    // Discards every input report already waiting (reads that do not wait,
    // until none is left): none of them answers a request not yet written.
    // One that answers a request still owed settles it. kOk, or kReadFailed
    // when a read failed.
    int discardWaitingReports();

    // Discards the waiting reports, writes the `requestCount` 64-byte packets
    // at `requests` (each passes through hidPacket, which keeps the last),
    // then polls for one reply into `reply` (64 bytes) as `timing` says.
    // The request is owed a reply from its write until one comes. The unit
    // answers in order and echoes each request's command in byte 0 of its
    // reply, so while this exchange polls, a reply with a right CRC whose
    // byte 0 is the command of an earlier request still owed is that
    // request's late reply: it is passed over (without using one of the
    // attempts) and settles that request and those before it. Any other
    // reply is this request's own, whatever its byte 0, and settles every
    // request owed; a reply that answers an earlier request with this same
    // command is taken too (it says what this request asks), and this
    // request stays owed. kOk when a reply arrived (its content is the
    // caller's to judge), else kWriteFailed, kReadFailed (the link is lost:
    // nothing stays owed) or kNoReply (the request stays owed).
    int exchange(const unsigned char *requests, int requestCount, const ExchangeTiming &timing,
                 unsigned char *reply);

    int readProductInfo(); // fills fwDate and fwTime (0 when implausible)
    int readAppInfo();     // fills appInfoWord
    int loadStart();       // the transfer's geometry and range from the image record
    int loadData(const unsigned char *block, int blockIndex); // one 1024-byte block
    int loadEnd();         // end and application check: kRefused when the unit says no

    // --- identification ----------------------------------------------------

    // Identifies the opened unit: waits kScanOpenSettleMs, reads its product
    // information and, when that succeeded, keeps `serialValue`, waits
    // kScanAfterProductInfoMs and reads its application information if
    // asksAppInfo(serialValue). Pass 0 when the serial number is unknown (a
    // browser does not expose it). Returns the product information's result.
    // kNoReply leaves the product information owed: see lookAgain.
    int identify(int32_t serialValue);

    // True while the identification of this unit got no product information
    // yet, its request is still owed a reply and looks are left.
    bool productInfoOwed() const;
    // One later look for that product information (the same unit opened
    // again, or still open): a reply to it already waiting is taken, else
    // the request is asked again as readProductInfo asks it, and a reply to
    // either that comes within the exchange's polling is taken. The
    // identification then ends as identify ends it (serial value, and for
    // 0107xxxx serials the pause and the application information). kOk when it came; kNoReply when it did not
    // (one look fewer is left) or nothing is owed (no traffic); a failure
    // code of the exchange ends the looks.
    int lookAgain();

    // Units whose serial reads as 0107xxxx are asked for their application information.
    static bool asksAppInfo(int32_t serialValue);
    // 0 when the BCD date-time (date in the upper half) is plausible, else -1.
    static int bcdDateTimeCheck(uint32_t timeHalf, uint32_t dateHalf);
    // The unit's product name from its USB product string (UTF-8): every 'z'
    // is written 'Z'.
    static std::string unitProductName(std::string usbProductString);

    // --- image record ------------------------------------------------------

    // Fills the record from a whole image file (header and payload): 0, or
    // kNoImage when the image is not supported (wrong version tag, or a
    // size outside header + 1 byte .. header + 2 MiB); the record is then
    // unchanged.
    int loadImageRecord(const unsigned char *bytes, int32_t size);
    // Empties the image storage and the geometry (not the header values).
    void clearImageStorage();
    // The record's line for the user: product name and label, as the
    // window's firmware line shows it (bytes as the header holds them).
    std::string imageDisplayText() const;
    // "  " after a product name followed by a label, " " before a bare version text.
    static const char *displaySeparator(bool hasLabel) { return hasLabel ? "  " : " "; }

    // --- transfer ------------------------------------------------------------

    // Sends the loaded image: a settle of kTransferSettleMs, start, each
    // block (reporting "loading" with the percent after each), end check,
    // then "ok". Exactly one final
    // report: "ok" or a failure text. Without an image it reports
    // "firmware updat fail" with kNoImage and sends nothing. Returns 0 or the
    // failure's result code.
    int transfer(const ReportCallback &report);

    // The transfer as a front-end's "start" command runs it: without an open
    // link it reports "hidHandle is NULL" (value 0), sends nothing and
    // returns kWriteFailed; otherwise it reports "start" (value 0), then runs
    // transfer().
    int startTransfer(bool linkOpen, const ReportCallback &report);

    // Asks a running or coming transfer to stop before its next block: the
    // block being sent is finished and acknowledged first, and the transfer
    // ends with TransferReport::kStopped. Callable from any thread; the
    // request stays until clearStopRequest.
    void requestStop() { stopRequest.store(true); }
    void clearStopRequest() { stopRequest.store(false); }
    bool stopRequested() const { return stopRequest.load(); }

    // --- the record (read by the adapters; DeviceLink exposes these fields) ----
    unsigned char hidPacket[HidPacket::kPacketSize];
    // Identification.
    uint32_t fwTime = 0;
    uint32_t fwDate = 0;
    uint16_t appInfoWord = 0;
    int32_t serialValue = 0;
    // Image header values.
    char imageVersionText[kVersionTextSize];
    uint32_t imageRangeStart = 0;
    uint32_t imageRangeEnd = 0;
    uint16_t imageVersion = 0;
    std::string imageProductName; // bytes of the header's product name
    std::string imageLabel;       // the version label, or the version text when there is none
    bool imageHasLabel = false;
    // Image storage (kImageCapacity bytes, owned) and transfer geometry.
    unsigned char *imageData;
    uint16_t packetCount = 0;
    uint32_t imageLength = 0;
    uint16_t blockSize = 0;
    uint16_t blockCount = 0;
    uint16_t packetsPerBlock = 0;

private:
    // Polls for the reply to the request owed last, as exchange does after its writes.
    int awaitReply(const ExchangeTiming &timing, uint8_t command, unsigned char *reply);
    // Settles the owed requests that `reply` answers. With `ownRequest`
    // (a reply read while an exchange polls) the request owed last is the
    // exchange's own; true when `reply` is the late reply to an earlier one
    // with another command than `command`, to be passed over. Without it (a
    // waiting report) only a reply to an owed request settles anything.
    bool settleOwed(const unsigned char *reply, uint8_t command, bool ownRequest);
    // Takes the first waiting report that answers an owed request with
    // `command` into `reply` (kOk), settling those before it; the reports
    // before it are discarded as discardWaitingReports does. kNoReply when
    // none is waiting, kReadFailed when a read failed.
    int takeWaitingReply(uint8_t command, unsigned char *reply);
    // The product-information request and its polling; `waitingRead` when
    // the waiting reports have just been read (takeWaitingReply).
    int productInfoExchange(unsigned char *reply, bool waitingRead);
    // The exchange after its discard: writes the requests and polls.
    int writeAndAwait(const unsigned char *requests, int requestCount, const ExchangeTiming &timing,
                      unsigned char *reply);
    int decodeProductInfo(const unsigned char *reply);
    // The identification's end once its product information came: the
    // serial value, the pause (always, or only before the application
    // information) and the application information for 0107xxxx serials.
    void finishIdentification(bool pauseAlways);

    HidTransport &transport;
    int readTimeoutMs = 0;
    // The commands of the requests written whose reply has not come, oldest
    // first; at most kMaxOwedReplies, so a vector serves (and keeps the
    // WebAssembly build free of a deque's code).
    std::vector<uint8_t> owedCommands;
    std::string openedUnitPath;
    // The identification waiting for its product information: the serial
    // value it was given, and how many looks are left (0: none waits).
    int32_t identifyingSerialValue = 0;
    int lateLooksLeft = 0;
    // Bytes of imageData that may be non-zero; the rest is known to be zero,
    // so clearing the storage touches only what a load wrote.
    uint32_t imageDataWritten = 0;
    std::atomic<bool> stopRequest {false};
};
