#pragma once
#include "device/hidapitransport.h"
#include "engine/linkresult.h"
#include "engine/unitengine.h"
#include "device/unitlock.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <hidapi.h>
#include <vector>

// One maker unit as the enumeration lists it (before it is opened).
struct HidUnitEntry {
    QByteArray path;     // opaque, as the library reports it
    QString productName; // the USB product string as reported
    QString serialText;  // the USB serial-number string
};

// The device link: owns the HID handle, the unit's lock, the hidapi
// transport and the protocol engine (UnitEngine); finds the maker's units and
// drives the engine over hidapi: identification, image record and firmware
// transfer, whose reports it hands to a plain callback in the calling thread.
// A plain object without Qt's object model: rx330ctl runs one per unit in a
// thread of its own; the window's UsbHid is this link with a signal and a
// slot over it. One thread at a time uses a link, so it has no mutex
// (the window keeps its GUI thread's discovery and its worker's transfer apart).
class DeviceLink
{
    // Declared first: the record's members below refer into the engine.
    HidApiTransport transport;
    UnitEngine engine;

public:
    DeviceLink();
    ~DeviceLink();
    DeviceLink(const DeviceLink &) = delete;
    DeviceLink &operator=(const DeviceLink &) = delete;

    static constexpr int kDevicePathSize = 1024;
    static constexpr int kImageCapacity = UnitEngine::kImageCapacity;
    static constexpr int kVersionTextSize = UnitEngine::kVersionTextSize; // 31 characters and a NUL
    static constexpr int kMaxUnitsPerScan = 64;

    // Library and handle: 0 on success, -1 on failure. hidOpenPath takes the
    // unit's lock first and keeps it until the handle is closed;
    // LinkResult::kBusy when
    // another program has it. hidOpen opens the first device with these ids,
    // without a lock or the maker filter: the programs open units by path.
    int hidInit();
    int hidOpen(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber = nullptr);
    int hidOpenPath(const char *path);
    void hidClose();
    // Why the last hidOpenPath (or identification) went on without the
    // unit's lock, which could not be had (UnitLock::failureReason); empty
    // when it held the lock. The programs say so once.
    const QString &lockFailure() const { return unitLock.failureReason(); }
    // Why the last hidOpenPath that returned -1 failed, in the system's terms
    // (DeviceAccess::openDevice); 0 after a success.
    int lastOpenError() const { return openError; }

    // Discovery: number of maker units found, -1 when the library cannot be initialised.
    int hidCheckPresent(uint16_t vendorId, uint16_t productId, const char *path);
    int hidScan(uint16_t vendorId, uint16_t productId);

    // The maker units of the enumeration (manufacturer filter, paths that fit
    // devicePath), in enumeration order; the number
    // listed, or -1 when the library cannot be initialised. Opens nothing.
    int hidListUnits(uint16_t vendorId, uint16_t productId, std::vector<HidUnitEntry> &units);

    // Identifies one listed unit as hidScan does with each entry: opens it by
    // its path, reads its product information (and its application
    // information for serials 0107xxxx) and closes it (unless its product
    // information is still owed: see productInfoOwed), filling the device
    // information record. 0 when the unit was opened, -1 when it could not be,
    // LinkResult::kBusy when another program holds its lock (the record is then unchanged). `productInfoResult` receives the result
    // code of the product-information exchange.
    int hidIdentify(const HidUnitEntry &unit, int *productInfoResult = nullptr);

    // True while the identified unit (devicePath) got no product information
    // in its identification and is to be looked at again (UnitEngine::lookAgain).
    // Meanwhile hidIdentify leaves the unit open (and locked), so that its
    // late reply waits in the handle's queue; hidCheckPresent closes it when
    // the unit has left.
    bool productInfoOwed() const;
    // One later look for that product information: on the handle kept open
    // (or the unit opened again by devicePath) takes its owed reply or asks
    // again within the exchange's polling, and closes the unit once nothing
    // is owed any more. When the reply came, the record is filled as an
    // identification that got it in time fills it (serial fields, application
    // information). Returns as hidIdentify does (0 opened, -1, kBusy); -1
    // without opening when nothing is owed. `productInfoResult` receives the
    // look's result code.
    int hidLookAgain(int *productInfoResult = nullptr);

    // Exchanges: 0 or a negative LinkResult code (-1 write, -2 read, -3 no
    // reply, -4 reply CRC wrong, -5 application check refused).
    int hidReadProductInfo();
    int hidReadAppInfo();
    int hidLoadStart();
    int hidLoadData(const unsigned char *block, int blockIndex);
    int hidLoadEnd();

    // Image record: 0 when filled, LinkResult::kNoImage when the image is not supported
    // (wrong version tag, or a size outside header + 1 byte .. header + 2 MiB).
    int loadImageRecord(const unsigned char *bytes, int32_t size);

    // Units whose serial reads as 0107xxxx are asked for their application information.
    static bool asksAppInfo(int32_t serialValue) { return UnitEngine::asksAppInfo(serialValue); }

    // 0 when the BCD date-time (date in the upper half) is plausible, else -1.
    static int bcdDateTimeCheck(uint32_t timeHalf, uint32_t dateHalf)
    {
        return UnitEngine::bcdDateTimeCheck(timeHalf, dateHalf);
    }

    // Asks a running or coming transfer to stop before its next block: the
    // block being sent is finished and acknowledged first, and the transfer
    // ends with TransferReport::kStopped. Callable from any thread; the
    // request stays until clearStopRequest.
    void requestStop() { engine.requestStop(); }
    void clearStopRequest() { engine.clearStopRequest(); }
    bool stopRequested() const { return engine.stopRequested(); }

    // The transfer, its reports handed to `report` in the calling thread;
    // with its "start" report first when `withStart`. A transport failure
    // closes the link after the engine's call has returned, before the final
    // report goes out, so that whoever it reaches finds the link as the
    // transfer left it. 0 or the transfer's negative result code.
    int runTransfer(const UnitEngine::ReportCallback &report, bool withStart = true);

    // Members in the order of the device link's record. Public: the window
    // reads the identification and writes imageDisplayText while it polls.
    // The protocol's fields are the engine's own, seen through references.
    unsigned char (&hidPacket)[HidPacket::kPacketSize] = engine.hidPacket;
    hid_device *hidHandle = nullptr;
    QString imageDisplayText;
    QString deviceProductName;
    char devicePath[kDevicePathSize] = {};
    char (&imageVersionText)[kVersionTextSize] = engine.imageVersionText;
    uint32_t &imageRangeStart = engine.imageRangeStart;
    uint32_t &imageRangeEnd = engine.imageRangeEnd;
    uint16_t &imageVersion = engine.imageVersion;
    uint32_t &fwTime = engine.fwTime;
    uint32_t &fwDate = engine.fwDate;
    uint16_t &appInfoWord = engine.appInfoWord;
    QString imageProductName;
    QString serialText;
    int32_t &serialValue = engine.serialValue;
    unsigned char *&imageData = engine.imageData; // kImageCapacity bytes, owned by the engine
    // Transfer geometry.
    uint16_t &packetCount = engine.packetCount;
    uint32_t &imageLength = engine.imageLength;
    uint16_t &blockSize = engine.blockSize;
    uint16_t &blockCount = engine.blockCount;
    uint16_t &packetsPerBlock = engine.packetsPerBlock;
    bool hidReady = false;

private:
    // The result of an engine call, after closing the link when its
    // transport was lost during the call.
    int closedOnLoss(int result);
    void clearImageStorage();
    void releaseOpenHandle();

    UnitLock unitLock; // held from hidOpenPath until the handle is closed
    // The unit whose product information is owed, as its listing gave it.
    HidUnitEntry owedUnit;
    int openError = 0;
};
