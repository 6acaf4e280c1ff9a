#include "usbhid.h"

#include "crc.h"
#include "hidapifunctions.h"
#include "hidlibrary.h"
#include "hidpacket.h"
#include "unitnames.h"
#include "firmware/firmwareimage.h"

#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace HidPacket;

// Every hidapi function the link calls, by address: a backend that lacks one
// (the system library or the emulated unit) fails to link the core.
const HidApiFunctions kHidApiFunctions = {
    &hid_init,
    &hid_exit,
    &hid_enumerate,
    &hid_free_enumeration,
    &hid_open,
    &hid_open_path,
    &hid_set_nonblocking,
    &hid_read,
    &hid_write,
    &hid_close,
};

namespace {

// Reply polling of each exchange: attempts and the sleep of one attempt.
constexpr int kProductInfoReadAttempts = 10;
constexpr unsigned long kProductInfoPollMs = 2;
constexpr int kAppInfoReadAttempts = 400;
constexpr unsigned long kAppInfoPollMs = 10;
constexpr unsigned long kLoadStartSettleMs = 1;
constexpr int kLoadStartReadAttempts = 100;
constexpr unsigned long kLoadStartPollMs = 10;
constexpr int kLoadDataReadAttempts = 500;
constexpr unsigned long kLoadDataPollMs = 2;
constexpr int kLoadEndReadAttempts = 40;
constexpr unsigned long kLoadEndPollMs = 10;

// Pauses of the scan around each unit.
constexpr unsigned long kScanOpenSettleMs = 20;
constexpr unsigned long kScanAfterProductInfoMs = 50;

constexpr uint16_t kAppInfoSerialPrefix = 0x0107; // upper 16 bits of serials that get the 0x09 query

// A transfer without a loaded image ends with this code and "firmware updat fail".
constexpr int kNoImageResult = -3;

QString fromWide(const wchar_t *text)
{
    return text ? QString::fromWCharArray(text) : QString(); // the library may report no string
}

bool isMakerDevice(const hid_device_info *info)
{
    return fromWide(info->manufacturer_string).toUpper() == QLatin1String(UnitNames::kMakerName);
}

// A path that fits devicePath with its NUL; longer ones are never truncated.
bool pathFits(const char *path)
{
    if (!path)
        return false;
    for (int i = 0; i < UsbHid::kDevicePathSize; ++i) // reads no further than the NUL
        if (path[i] == '\0')
            return true;
    return false;
}

} // namespace

UsbHid::UsbHid(QObject *parent)
    : QObject(parent)
    , hidPacket {}
    , hidHandle(nullptr)
    , devicePath {}
    , imageVersionText {}
    , imageRangeStart(0)
    , imageRangeEnd(0)
    , imageVersion(0)
    , fwTime(0)
    , fwDate(0)
    , appInfoWord(0)
    , serialValue(0)
    // Zeroed pages from the system: the 2 MiB cost nothing until a load writes them.
    , imageData(static_cast<unsigned char *>(std::calloc(kImageCapacity, 1)))
    , packetCount(0)
    , imageLength(0)
    , blockSize(0)
    , blockCount(0)
    , packetsPerBlock(0)
    , hidReady(false)
{
    HidLibrary::registerLink(); // bookkeeping only: the library is not touched here
}

UsbHid::~UsbHid()
{
    if (hidHandle)
        hid_close(hidHandle);
    // hid_exit only when no other link of this process remains.
    HidLibrary::releaseLink();
    std::free(imageData);
}

void UsbHid::clearImageStorage()
{
    std::memset(imageData, 0, imageDataWritten);
    imageDataWritten = 0;
    packetCount = 0;
    imageLength = 0;
    blockSize = 0;
    blockCount = 0;
    packetsPerBlock = 0;
}

int UsbHid::hidInit()
{
    if (HidLibrary::init() != 0)
        return -1;
    hidReady = true;
    hidHandle = nullptr;
    clearImageStorage();
    return 0;
}

void UsbHid::releaseOpenHandle()
{
    // Closing alone: hidClose would also drop an image loaded for this open.
    if (hidHandle) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
    unitLock.release();
}

int UsbHid::hidOpen(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber)
{
    releaseOpenHandle();
    hidHandle = hid_open(vendorId, productId, serialNumber);
    if (!hidHandle)
        return -1;
    hid_set_nonblocking(hidHandle, 1);
    return 0;
}

int UsbHid::hidOpenPath(const char *path)
{
    releaseOpenHandle();
    if (!path)
        return -1;
    if (unitLock.acquire(QByteArray(path)) == UnitLock::Result::Busy)
        return kBusy;
    hidHandle = hid_open_path(path);
    if (!hidHandle) {
        const int openErrno = errno; // what the caller may diagnose, past the unlock
        unitLock.release();
        errno = openErrno;
        return -1;
    }
    hid_set_nonblocking(hidHandle, 1);
    return 0;
}

void UsbHid::hidClose()
{
    if (!hidHandle)
        return;
    hid_close(hidHandle);
    hidHandle = nullptr;
    unitLock.release();
    // Back to the state after hidInit, even if the library refuses to re-initialise.
    if (hidInit() != 0)
        clearImageStorage();
}

int UsbHid::hidCheckPresent(uint16_t vendorId, uint16_t productId, const char *path)
{
    if (!hidReady && hidInit() != 0)
        return -1;
    const char *wanted = path ? path : "";
    int count = 0;
    hid_device_info *devices = hid_enumerate(vendorId, productId);
    for (const hid_device_info *info = devices; info; info = info->next) {
        if (isMakerDevice(info) && pathFits(info->path) && std::strcmp(info->path, wanted) == 0)
            ++count;
    }
    if (count == 0) {
        std::memset(devicePath, 0, sizeof devicePath);
        serialValue = 0;
        appInfoWord = 0;
    }
    hid_free_enumeration(devices);
    return count;
}

int UsbHid::hidListUnits(uint16_t vendorId, uint16_t productId, std::vector<HidUnitEntry> &units)
{
    units.clear();
    if (!hidReady && hidInit() != 0)
        return -1;
    hid_device_info *devices = hid_enumerate(vendorId, productId);
    for (const hid_device_info *info = devices; info; info = info->next) {
        if (!isMakerDevice(info) || !pathFits(info->path))
            continue;
        units.push_back({QByteArray(info->path), fromWide(info->product_string), fromWide(info->serial_number)});
    }
    hid_free_enumeration(devices);
    return int(units.size());
}

int UsbHid::hidIdentify(const HidUnitEntry &unit, int *productInfoResult)
{
    // By the entry's own path, so the record describes the unit that was queried.
    if (unit.path.size() >= kDevicePathSize)
        return -1;
    const int opened = hidOpenPath(unit.path.constData());
    if (opened != 0)
        return opened;
    deviceProductName = QString(unit.productName).replace(QLatin1Char('z'), QLatin1Char('Z'));
    QThread::msleep(kScanOpenSettleMs);
    const int result = hidReadProductInfo();
    if (result == 0) {
        std::memset(devicePath, 0, sizeof devicePath);
        std::memcpy(devicePath, unit.path.constData(), size_t(unit.path.size()));
        serialText = unit.serialText;
        bool ok = false;
        serialValue = serialText.toInt(&ok, 16);
        if (!ok)
            serialValue = 0;
        QThread::msleep(kScanAfterProductInfoMs);
        if (asksAppInfo(serialValue))
            hidReadAppInfo();
    } else if (result == -3) {
        std::memset(devicePath, 0, sizeof devicePath);
        std::memcpy(devicePath, unit.path.constData(), size_t(unit.path.size()));
    } else {
        serialText.clear();
    }
    hidClose();
    if (productInfoResult)
        *productInfoResult = result;
    return 0;
}

int UsbHid::hidScan(uint16_t vendorId, uint16_t productId)
{
    std::vector<HidUnitEntry> units;
    if (hidListUnits(vendorId, productId, units) < 0)
        return -1;
    appInfoWord = 0;
    serialValue = 0;
    int count = 0;
    for (const HidUnitEntry &unit : units) {
        if (count >= kMaxUnitsPerScan)
            break;
        if (hidIdentify(unit) == 0)
            ++count;
    }
    if (count == 0)
        std::memset(devicePath, 0, sizeof devicePath);
    return count;
}

int UsbHid::writePacket()
{
    unsigned char report[kReportSize];
    report[0] = kReportId;
    std::memcpy(report + 1, hidPacket, kPacketSize);
    if (!hidHandle || hid_write(hidHandle, report, kReportSize) < 0) {
        hidClose();
        return -1;
    }
    return 0;
}

int UsbHid::readReply(unsigned char *reply, int attempts, unsigned long pollMs, bool sleepBeforeRead)
{
    int result = 0;
    for (int attempt = 0; attempt < attempts && result == 0; ++attempt) {
        if (sleepBeforeRead)
            QThread::msleep(pollMs);
        result = hid_read(hidHandle, reply, kPacketSize);
        if (!sleepBeforeRead)
            QThread::msleep(pollMs);
    }
    if (result < 0) {
        hidClose();
        return -2;
    }
    return result == 0 ? -3 : 0;
}

int UsbHid::hidReadProductInfo()
{
    fwDate = 0;
    fwTime = 0;
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_PRODUCT_INFO;
    crcAppend(hidPacket, kPacketSize);
    if (writePacket() != 0)
        return -1;
    unsigned char reply[kPacketSize] = {};
    const int result = readReply(reply, kProductInfoReadAttempts, kProductInfoPollMs, false);
    if (result != 0)
        return result;
    std::memcpy(hidPacket, reply, kPacketSize);
    if (!crcCheck(hidPacket, kPacketSize))
        return -4;
    if (hidPacket[kCommandOffset] != CMD_PRODUCT_INFO)
        return 0;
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
    return 0;
}

int UsbHid::hidReadAppInfo()
{
    std::memset(hidPacket, 0, sizeof hidPacket);
    hidPacket[kCommandOffset] = CMD_APP_INFO;
    crcAppend(hidPacket, kPacketSize);
    if (writePacket() != 0)
        return -1;
    unsigned char reply[kPacketSize] = {};
    const int result = readReply(reply, kAppInfoReadAttempts, kAppInfoPollMs, false);
    if (result != 0)
        return result;
    std::memcpy(hidPacket, reply, kPacketSize);
    if (!crcCheck(hidPacket, kPacketSize))
        return -4;
    if (hidPacket[kCommandOffset] == CMD_APP_INFO)
        appInfoWord = getLe16(hidPacket + kAppInfoWordOffset);
    return 0;
}

int UsbHid::hidLoadStart()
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
    if (writePacket() != 0)
        return -1;
    QThread::msleep(kLoadStartSettleMs);
    unsigned char reply[kPacketSize] = {};
    return readReply(reply, kLoadStartReadAttempts, kLoadStartPollMs, false); // any reply will do
}

int UsbHid::hidLoadData(const unsigned char *block, int blockIndex)
{
    std::memset(hidPacket + kDataSequenceOffset + 2, 0, kPacketSize - (kDataSequenceOffset + 2));
    hidPacket[kCommandOffset] = CMD_LOAD_DATA;
    hidPacket[kDataMarkerOffset] = kDataMarker;
    for (int packet = 0; packet < kPacketsPerBlock; ++packet) {
        putLe16(hidPacket + kDataSequenceOffset,
                static_cast<uint16_t>(blockIndex * kPacketsPerBlock + packet));
        const int first = packet * kDataPayloadSize;
        const int count = std::min(first + kDataPayloadSize, kBlockSize) - first;
        // The last packet carries 16 bytes; its bytes 20..59 keep what packet 17 left.
        std::memcpy(hidPacket + kDataPayloadOffset, block + first, static_cast<size_t>(count));
        crcAppend(hidPacket, kPacketSize);
        if (writePacket() != 0)
            return -1;
    }
    unsigned char reply[kPacketSize] = {};
    const int result = readReply(reply, kLoadDataReadAttempts, kLoadDataPollMs, true);
    if (result != 0)
        return result;
    return crcCheck(reply, kPacketSize) ? 0 : -4;
}

int UsbHid::hidLoadEnd()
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
    if (writePacket() != 0)
        return -1;
    unsigned char reply[kPacketSize] = {};
    const int result = readReply(reply, kLoadEndReadAttempts, kLoadEndPollMs, false);
    if (result != 0)
        return result;
    if (reply[kEndAppValidOffset] == 0)
        return -5;
    if (getLe32(reply + kEndReplyRangeStartOffset) != imageRangeStart)
        return -5;
    const uint32_t unitRangeEnd = getLe32(reply + kEndReplyRangeEndOffset);
    if (unitRangeEnd == imageRangeEnd || static_cast<uint32_t>(unitRangeEnd << 16) == imageRangeEnd)
        return 0;
    return -5;
}

void UsbHid::reportFailure(int result)
{
    switch (result) {
    case -1:
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kWriteFailed), -1);
        break;
    case -2:
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kReadFailed), -2);
        break;
    case -3:
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kNoAck), -3);
        break;
    case TransferReport::kStoppedCode:
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kStopped), TransferReport::kStoppedCode);
        break;
    default:
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kUpdateFailed), result);
        break;
    }
}

void UsbHid::hidLoadSlot(QString info)
{
    if (info == QLatin1String(TransferReport::kStart)) {
        if (!hidHandle) {
            emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kNoHandle), 0);
            return;
        }
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kStart), 0);
    }
    if (blockCount == 0) {
        // No image loaded: there is nothing to send, and nothing is.
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kUpdateFailed), kNoImageResult);
        return;
    }

    if (stopRequested()) {
        reportFailure(TransferReport::kStoppedCode);
        return;
    }
    int result = hidLoadStart();
    if (result < 0) {
        reportFailure(result);
        return;
    }
    for (uint32_t block = 0; block < blockCount; ++block) {
        // Between blocks only: a block once begun is always sent whole.
        if (stopRequested()) {
            reportFailure(TransferReport::kStoppedCode);
            return;
        }
        unsigned char blockBytes[kBlockSize] = {};
        const uint32_t offset = block * kBlockSize;
        const uint32_t remaining = imageLength > offset ? imageLength - offset : 0;
        const uint32_t count = remaining < static_cast<uint32_t>(kBlockSize) ? remaining : kBlockSize;
        if (offset < static_cast<uint32_t>(kImageCapacity))
            std::memcpy(blockBytes, imageData + offset, count);
        result = hidLoadData(blockBytes, static_cast<int>(block));
        if (result < 0) {
            reportFailure(result);
            return;
        }
        emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kLoading),
                              static_cast<int>(100u * (block + 1) / blockCount));
    }
    // "ok" only when the unit accepted the image; a refusal or a lost
    // answer ends the transfer like any other failure.
    result = hidLoadEnd();
    if (result < 0) {
        reportFailure(result);
        return;
    }
    emit hidLoadEndSignal(QString::fromLatin1(TransferReport::kOk), 0);
}

int UsbHid::loadImageRecord(const unsigned char *bytes, int32_t size)
{
    if (!bytes || !FirmwareImage::isAcceptedSize(size) || !FirmwareImage::hasVersionTag(bytes))
        return -3;
    const FirmwareImage::HeaderValues header = FirmwareImage::decodeHeader(bytes);

    imageLength = static_cast<uint32_t>(size - FirmwareImage::kHeaderSize);
    std::memcpy(imageData, bytes + FirmwareImage::kPayloadOffset, imageLength);
    imageDataWritten = std::max(imageDataWritten, imageLength);
    imageProductName = QString::fromLocal8Bit(header.productName);
    if (header.hasLabel)
        imageDisplayText = imageProductName + QLatin1String("  ") + QString::fromUtf8(header.versionLabel);
    else
        imageDisplayText = imageProductName + QLatin1Char(' ') + QString::fromLocal8Bit(header.versionText);
    imageVersion = header.version;
    imageRangeStart = header.rangeStart;
    imageRangeEnd = header.rangeEnd;
    std::memset(imageVersionText, 0, sizeof imageVersionText);
    std::memcpy(imageVersionText, header.versionText.constData(),
                static_cast<size_t>(qMin(header.versionText.size(), kVersionTextSize - 1)));
    blockSize = kBlockSize;
    packetsPerBlock = kPacketsPerBlock;
    blockCount = static_cast<uint16_t>((imageLength + kBlockSize - 1) / kBlockSize);
    packetCount = static_cast<uint16_t>(blockCount * kPacketsPerBlock);
    return 0;
}

bool UsbHid::asksAppInfo(int32_t serialValue)
{
    return (static_cast<uint32_t>(serialValue) >> 16) == kAppInfoSerialPrefix;
}

int UsbHid::bcdDateTimeCheck(uint32_t timeHalf, uint32_t dateHalf)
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
