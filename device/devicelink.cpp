#include "devicelink.h"

#include "hidlibrary.h"
#include "keepawake.h"
#include "engine/unitnames.h"

#include <cstring>

namespace {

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
    for (int i = 0; i < DeviceLink::kDevicePathSize; ++i) // reads no further than the NUL
        if (path[i] == '\0')
            return true;
    return false;
}

} // namespace

DeviceLink::DeviceLink()
    : transport(&hidHandle)
    , engine(transport)
{
    HidLibrary::registerLink(); // bookkeeping only: the library is not touched here
}

DeviceLink::~DeviceLink()
{
    if (hidHandle)
        hid_close(hidHandle);
    // hid_exit only when no other link of this process remains.
    HidLibrary::releaseLink();
}

void DeviceLink::clearImageStorage()
{
    engine.clearImageStorage();
}

int DeviceLink::hidInit()
{
    if (HidLibrary::init() != 0)
        return -1;
    hidReady = true;
    hidHandle = nullptr;
    clearImageStorage();
    return 0;
}

void DeviceLink::releaseOpenHandle()
{
    // Closing alone: hidClose would also drop an image loaded for this open.
    if (hidHandle) {
        hid_close(hidHandle);
        hidHandle = nullptr;
    }
    unitLock.release();
}

int DeviceLink::hidOpen(uint16_t vendorId, uint16_t productId, const wchar_t *serialNumber)
{
    releaseOpenHandle();
    hidHandle = HidLibrary::open(vendorId, productId, serialNumber);
    if (!hidHandle)
        return -1;
    hid_set_nonblocking(hidHandle, 1);
    transport.takeLoss(); // a loss of the last handle is not this one's
    engine.linkOpened(std::string()); // which unit is not known
    return 0;
}

int DeviceLink::hidOpenPath(const char *path)
{
    releaseOpenHandle();
    openError = 0;
    if (!path)
        return -1;
    if (unitLock.acquire(QByteArray(path)) == UnitLock::Result::Busy)
        return LinkResult::kBusy;
    hidHandle = HidLibrary::openPath(path, openError);
    if (!hidHandle) {
        unitLock.release();
        return -1;
    }
    hid_set_nonblocking(hidHandle, 1);
    transport.takeLoss();
    engine.linkOpened(path);
    return 0;
}

void DeviceLink::hidClose()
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

int DeviceLink::hidCheckPresent(uint16_t vendorId, uint16_t productId, const char *path)
{
    if (!hidReady && hidInit() != 0)
        return -1;
    const char *wanted = path ? path : "";
    int count = 0;
    hid_device_info *devices = HidLibrary::enumerate(vendorId, productId);
    for (const hid_device_info *info = devices; info; info = info->next) {
        if (isMakerDevice(info) && pathFits(info->path) && std::strcmp(info->path, wanted) == 0)
            ++count;
    }
    if (count == 0) {
        // The handle kept open for the looks at a unit that has left.
        if (productInfoOwed())
            hidClose();
        std::memset(devicePath, 0, sizeof devicePath);
        serialValue = 0;
        appInfoWord = 0;
    }
    hid_free_enumeration(devices);
    return count;
}

int DeviceLink::hidListUnits(uint16_t vendorId, uint16_t productId, std::vector<HidUnitEntry> &units)
{
    units.clear();
    if (!hidReady && hidInit() != 0)
        return -1;
    hid_device_info *devices = HidLibrary::enumerate(vendorId, productId);
    for (const hid_device_info *info = devices; info; info = info->next) {
        if (!isMakerDevice(info) || !pathFits(info->path))
            continue;
        units.push_back({QByteArray(info->path), fromWide(info->product_string), fromWide(info->serial_number)});
    }
    hid_free_enumeration(devices);
    return int(units.size());
}

int DeviceLink::hidIdentify(const HidUnitEntry &unit, int *productInfoResult)
{
    // By the entry's own path, so the record describes the unit that was queried.
    if (unit.path.size() >= kDevicePathSize)
        return -1;
    const int opened = hidOpenPath(unit.path.constData());
    if (opened != 0)
        return opened;
    deviceProductName = unit.productName.isNull()
        ? QString()
        : QString::fromStdString(UnitEngine::unitProductName(unit.productName.toStdString()));
    bool ok = false;
    int32_t unitSerialValue = unit.serialText.toInt(&ok, 16);
    if (!ok)
        unitSerialValue = 0;
    const int result = closedOnLoss(engine.identify(unitSerialValue));
    if (result == LinkResult::kOk) {
        std::memset(devicePath, 0, sizeof devicePath);
        std::memcpy(devicePath, unit.path.constData(), size_t(unit.path.size()));
        serialText = unit.serialText;
    } else if (result == LinkResult::kNoReply) {
        std::memset(devicePath, 0, sizeof devicePath);
        std::memcpy(devicePath, unit.path.constData(), size_t(unit.path.size()));
        owedUnit = unit;
    } else {
        serialText.clear();
    }
    // A unit still owed its product information stays open for the looks:
    // its reply, whenever it comes, then waits in this handle's queue
    // instead of going to a handle that is gone.
    if (!productInfoOwed())
        hidClose();
    if (productInfoResult)
        *productInfoResult = result;
    return 0;
}

bool DeviceLink::productInfoOwed() const
{
    return engine.productInfoOwed() && devicePath[0] != 0 && owedUnit.path == QByteArray(devicePath);
}

int DeviceLink::hidLookAgain(int *productInfoResult)
{
    if (!productInfoOwed())
        return -1;
    const HidUnitEntry unit = owedUnit;
    if (!hidHandle) {
        const int opened = hidOpenPath(unit.path.constData());
        if (opened != 0)
            return opened;
    }
    const int result = closedOnLoss(engine.lookAgain());
    if (result == LinkResult::kOk)
        serialText = unit.serialText;
    else if (result != LinkResult::kNoReply)
        serialText.clear();
    if (!productInfoOwed())
        hidClose();
    if (productInfoResult)
        *productInfoResult = result;
    return 0;
}

int DeviceLink::hidScan(uint16_t vendorId, uint16_t productId)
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

int DeviceLink::closedOnLoss(int result)
{
    // The engine's call has returned: only now may the close empty its storage.
    if (transport.takeLoss())
        hidClose();
    return result;
}

int DeviceLink::hidReadProductInfo()
{
    return closedOnLoss(engine.readProductInfo());
}

int DeviceLink::hidReadAppInfo()
{
    return closedOnLoss(engine.readAppInfo());
}

int DeviceLink::hidLoadStart()
{
    return closedOnLoss(engine.loadStart());
}

int DeviceLink::hidLoadData(const unsigned char *block, int blockIndex)
{
    return closedOnLoss(engine.loadData(block, blockIndex));
}

int DeviceLink::hidLoadEnd()
{
    return closedOnLoss(engine.loadEnd());
}

int DeviceLink::runTransfer(const UnitEngine::ReportCallback &report, bool withStart)
{
    // The system stays up until the final report is out: the window's and
    // rx330ctl's transfers all run here, each on its own thread.
    const KeepAwake awake;
    // The final report waits until the link is closed after a loss, so that
    // whoever it reaches finds the link as the transfer left it.
    std::string finalText;
    int finalValue = 0;
    bool ended = false;
    const auto keepFinal = [&](const char *text, int value) {
        const TransferReport::Kind kind = TransferReport::kindOf(text);
        if (kind == TransferReport::Kind::Start || kind == TransferReport::Kind::Loading) {
            report(text, value);
            return;
        }
        finalText = text;
        finalValue = value;
        ended = true;
    };
    const int result = closedOnLoss(withStart ? engine.startTransfer(hidHandle != nullptr, keepFinal)
                                              : engine.transfer(keepFinal));
    if (ended)
        report(finalText.c_str(), finalValue);
    return result;
}

int DeviceLink::loadImageRecord(const unsigned char *bytes, int32_t size)
{
    const int result = engine.loadImageRecord(bytes, size);
    if (result != LinkResult::kOk)
        return result;
    const std::string &name = engine.imageProductName;
    const std::string &label = engine.imageLabel;
    imageProductName = QString::fromLocal8Bit(name.data(), int(name.size()));
    // A label is UTF-8; a bare version text is read like the product name.
    imageDisplayText = imageProductName + QLatin1String(UnitEngine::displaySeparator(engine.imageHasLabel))
        + (engine.imageHasLabel ? QString::fromUtf8(label.data(), int(label.size()))
                                : QString::fromLocal8Bit(label.data(), int(label.size())));
    return LinkResult::kOk;
}
