#include "engine/unitengine.h"

#include "engine/crc.h"
#include "engine/imageheader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

using namespace HidPacket;

// Reply polling of each exchange.
const UnitEngine::ExchangeTiming UnitEngine::kProductInfoTiming = {10, 2, false, 0};
const UnitEngine::ExchangeTiming UnitEngine::kAppInfoTiming = {400, 10, false, 0};
const UnitEngine::ExchangeTiming UnitEngine::kLoadStartTiming = {100, 10, false, 1};
const UnitEngine::ExchangeTiming UnitEngine::kLoadDataTiming = {500, 2, true, 0};
const UnitEngine::ExchangeTiming UnitEngine::kLoadEndTiming = {40, 10, false, 0};

namespace {

constexpr uint16_t kAppInfoSerialPrefix = 0x0107; // upper 16 bits of serials that get the 0x09 query

} // namespace

UnitEngine::UnitEngine(HidTransport &link)
    : hidPacket {}
    , imageVersionText {}
    // Zeroed pages from the system: the 2 MiB cost nothing until a load writes them.
    , imageData(static_cast<unsigned char *>(std::calloc(kImageCapacity, 1)))
    , transport(link)
{
}

UnitEngine::~UnitEngine()
{
    std::free(imageData);
}

// --- openings ------------------------------------------------------------------

void UnitEngine::linkOpened(const std::string &unitPath)
{
    if (unitPath.empty() || unitPath != openedUnitPath)
        owedCommands.clear();
    openedUnitPath = unitPath;
}

// --- exchanges ---------------------------------------------------------------

int UnitEngine::discardWaitingReports()
{
    return takeWaitingReply(0, nullptr) == LinkResult::kReadFailed ? LinkResult::kReadFailed : LinkResult::kOk;
}

int UnitEngine::takeWaitingReply(uint8_t command, unsigned char *reply)
{
    unsigned char stale[kPacketSize];
    for (int count = 0; count < kMaxDiscardedReports; ++count) {
        const int result = transport.readReport(stale, kPacketSize, 0);
        if (result < 0) {
            owedCommands.clear(); // the link is lost, and what its unit held with it
            return LinkResult::kReadFailed;
        }
        if (result == 0)
            break;
        const bool answersOwed = reply && stale[kCommandOffset] == command && crcCheck(stale, kPacketSize)
            && std::find(owedCommands.begin(), owedCommands.end(), command) != owedCommands.end();
        settleOwed(stale, 0, false);
        if (answersOwed) {
            std::memcpy(reply, stale, kPacketSize);
            return LinkResult::kOk;
        }
    }
    return LinkResult::kNoReply;
}

bool UnitEngine::settleOwed(const unsigned char *reply, uint8_t command, bool ownRequest)
{
    const size_t earlier = owedCommands.size() - (ownRequest && !owedCommands.empty() ? 1 : 0);
    const uint8_t echoed = reply[kCommandOffset];
    if (earlier > 0 && crcCheck(reply, kPacketSize)) {
        for (size_t index = 0; index < earlier; ++index) {
            if (owedCommands[index] != echoed)
                continue;
            // In order: the requests before the one answered never will be.
            owedCommands.erase(owedCommands.begin(), owedCommands.begin() + std::ptrdiff_t(index + 1));
            return echoed != command;
        }
    }
    // This exchange's own reply: every request before it has had its turn.
    if (ownRequest)
        owedCommands.clear();
    return false;
}

int UnitEngine::exchange(const unsigned char *requests, int requestCount, const ExchangeTiming &timing,
                         unsigned char *reply)
{
    // A reply that came after its exchange gave up must not be taken as the
    // answer to this request.
    if (discardWaitingReports() != LinkResult::kOk)
        return LinkResult::kReadFailed;
    return writeAndAwait(requests, requestCount, timing, reply);
}

int UnitEngine::writeAndAwait(const unsigned char *requests, int requestCount, const ExchangeTiming &timing,
                              unsigned char *reply)
{
    unsigned char report[kReportSize];
    report[0] = kReportId;
    for (int index = 0; index < requestCount; ++index) {
        const unsigned char *request = requests + index * kPacketSize;
        if (request != hidPacket)
            std::memcpy(hidPacket, request, kPacketSize);
        std::memcpy(report + 1, hidPacket, kPacketSize);
        if (transport.writeReport(report, kReportSize) < 0) {
            owedCommands.clear();
            return LinkResult::kWriteFailed;
        }
    }
    const uint8_t command = requestCount > 0 ? hidPacket[kCommandOffset] : 0;
    if (requestCount > 0) {
        if (owedCommands.size() >= size_t(kMaxOwedReplies))
            owedCommands.erase(owedCommands.begin());
        owedCommands.push_back(command);
    }
    if (timing.settleMs > 0)
        transport.sleepMs(timing.settleMs);
    return awaitReply(timing, command, reply);
}

int UnitEngine::awaitReply(const ExchangeTiming &timing, uint8_t command, unsigned char *reply)
{
    int result = 0;
    for (int attempt = 0; attempt < timing.readAttempts && result == 0; ++attempt) {
        if (timing.sleepBeforeRead)
            transport.sleepMs(timing.pollMs);
        // A late reply passed over costs no attempt: this request's own may
        // be right behind it. Each one settles at least one owed request,
        // so this reads again only as often as requests are owed.
        do
            result = transport.readReport(reply, kPacketSize, readTimeoutMs);
        while (result > 0 && settleOwed(reply, command, true));
        if (!timing.sleepBeforeRead)
            transport.sleepMs(timing.pollMs);
    }
    if (result < 0) {
        owedCommands.clear();
        return LinkResult::kReadFailed;
    }
    return result == 0 ? LinkResult::kNoReply : LinkResult::kOk;
}

int UnitEngine::readProductInfo()
{
    fwDate = 0;
    fwTime = 0;
    unsigned char reply[kPacketSize] = {};
    const int result = productInfoExchange(reply, false);
    return result == LinkResult::kOk ? decodeProductInfo(reply) : result;
}

int UnitEngine::productInfoExchange(unsigned char *reply, bool waitingRead)
{
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_PRODUCT_INFO;
    crcAppend(hidPacket, kPacketSize);
    return waitingRead ? writeAndAwait(hidPacket, 1, kProductInfoTiming, reply)
                       : exchange(hidPacket, 1, kProductInfoTiming, reply);
}

int UnitEngine::decodeProductInfo(const unsigned char *reply)
{
    std::memcpy(hidPacket, reply, kPacketSize);
    if (!crcCheck(hidPacket, kPacketSize))
        return LinkResult::kBadCrc;
    if (hidPacket[kCommandOffset] != CMD_PRODUCT_INFO)
        return LinkResult::kOk;
    fwDate = getLe32(hidPacket + kInfoDateOffset);
    const uint32_t time = getLe32(hidPacket + kInfoTimeOffset);
    if (hidPacket[kInfoMinuteOffset] != 0 || hidPacket[kInfoHourOffset] != 0)
        fwTime = time << 16;
    else
        fwTime = time; // minute and hour in bytes 14 and 15
    if (bcdDateTimeCheck(fwTime, fwDate) != 0) {
        fwDate = 0;
        fwTime = 0;
    }
    return LinkResult::kOk;
}

int UnitEngine::readAppInfo()
{
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_APP_INFO;
    crcAppend(hidPacket, kPacketSize);
    unsigned char reply[kPacketSize] = {};
    const int result = exchange(hidPacket, 1, kAppInfoTiming, reply);
    if (result != LinkResult::kOk)
        return result;
    std::memcpy(hidPacket, reply, kPacketSize);
    if (!crcCheck(hidPacket, kPacketSize))
        return LinkResult::kBadCrc;
    if (hidPacket[kCommandOffset] == CMD_APP_INFO)
        appInfoWord = getLe16(hidPacket + kAppInfoWordOffset);
    return LinkResult::kOk;
}

int UnitEngine::loadStart()
{
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_LOAD_START;
    putLe16(hidPacket + kStartPacketCountOffset, packetCount);
    putLe32(hidPacket + kStartImageLengthOffset, imageLength);
    putLe16(hidPacket + kStartBlockSizeOffset, blockSize);
    putLe16(hidPacket + kStartPacketsPerBlockOffset, packetsPerBlock);
    putLe32(hidPacket + kStartRangeStartOffset, imageRangeStart);
    putLe32(hidPacket + kStartRangeEndOffset, imageRangeEnd);
    crcAppend(hidPacket, kPacketSize);
    unsigned char reply[kPacketSize] = {};
    return exchange(hidPacket, 1, kLoadStartTiming, reply); // any reply will do
}

int UnitEngine::loadData(const unsigned char *block, int blockIndex)
{
    // The block's packets are built one on the other: the last carries 16
    // bytes and its bytes 20..59 keep what packet 17 left.
    unsigned char packets[kPacketsPerBlock * kPacketSize];
    unsigned char *packet = hidPacket;
    std::memset(packet + kDataSequenceOffset + 2, 0, kPacketSize - (kDataSequenceOffset + 2));
    packet[kCommandOffset] = CMD_LOAD_DATA;
    packet[kDataMarkerOffset] = kDataMarker;
    unsigned char previous[kPacketSize];
    std::memcpy(previous, packet, kPacketSize);
    for (int index = 0; index < kPacketsPerBlock; ++index) {
        unsigned char *current = packets + index * kPacketSize;
        std::memcpy(current, previous, kPacketSize);
        putLe16(current + kDataSequenceOffset, static_cast<uint16_t>(blockIndex * kPacketsPerBlock + index));
        const int first = index * kDataPayloadSize;
        const int count = std::min(first + kDataPayloadSize, kBlockSize) - first;
        std::memcpy(current + kDataPayloadOffset, block + first, static_cast<size_t>(count));
        crcAppend(current, kPacketSize);
        std::memcpy(previous, current, kPacketSize);
    }
    unsigned char reply[kPacketSize] = {};
    const int result = exchange(packets, kPacketsPerBlock, kLoadDataTiming, reply);
    if (result != LinkResult::kOk)
        return result;
    return crcCheck(reply, kPacketSize) ? LinkResult::kOk : LinkResult::kBadCrc;
}

int UnitEngine::loadEnd()
{
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_LOAD_END;
    // The version text goes in first from byte 8; the fields below overwrite
    // its head, so bytes 17 on keep the text from its tenth character.
    const void *nul = std::memchr(imageVersionText, '\0', kVersionTextSize - 1);
    const size_t textLength = nul ? static_cast<const char *>(nul) - imageVersionText
                                  : static_cast<size_t>(kVersionTextSize - 1);
    std::memcpy(hidPacket + kEndVersionTextOffset, imageVersionText, textLength);
    putLe16(hidPacket + kEndVersionOffset, imageVersion);
    hidPacket[kEndMarkerOffset] = kEndMarker;
    hidPacket[kEndMarkerOffset + 1] = kEndMarker;
    hidPacket[6] = 0;
    hidPacket[7] = 0;
    putLe32(hidPacket + kEndRangeStartOffset, imageRangeStart);
    putLe32(hidPacket + kEndRangeEndOffset, imageRangeEnd);
    hidPacket[kEndRangeEndHighOffset] = static_cast<unsigned char>(imageRangeEnd >> 24);
    crcAppend(hidPacket, kPacketSize);
    unsigned char reply[kPacketSize] = {};
    const int result = exchange(hidPacket, 1, kLoadEndTiming, reply);
    if (result != LinkResult::kOk)
        return result;
    if (reply[kEndAppValidOffset] == 0)
        return LinkResult::kRefused;
    if (getLe32(reply + kEndReplyRangeStartOffset) != imageRangeStart)
        return LinkResult::kRefused;
    const uint32_t unitRangeEnd = getLe32(reply + kEndReplyRangeEndOffset);
    if (unitRangeEnd == imageRangeEnd || static_cast<uint32_t>(unitRangeEnd << 16) == imageRangeEnd)
        return LinkResult::kOk;
    return LinkResult::kRefused;
}

// --- identification ------------------------------------------------------------

int UnitEngine::identify(int32_t unitSerialValue)
{
    identifyingSerialValue = unitSerialValue;
    lateLooksLeft = 0;
    transport.sleepMs(kScanOpenSettleMs);
    const int result = readProductInfo();
    if (result == LinkResult::kNoReply)
        lateLooksLeft = kLateProductInfoLooks;
    if (result == LinkResult::kOk)
        finishIdentification(true);
    return result;
}

bool UnitEngine::productInfoOwed() const
{
    return lateLooksLeft > 0
        && std::find(owedCommands.begin(), owedCommands.end(), uint8_t(CMD_PRODUCT_INFO)) != owedCommands.end();
}

int UnitEngine::lookAgain()
{
    if (!productInfoOwed())
        return LinkResult::kNoReply;
    --lateLooksLeft;
    fwDate = 0;
    fwTime = 0;
    unsigned char reply[kPacketSize] = {};
    // The owed reply may have waited for this opening; asked again, the
    // unit's answer to either request is taken while the exchange polls.
    // The reports found waiting have been read: the request follows them.
    int result = takeWaitingReply(CMD_PRODUCT_INFO, reply);
    if (result == LinkResult::kNoReply)
        result = productInfoExchange(reply, true);
    if (result == LinkResult::kOk)
        result = decodeProductInfo(reply);
    // A look holds up a polling front-end: the pause after the reply only
    // where it comes before the application information.
    if (result == LinkResult::kOk)
        finishIdentification(false);
    else if (result != LinkResult::kNoReply)
        lateLooksLeft = 0;
    return result;
}

void UnitEngine::finishIdentification(bool pauseAlways)
{
    lateLooksLeft = 0;
    serialValue = identifyingSerialValue;
    const bool appInfo = asksAppInfo(serialValue);
    if (pauseAlways || appInfo)
        transport.sleepMs(kScanAfterProductInfoMs);
    if (appInfo)
        readAppInfo();
}

bool UnitEngine::asksAppInfo(int32_t value)
{
    return (static_cast<uint32_t>(value) >> 16) == kAppInfoSerialPrefix;
}

int UnitEngine::bcdDateTimeCheck(uint32_t timeHalf, uint32_t dateHalf)
{
    const uint64_t value = (static_cast<uint64_t>(dateHalf) << 32) | timeHalf;
    auto nibble = [value](int index) { return static_cast<int>((value >> (60 - 4 * index)) & 0xF); };
    for (int year = 0; year < 4; ++year)
        if (nibble(year) >= 10)
            return -1;
    if (nibble(0) == 0)
        return -1;
    const int month = 10 * nibble(4) + nibble(5);
    const int day = 10 * nibble(6) + nibble(7);
    const int hour = 10 * nibble(8) + nibble(9);
    const int minute = 10 * nibble(10) + nibble(11);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour >= 24 || minute >= 60)
        return -1;
    return 0;
}

std::string UnitEngine::unitProductName(std::string usbProductString)
{
    std::replace(usbProductString.begin(), usbProductString.end(), 'z', 'Z');
    return usbProductString;
}

// --- image record --------------------------------------------------------------

void UnitEngine::clearImageStorage()
{
    std::memset(imageData, 0, imageDataWritten);
    imageDataWritten = 0;
    packetCount = 0;
    imageLength = 0;
    blockSize = 0;
    blockCount = 0;
    packetsPerBlock = 0;
}

int UnitEngine::loadImageRecord(const unsigned char *bytes, int32_t size)
{
    if (!bytes || !ImageHeader::isAcceptedSize(size) || !ImageHeader::hasVersionTag(bytes))
        return LinkResult::kNoImage;
    const ImageHeader::Values header = ImageHeader::decode(bytes);

    imageLength = static_cast<uint32_t>(size - ImageHeader::kHeaderSize);
    std::memcpy(imageData, bytes + ImageHeader::kPayloadOffset, imageLength);
    imageDataWritten = std::max(imageDataWritten, imageLength);
    imageProductName = header.productName;
    imageHasLabel = header.hasLabel;
    imageLabel = header.hasLabel ? header.versionLabel : header.versionText;
    imageVersion = header.version;
    imageRangeStart = header.rangeStart;
    imageRangeEnd = header.rangeEnd;
    std::memset(imageVersionText, 0, sizeof imageVersionText);
    std::memcpy(imageVersionText, header.versionText.data(),
                std::min(header.versionText.size(), static_cast<size_t>(kVersionTextSize - 1)));
    blockSize = kBlockSize;
    packetsPerBlock = kPacketsPerBlock;
    blockCount = static_cast<uint16_t>((imageLength + kBlockSize - 1) / kBlockSize);
    packetCount = static_cast<uint16_t>(blockCount * kPacketsPerBlock);
    return LinkResult::kOk;
}

std::string UnitEngine::imageDisplayText() const
{
    return imageProductName + displaySeparator(imageHasLabel) + imageLabel;
}

// --- transfer ------------------------------------------------------------------

int UnitEngine::transfer(const ReportCallback &report)
{
    if (blockCount == 0) {
        // No image loaded: there is nothing to send, and nothing is.
        report(TransferReport::kUpdateFailed, LinkResult::kNoImage);
        return LinkResult::kNoImage;
    }
    auto fail = [&report](int result) {
        report(TransferReport::failureText(result), result);
        return result;
    };
    if (stopRequested())
        return fail(LinkResult::kStopped);
    // A reply the unit held since an earlier opening arrives within a few frames of this one.
    transport.sleepMs(kTransferSettleMs);
    int result = loadStart();
    if (result < 0)
        return fail(result);
    const uint32_t blocks = blockCount;
    for (uint32_t block = 0; block < blocks; ++block) {
        // Between blocks only: a block once begun is always sent whole.
        if (stopRequested())
            return fail(LinkResult::kStopped);
        unsigned char blockBytes[kBlockSize] = {};
        const uint32_t offset = block * kBlockSize;
        const uint32_t remaining = imageLength > offset ? imageLength - offset : 0;
        const uint32_t count = remaining < static_cast<uint32_t>(kBlockSize) ? remaining : kBlockSize;
        if (offset < static_cast<uint32_t>(kImageCapacity))
            std::memcpy(blockBytes, imageData + offset, count);
        result = loadData(blockBytes, static_cast<int>(block));
        if (result < 0)
            return fail(result);
        report(TransferReport::kLoading, static_cast<int>(100u * (block + 1) / blocks));
    }
    // "ok" only when the unit accepted the image; a refusal or a lost
    // answer ends the transfer like any other failure.
    result = loadEnd();
    if (result < 0)
        return fail(result);
    report(TransferReport::kOk, 0);
    return LinkResult::kOk;
}

int UnitEngine::startTransfer(bool linkOpen, const ReportCallback &report)
{
    if (!linkOpen) {
        report(TransferReport::kNoHandle, 0);
        return LinkResult::kWriteFailed;
    }
    report(TransferReport::kStart, 0);
    return transfer(report);
}
