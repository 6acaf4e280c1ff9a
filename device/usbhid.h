#pragma once
#include <QObject>
#include <QString>
#include <QByteArray>
#include "unitlock.h"
#include <atomic>
#include <cstdint>
#include <hidapi.h>
#include <vector>

// The texts of the transfer's reports (hidLoadEndSignal) and of the command
// that starts it (hidLoadSlot): the contract between the worker and the window.
namespace TransferReport {
constexpr char kStart[] = "start";
constexpr char kNoHandle[] = "hidHandle is NULL";
constexpr char kLoading[] = "loading";
constexpr char kOk[] = "ok";
constexpr char kWriteFailed[] = "usb driver err, write!";
constexpr char kReadFailed[] = "usb driver err, read!";
constexpr char kNoAck[] = "usb device no ack!";
constexpr char kUpdateFailed[] = "firmware updat fail";
// A transfer stopped on request between two blocks (never sent by the
// window, which never asks for it; any text it does not know is a failure).
constexpr char kStopped[] = "stopped at a block boundary";
constexpr int kStoppedCode = -6;
} // namespace TransferReport

// One maker unit as the enumeration lists it (before it is opened).
struct HidUnitEntry {
    QByteArray path;     // opaque, as the library reports it
    QString productName; // the USB product string as reported
    QString serialText;  // the USB serial-number string
};

// The device link: owns the HID handle, identifies the unit, holds the image
// record and runs the firmware transfer. Lives in the window's worker thread;
// the GUI thread calls discovery, loading and opening directly while no
// transfer runs, so there is no lock (the window keeps the two apart).
class UsbHid : public QObject
{
    Q_OBJECT
public:
    explicit UsbHid(QObject *parent = nullptr);
    ~UsbHid() override;

    static constexpr int kDevicePathSize = 1024;
    static constexpr int kImageCapacity = 0x200000;
    static constexpr int kVersionTextSize = 32; // 31 characters and a NUL
    static constexpr int kMaxUnitsPerScan = 64;

    // Another program holds the unit's lock (see UnitLock): it was not opened.
    static constexpr int kBusy = -2;

    // Library and handle: 0 on success, -1 on failure. hidOpenPath takes the
    // unit's lock first and keeps it until the handle is closed; kBusy when
    // another program has it.
    int hidInit();
    int hidOpen(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber = nullptr);
    int hidOpenPath(const char *path);
    void hidClose();

    // Discovery: number of maker units found, -1 when the library cannot be initialised.
    int hidCheckPresent(uint16_t vendorId, uint16_t productId, const char *path);
    int hidScan(uint16_t vendorId, uint16_t productId);

    // The maker units of the enumeration (manufacturer filter, paths that fit
    // devicePath), in enumeration order; the number
    // listed, or -1 when the library cannot be initialised. Opens nothing.
    int hidListUnits(uint16_t vendorId, uint16_t productId, std::vector<HidUnitEntry> &units);

    // Identifies one listed unit as hidScan does with each entry: opens it by
    // its path, reads its product information (and its application
    // information for serials 0107xxxx) and closes it, filling the device
    // information record. 0 when the unit was opened, -1 when it could not be,
    // kBusy when another program holds its lock (the record is then unchanged). `productInfoResult` receives the result
    // code of the product-information exchange.
    int hidIdentify(const HidUnitEntry &unit, int *productInfoResult = nullptr);

    // Exchanges: 0 or a negative result code (-1 write, -2 read, -3 no reply,
    // -4 reply CRC wrong, -5 application check refused).
    int hidReadProductInfo();
    int hidReadAppInfo();
    int hidLoadStart();
    int hidLoadData(const unsigned char *block, int blockIndex);
    int hidLoadEnd();

    // Image record: 0 when filled, -3 when the image is not supported
    // (wrong version tag, or a size outside header + 1 byte .. header + 2 MiB).
    int loadImageRecord(const unsigned char *bytes, int32_t size);

    // Units whose serial reads as 0107xxxx are asked for their application information.
    static bool asksAppInfo(int32_t serialValue);

    // 0 when the BCD date-time (date in the upper half) is plausible, else -1.
    static int bcdDateTimeCheck(uint32_t timeHalf, uint32_t dateHalf);

    // Asks a running or coming transfer to stop before its next block: the
    // block being sent is finished and acknowledged first, and the transfer
    // ends with TransferReport::kStopped. Callable from any thread; the
    // request stays until clearStopRequest.
    void requestStop() { stopRequest.store(true); }
    void clearStopRequest() { stopRequest.store(false); }
    bool stopRequested() const { return stopRequest.load(); }

signals:
    void hidLoadEndSignal(QString result, int percent);

public slots:
    void hidLoadSlot(QString info);

public:
    // Members in the order of the device link's record. Public: the window
    // reads the identification and writes imageDisplayText while it polls.
    unsigned char hidPacket[64];
    hid_device *hidHandle;
    QString imageDisplayText;
    QString deviceProductName;
    char devicePath[kDevicePathSize];
    char imageVersionText[kVersionTextSize];
    uint32_t imageRangeStart;
    uint32_t imageRangeEnd;
    uint16_t imageVersion;
    uint32_t fwTime;
    uint32_t fwDate;
    uint16_t appInfoWord;
    QString imageProductName;
    QString serialText;
    int32_t serialValue;
    unsigned char *imageData; // kImageCapacity bytes, owned
    // Transfer geometry.
    uint16_t packetCount;
    uint32_t imageLength;
    uint16_t blockSize;
    uint16_t blockCount;
    uint16_t packetsPerBlock;
    bool hidReady;

private:
    void clearImageStorage();
    void releaseOpenHandle();
    // One request from hidPacket: 0, or -1 after closing the handle.
    int writePacket();
    // Polls for one reply: 0, -2 after closing the handle, or -3.
    int readReply(unsigned char *reply, int attempts, unsigned long pollMs, bool sleepBeforeRead);
    // The single final report of a failed transfer.
    void reportFailure(int result);

    // Bytes of imageData that may be non-zero; the rest is known to be zero,
    // so clearing the storage touches only what a load wrote.
    uint32_t imageDataWritten = 0;

    std::atomic<bool> stopRequest {false};
    UnitLock unitLock; // held from hidOpenPath until the handle is closed
};
