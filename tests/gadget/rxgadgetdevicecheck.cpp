// Runs inside the QEMU guest against the unit on the USB gadget, through the
// device link linked with the system's hidapi-hidraw. For each image: the
// gadget is plugged in again under the image's product name, then discovery
// and identification (hidScan, hidCheckPresent) and one whole transfer driven
// the way the window drives it (one link in a worker thread for the whole
// run, "start" in, statuses out). Prints PASS/FAIL per check and each
// transfer's timing; exit status = number of failed checks.
//
// Usage: rxgadgetdevicecheck FIRMWARE_DATE_TIME SERIAL IMAGE.dfu...
//   FIRMWARE_DATE_TIME: the twelve digits YYYYMMDDhhmm the unit reports
//   SERIAL: the serial-number string the gadget carries
// Environment: RX_GADGET_SCRIPT, gadget.sh, to re-plug the unit per image.
#include "checkreport.h"
#include "device/usbhid.h"
#include "firmware/firmwareentry.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QEventLoop>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace {

constexpr uint16_t kUnitVendorId = 0x0250;
constexpr uint16_t kUnitProductId = 0x0250;
constexpr int kTransferTimeoutMs = 120000;
// Under emulation on a busy machine the unit's product-information reply can
// miss the link's 20 ms window; the scan then leaves the date at zero. Such a
// scan is repeated, visibly, a few times before it counts as a failure.
constexpr int kIdentifyAttempts = 3;

TestSupport::CheckReport report("device");

bool replugAs(const QString &product)
{
    const QString script = qEnvironmentVariable("RX_GADGET_SCRIPT");
    return QProcess::execute("/bin/sh", {script, "product", product}) == 0
        && QProcess::execute("/bin/sh", {script, "wait-present", "10"}) == 0;
}

void checkImage(UsbHid *usbHid, const QString &imagePath, const QString &dateTimeDigits, const QString &serial)
{
    FirmwareEntry entry;
    if (readFirmwareEntry(imagePath, entry) != 1 || entry.productName.isEmpty()) {
        report.check(false, "read the image " + imagePath);
        return;
    }
    const QString product = entry.productName;
    report.check(replugAs(product), "the unit is plugged in again as " + product);

    QElapsedTimer scanClock;
    int found = 0;
    qint64 scanMs = 0;
    for (int attempt = 1; attempt <= kIdentifyAttempts; ++attempt) {
        scanClock.start();
        found = usbHid->hidScan(kUnitVendorId, kUnitProductId);
        scanMs = scanClock.elapsed();
        if (found != 1 || usbHid->fwDate != 0 || usbHid->fwTime != 0 || attempt == kIdentifyAttempts)
            break;
        std::printf("device: note: %s reported no date (product information too slow under emulation); scanning again\n",
                    qPrintable(product));
    }
    report.check(found == 1, QString("hidScan finds one unit (found %1, %2 ms)").arg(found).arg(scanMs));
    report.check(usbHid->deviceProductName == product,
                 QString("the unit's USB product string '%1' names the image's product '%2'")
                     .arg(usbHid->deviceProductName, product));
    const quint64 dateTime = (quint64(usbHid->fwDate) << 32 | usbHid->fwTime) >> 16;
    report.check(QString::number(dateTime, 16) == dateTimeDigits,
                 QString("firmware date and time %1 (date %2, time %3)")
                     .arg(QString::number(dateTime, 16))
                     .arg(usbHid->fwDate, 8, 16, QChar('0'))
                     .arg(usbHid->fwTime, 8, 16, QChar('0')));
    report.check(usbHid->serialText == serial, QString("serial number '%1'").arg(usbHid->serialText));
    if (serial.startsWith("0107"))
        report.check(usbHid->appInfoWord != 0, QString("application information word 0x%1 for a 0107 serial")
                                                   .arg(usbHid->appInfoWord, 4, 16, QChar('0')));
    const QByteArray path(usbHid->devicePath);
    report.check(path.startsWith("/dev/hidraw"), "the unit's path is its hidraw node: " + QString::fromLocal8Bit(path));
    report.check(usbHid->hidCheckPresent(kUnitVendorId, kUnitProductId, usbHid->devicePath) == 1,
                 "hidCheckPresent finds the unit by its path");

    report.check(usbHid->loadImageRecord(entry.bytes, entry.size) == 0, "loadImageRecord takes the image");
    const int blockCount = usbHid->blockCount;
    report.check(usbHid->imageProductName == usbHid->deviceProductName, "the image record names the unit's product");
    report.check(usbHid->hidOpenPath(usbHid->devicePath) == 0, "hidOpenPath opens the unit");
    releaseFirmwareEntries(&entry, 1);

    // The transfer, driven as the window drives it: a queued "start" to the
    // link in its worker thread, statuses back to this thread in order.
    QStringList statuses;
    QList<int> percents;
    QElapsedTimer transferClock;
    qint64 lastBlockMs = -1;
    QEventLoop loop;
    QObject::connect(usbHid, &UsbHid::hidLoadEndSignal, &loop, [&](QString result, int percent) {
        statuses << result;
        if (result == "loading") {
            percents << percent;
            lastBlockMs = transferClock.elapsed();
        } else if (result != "start") {
            loop.quit();
        }
    }, Qt::QueuedConnection);
    QTimer::singleShot(kTransferTimeoutMs, &loop, &QEventLoop::quit);
    transferClock.start();
    QMetaObject::invokeMethod(usbHid, "hidLoadSlot", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("start")));
    loop.exec();
    const qint64 wholeMs = transferClock.elapsed();

    const QString final = statuses.isEmpty() ? QString("(nothing)") : statuses.last();
    report.check(final == "ok", QString("the transfer of %1 ends with \"ok\" (got \"%2\")").arg(product, final));
    report.check(!statuses.isEmpty() && statuses.first() == "start", "the first status is \"start\"");
    report.check(percents.size() == blockCount && !percents.isEmpty() && percents.last() == 100,
                 QString("%1 \"loading\" reports for %2 blocks, the last at 100%").arg(percents.size()).arg(blockCount));
    bool rising = true;
    for (int i = 1; i < percents.size(); ++i)
        rising = rising && percents.at(i) >= percents.at(i - 1);
    report.check(rising, "the percentages never fall");

    if (final == "ok" && lastBlockMs > 0) {
        std::printf("device: timing %s: %d blocks of 1 KiB in %.3f s = %.1f blocks/s; "
                    "whole image, \"start\" to \"ok\": %.3f s; hidScan %lld ms\n",
                    qPrintable(product), blockCount, lastBlockMs / 1000.0,
                    blockCount * 1000.0 / lastBlockMs, wholeMs / 1000.0, static_cast<long long>(scanMs));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "usage: rxgadgetdevicecheck YYYYMMDDhhmm SERIAL IMAGE.dfu...\n");
        return 2;
    }
    const QString dateTimeDigits = args.at(1);
    const QString serial = args.at(2);

    // One link for the whole run, as in the window: the handle of a finished
    // transfer stays open and the next scan opens the unit again.
    QThread workerThread;
    auto *usbHid = new UsbHid;
    usbHid->moveToThread(&workerThread);
    QObject::connect(&workerThread, &QThread::finished, usbHid, &QObject::deleteLater);
    workerThread.start();
    report.check(usbHid->hidInit() == 0, "hidInit with the system's hidapi");

    for (int i = 3; i < args.size(); ++i)
        checkImage(usbHid, args.at(i), dateTimeDigits, serial);

    usbHid->hidClose();
    workerThread.quit();
    workerThread.wait();
    return report.finish();
}
