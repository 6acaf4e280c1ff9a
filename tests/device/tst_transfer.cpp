// The firmware transfer as the unit receives it: request bytes, reassembled
// payload, progress reports, and one final status for every fault.
#include "simunits.h"
#include "usbhidfixture.h"

#include "engine/crc.h"
#include "engine/hidpacket.h"

#include <QSignalSpy>
#include <QThread>

#include <vector>

using namespace TestSupport;
using namespace HidPacket;

// Lets the fault sets travel through QVariant, which the data table's columns and QFETCH need. The
// macro has to stand outside any namespace, hence its place above the anonymous one.
Q_DECLARE_METATYPE(EmulatedUnit::Faults)
Q_DECLARE_METATYPE(SimBus::TransportFaults)

namespace {

// One emission of hidLoadEndSignal. While blocks are loading, percent is the progress; in a final
// report it is 0 or a negative error code.
struct Report
{
    QString text;
    int percent;
};

// Unpacks the recorded signal arguments in order of emission: argument 0 is the text, argument 1
// the number.
std::vector<Report> reportsOf(const QSignalSpy &spy)
{
    std::vector<Report> reports;
    for (const QList<QVariant> &arguments : spy)
        reports.push_back({arguments.at(0).toString(), arguments.at(1).toInt()});
    return reports;
}

int countOf(const std::vector<Report> &reports, const QString &text)
{
    int count = 0;
    for (const Report &report : reports)
        count += report.text == text;
    return count;
}

// The data packets the unit received, in order.
std::vector<EmulatedUnit::Packet> dataPackets(const EmulatedUnit &unit)
{
    std::vector<EmulatedUnit::Packet> packets;
    for (const EmulatedUnit::Packet &packet : unit.record().requests)
        if (packet[0] == CMD_LOAD_DATA)
            packets.push_back(packet);
    // These are copies, so they stay valid apart from the unit they came from.
    return packets;
}

// Copies the bytes out, so the result may outlive the packet. The range is not checked: from +
// count must stay within the packet.
QByteArray bytesAt(const EmulatedUnit::Packet &packet, int from, int count)
{
    return QByteArray(reinterpret_cast<const char *>(packet.data()) + from, count);
}

} // namespace

// Most tests load an image into a UsbHid, run its hidLoadSlot against the emulated unit, and then
// compare two records: the signals the link emitted and the requests in a snapshot of the unit.
// The snapshot has to be taken after the transfer, since it does not follow later traffic.
class TestTransfer : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void withoutHandleSendsNothing_data();
    void withoutHandleSendsNothing();
    void startWithoutImageFailsOnce();
    void startRequestCarriesGeometry();
    void dataPacketsCarryBlocksInSequence();
    void shortPayloadIsPaddedWithZeros();
    void endRequestCarriesImageFields_data();
    void endRequestCarriesImageFields();
    void reportsProgressPerBlock();

    void everyFaultEndsWithOneFinalStatus_data();
    void everyFaultEndsWithOneFinalStatus();
    void unplugFromAnotherThreadEndsTransfer();
    void secondTransferOnSameHandle();

private:
    // Set afresh by init for each test function; the unit's path is "sim:unit-1".
    int unitId = 0;
};

void TestTransfer::init()
{
    SimBus::reset();
    unitId = SimBus::attach();
}

void TestTransfer::withoutHandleSendsNothing_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("percent");
    // The exact word "start" selects the check of the handle, and its failure is reported with 0,
    // not with a negative code.
    QTest::newRow("start: handle checked first") << "start" << "hidHandle is NULL" << 0;
    // Not "start": no check, no "start" report; the write fails.
    QTest::newRow("Start: fails on the write") << "Start" << "usb driver err, write!" << -1;
}

void TestTransfer::withoutHandleSendsNothing()
{
    QFETCH(QString, argument);
    QFETCH(QString, text);
    QFETCH(int, percent);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(4096);
    // The image is loaded but no unit is opened, so the missing handle is the only thing that can
    // stop the transfer.
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), 0);
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(argument);
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toString(), text);
    QCOMPARE(spy.at(0).at(1).toInt(), percent);
    // A unit is attached all the while, so an empty record shows that nothing was sent, not that
    // nobody was listening.
    QVERIFY(SimBus::unitSnapshot(unitId).record().requests.empty());
}

void TestTransfer::startWithoutImageFailsOnce()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(QStringLiteral("start"));
    const std::vector<Report> reports = reportsOf(spy);
    QCOMPARE(int(reports.size()), 2);
    // With a handle open the "start" report goes out before the image is looked at, so a missing
    // image gives two reports. No write takes place and the handle stays open.
    QCOMPARE(reports[0].text, QStringLiteral("start"));
    QCOMPARE(reports[1].text, QStringLiteral("firmware updat fail"));
    QCOMPARE(reports[1].percent, -3);
    QCOMPARE(SimBus::counters(unitId).writes, 0);
    QVERIFY(hid.hidHandle);
}

void TestTransfer::startRequestCarriesGeometry()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(0x1B000); // 108 blocks
    loadAndOpen(hid, image);
    // Called directly instead of through the slot, so that the start request is the only one on
    // record.
    QCOMPARE(hid.hidLoadStart(), 0);
    const EmulatedUnit unit = SimBus::unitSnapshot(unitId);
    QCOMPARE(int(unit.record().requests.size()), 1);
    const EmulatedUnit::Packet &request = unit.record().requests.front();
    // Numbers are little-endian. Bytes 2..3 are the packet count, 108 * 19 = 2052 = 0x0804; bytes
    // 4..7 the length 0x0001B000; bytes 8..9 the block size 0x0400 = 1024; bytes 10..11 the 19
    // packets per block. Bytes 16..23 hold 0x20220712 and 0x13540000, from the image's stamp
    // 202207121354.
    QCOMPARE(bytesAt(request, 0, 24).toHex(' '),
             QByteArray("55 00 04 08 00 b0 01 00 00 04 13 00 00 00 00 00 12 07 22 20 00 00 54 13"));
    QCOMPARE(bytesAt(request, 24, 36), QByteArray(36, '\0'));
    QVERIFY(crcCheck(request.data(), 64));
    QCOMPARE(unit.record().start.packetCount, uint16_t(2052));
    QVERIFY(unit.record().violations.empty());
}

void TestTransfer::dataPacketsCarryBlocksInSequence()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(5 * 1024);
    // The payload starts after the first 76 bytes of the image; longImage's argument is the
    // payload's length without them.
    const QByteArray payload = image.mid(76);
    loadAndOpen(hid, image);
    hid.hidLoadSlot(QStringLiteral("start"));

    const EmulatedUnit unit = SimBus::unitSnapshot(unitId);
    const std::vector<EmulatedUnit::Packet> packets = dataPackets(unit);
    // A packet carries up to 56 payload bytes, so a block of 1024 takes 18 full packets (1008
    // bytes) and a 19th with the last 16.
    QCOMPARE(int(packets.size()), 5 * 19);
    for (size_t i = 0; i < packets.size(); ++i) {
        QCOMPARE(packets[i][1], uchar(0x56));
        // The sequence number in bytes 2..3 runs on across blocks and does not restart at 0 with
        // each one.
        QCOMPARE(int(getLe16(packets[i].data() + 2)), int(i));
        QVERIFY(crcCheck(packets[i].data(), 64));
    }
    // Block 3 is taken as the sample: its packets are numbers 57 to 75. Index 17, counted from 0,
    // is its last full packet and starts at block byte 17 * 56 = 952; index 18 starts at 1008.
    const EmulatedUnit::Packet &first = packets[3 * 19];
    const EmulatedUnit::Packet &seventeenth = packets[3 * 19 + 17];
    const EmulatedUnit::Packet &last = packets[3 * 19 + 18];
    QCOMPARE(int(getLe16(first.data() + 2)), 57);
    QCOMPARE(int(getLe16(last.data() + 2)), 75);
    QCOMPARE(bytesAt(first, 4, 56), payload.mid(3 * 1024, 56));
    QCOMPARE(bytesAt(seventeenth, 4, 56), payload.mid(3 * 1024 + 952, 56));
    QCOMPARE(bytesAt(last, 4, 16), payload.mid(3 * 1024 + 1008, 16));
    // The last packet fills only bytes 4..19 with new payload. Bytes 20..59 repeat what the packet
    // before had there: its payload began at 952, so byte 20 is block byte 952 + 16 = 968.
    QCOMPARE(bytesAt(last, 20, 40), bytesAt(seventeenth, 20, 40)); // block bytes 968..1007 again
    QCOMPARE(unit.record().transfer.tailMismatches, 0);

    // The length is an exact multiple of 1024, so no padding enters this comparison.
    QCOMPARE(receivedBytes(unit), payload);
    QVERIFY(unit.applicationWhole());
    QVERIFY(unit.record().violations.empty());
}

void TestTransfer::shortPayloadIsPaddedWithZeros()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(1000);
    loadAndOpen(hid, image);
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(QStringLiteral("start"));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("ok"));

    const EmulatedUnit unit = SimBus::unitSnapshot(unitId);
    // The start request gives the true length, 1000, although a full block of 19 packets is sent.
    // The unit can tell the 24 bytes of padding from the payload only by this number.
    QCOMPARE(unit.record().start.imageLength, 1000u);
    QCOMPARE(unit.record().start.packetCount, uint16_t(19));
    // Refers into the snapshot, which must stay alive while the block is examined.
    const std::vector<uint8_t> &block = unit.record().transfer.payload;
    QCOMPARE(int(block.size()), 1024);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()), 1000), image.mid(76));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(block.data()) + 1000, 24), QByteArray(24, '\0'));
}

void TestTransfer::endRequestCarriesImageFields_data()
{
    // The two expectations differ in form: head is hex text with spaces, compared after toHex('
    // '), and tail is raw bytes.
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QByteArray>("head");  // bytes 0..19
    QTest::addColumn<QByteArray>("tail");  // bytes 20..59
    // Bytes 2..3 are 0x1354, the end of the stamp, and bytes 8..15 repeat the two stamp values of
    // the start request. The short form has only its 0x0109 in bytes 2..3 and zeros from byte 8
    // on.
    QTest::newRow("long form 202207121354")
        << true << QByteArray("02 00 54 13 06 06 00 00 12 07 22 20 00 00 54 13 13 33 35 34")
        << QByteArray(40, '\0');
    QTest::newRow("short form 0109: nothing from byte 17")
        << false << QByteArray("02 00 09 01 06 06 00 00 00 00 00 00 00 00 00 00 00 00 00 00")
        << QByteArray(40, '\0');
}

void TestTransfer::endRequestCarriesImageFields()
{
    QFETCH(bool, longForm);
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    // 2000 payload bytes make two blocks, the second one padded.
    loadAndOpen(hid, longForm ? longImage(2000) : shortImage(2000));
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(QStringLiteral("start"));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("ok"));

    const EmulatedUnit unit = SimBus::unitSnapshot(unitId);
    QVERIFY(unit.record().end.received);
    const EmulatedUnit::Packet &request = unit.record().end.bytes;
    QCOMPARE(bytesAt(request, 0, 20).toHex(' '), head);
    QCOMPARE(bytesAt(request, 20, 40), tail);
    QVERIFY(crcCheck(request.data(), 64));
    // The end request must be the last thing the unit hears: nothing may follow it after a
    // success.
    QVERIFY(unit.record().requests.back() == request);
}

void TestTransfer::reportsProgressPerBlock()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, shortImage(0x1B000)); // 108 blocks
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(QStringLiteral("start"));

    const std::vector<Report> reports = reportsOf(spy);
    // One "start", one "loading" for each block, one final status: 110 in all.
    QCOMPARE(int(reports.size()), 1 + 108 + 1);
    QCOMPARE(reports.front().text, QStringLiteral("start"));
    QCOMPARE(reports.front().percent, 0);
    for (int block = 0; block < 108; ++block) {
        QCOMPARE(reports[size_t(block + 1)].text, QStringLiteral("loading"));
        // Integer division of the blocks done: the first block gives 100 / 108 = 0, the 54th 5400
        // / 108 = 50, the last 100. The first "loading" therefore still shows 0.
        QCOMPARE(reports[size_t(block + 1)].percent, 100 * (block + 1) / 108);
    }
    QCOMPARE(reports[1].percent, 0);
    QCOMPARE(reports[108].percent, 100);
    QCOMPARE(reports.back().text, QStringLiteral("ok"));
    // Success is reported with 0, so the number drops back from 100; a receiver has to go by the
    // text.
    QCOMPARE(reports.back().percent, 0);
    QVERIFY(hid.hidHandle); // the window decides what follows a success
    QVERIFY(SimBus::unitSnapshot(unitId).applicationWhole());
}

void TestTransfer::everyFaultEndsWithOneFinalStatus_data()
{
    // loadingReports is the number of blocks acknowledged before the fault. handleOpen tells the
    // two kinds of failure apart: a failed read or write (-1, -2) closes the handle, while silence
    // or a bad answer (-3, -4, -5) leaves it open.
    QTest::addColumn<EmulatedUnit::Faults>("unitFaults");
    QTest::addColumn<SimBus::TransportFaults>("transportFaults");
    QTest::addColumn<int>("loadingReports");
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<int>("finalPercent");
    QTest::addColumn<bool>("handleOpen");

    const int blocks = 10;
    // These build a fault set within the row expression: the lambda passed in changes a few fields
    // and the others keep their defaults.
    const auto unitFault = [](auto set) { EmulatedUnit::Faults faults; set(faults); return faults; };
    const auto transportFault = [](auto set) { SimBus::TransportFaults faults; set(faults); return faults; };
    const EmulatedUnit::Faults noUnitFault;
    const SimBus::TransportFaults noTransportFault;

    QTest::newRow("no fault") << noUnitFault << noTransportFault << blocks << "ok" << 0 << true;
    QTest::newRow("start request write fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failWriteNumber = 1; })
        << 0 << "usb driver err, write!" << -1 << false;
    // Writes count from 1, blocks and packets from 0. The start request is write 1, blocks 0 and 1
    // take 38 more, and packet 5 is the sixth of block 2: 1 + 38 + 6 = 45.
    QTest::newRow("write of block 2, packet 5 fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failWriteNumber = 1 + 2 * 19 + 6; })
        << 2 << "usb driver err, write!" << -1 << false;
    // The end request follows the start request and 190 data packets, so it is write 192.
    QTest::newRow("end request write fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failWriteNumber = 1 + blocks * 19 + 1; })
        << blocks << "usb driver err, write!" << -1 << false;
    QTest::newRow("start reply read fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failReadCommand = CMD_LOAD_START; })
        << 0 << "usb driver err, read!" << -2 << false;
    // Blocks 0 to 3 were acknowledged, hence four "loading" reports.
    QTest::newRow("block 4 acknowledgement read fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failReadCommand = CMD_LOAD_DATA; f.failReadBlock = 4; })
        << 4 << "usb driver err, read!" << -2 << false;
    QTest::newRow("end reply read fails")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.failReadCommand = CMD_LOAD_END; })
        << blocks << "usb driver err, read!" << -2 << false;
    // The loss shows up as a failed write, not a failed read, so the status is -1.
    QTest::newRow("unplugged at block 7")
        << noUnitFault << transportFault([](SimBus::TransportFaults &f) { f.unplugAtBlock = 7; })
        << 7 << "usb driver err, write!" << -1 << false;
    QTest::newRow("no reply to the start request")
        << unitFault([](EmulatedUnit::Faults &f) { f.silentCommand = CMD_LOAD_START; }) << noTransportFault
        << 0 << "usb device no ack!" << -3 << true;
    QTest::newRow("no acknowledgement of block 2")
        << unitFault([](EmulatedUnit::Faults &f) { f.silentBlock = 2; }) << noTransportFault
        << 2 << "usb device no ack!" << -3 << true;
    QTest::newRow("acknowledgement of block 5 with wrong CRC")
        << unitFault([](EmulatedUnit::Faults &f) { f.badCrcBlock = 5; }) << noTransportFault
        << 5 << "firmware updat fail" << -4 << true;
    QTest::newRow("start reply with wrong CRC is not examined")
        << unitFault([](EmulatedUnit::Faults &f) { f.badCrcCommand = CMD_LOAD_START; }) << noTransportFault
        << blocks << "ok" << 0 << true;
    // Together with the row for block 5 this pins the rule for data replies: a wrong CRC ends the
    // transfer, a wrong command byte does not.
    QTest::newRow("acknowledgement content is not examined")
        << unitFault([](EmulatedUnit::Faults &f) { f.wrongCommandByte = CMD_LOAD_DATA; }) << noTransportFault
        << blocks << "ok" << 0 << true;
    QTest::newRow("no reply to the end request")
        << unitFault([](EmulatedUnit::Faults &f) { f.silentCommand = CMD_LOAD_END; }) << noTransportFault
        << blocks << "usb device no ack!" << -3 << true;
    // In this row and the two below, the data arrived in full and only the answer to the end
    // request is refused, so ten "loading" reports come before the failure.
    QTest::newRow("end check refused: app_valid 0")
        << unitFault([](EmulatedUnit::Faults &f) { f.endAppValid = 0; }) << noTransportFault
        << blocks << "firmware updat fail" << -5 << true;
    // The image's end request carries 0x20220712 and 0x13540000; the values in this row and the
    // next differ from them.
    QTest::newRow("end check refused: other range start")
        << unitFault([](EmulatedUnit::Faults &f) { f.endRangeStart = 0x20230101; }) << noTransportFault
        << blocks << "firmware updat fail" << -5 << true;
    QTest::newRow("end check refused: other range end")
        << unitFault([](EmulatedUnit::Faults &f) { f.endRangeEnd = 0x12000000; }) << noTransportFault
        << blocks << "firmware updat fail" << -5 << true;
}

void TestTransfer::everyFaultEndsWithOneFinalStatus()
{
    QFETCH(EmulatedUnit::Faults, unitFaults);
    QFETCH(SimBus::TransportFaults, transportFaults);
    QFETCH(int, loadingReports);
    QFETCH(QString, finalText);
    QFETCH(int, finalPercent);
    QFETCH(bool, handleOpen);
    SimBus::setUnitFaults(unitId, unitFaults);
    SimBus::setTransportFaults(unitId, transportFaults);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(10 * 1024 - 100));
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    // The link as the final report finds it: a lost link is already closed
    // (and its storage empty), however the engine's call ended.
    bool openAtFinal = false;
    bool storageEmptyAtFinal = false;
    connect(&hid, &UsbHid::hidLoadEndSignal, this, [&](const QString &text) {
        if (text != QLatin1String("start") && text != QLatin1String("loading")) {
            openAtFinal = hid.hidHandle != nullptr;
            storageEmptyAtFinal = imageStorageEmpty(hid);
        }
    }, Qt::DirectConnection);
    hid.hidLoadSlot(QStringLiteral("start"));

    const std::vector<Report> reports = reportsOf(spy);
    QCOMPARE(openAtFinal, handleOpen);
    QCOMPARE(storageEmptyAtFinal, !handleOpen);
    QCOMPARE(int(reports.size()), 1 + loadingReports + 1);
    QCOMPARE(reports.front().text, QStringLiteral("start"));
    QCOMPARE(countOf(reports, QStringLiteral("loading")), loadingReports);
    QCOMPARE(reports.back().text, finalText);
    QCOMPARE(reports.back().percent, finalPercent);
    QCOMPARE(bool(hid.hidHandle), handleOpen);
    QCOMPARE(SimBus::busCounters().openHandles, handleOpen ? 1 : 0);
    if (handleOpen)
        QCOMPARE(hid.blockCount, uint16_t(10));
    else
        QVERIFY(imageStorageEmpty(hid));
    const EmulatedUnit unit = SimBus::unitSnapshot(unitId);
    QCOMPARE(unit.applicationWhole(), loadingReports == 10);
    QVERIFY(unit.record().violations.empty()); // whatever failed, the link sent nothing malformed
}

void TestTransfer::unplugFromAnotherThreadEndsTransfer()
{
    // Pacing stretches the transfer to seconds, which leaves time for the unplug to land in the
    // middle of it.
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    QThread worker;
    // Allocated on the heap and without a parent: an object with a parent cannot be moved to
    // another thread, and this one is deleted through deleteLater when the worker finishes.
    auto *hid = new UsbHid;
    QCOMPARE(hid->hidInit(), 0);
    loadAndOpen(*hid, longImage(0x20000)); // 128 blocks, about 2.7 s at full speed
    hid->moveToThread(&worker);
    connect(&worker, &QThread::finished, hid, &QObject::deleteLater);
    // Collected on this thread (queued), not by a QSignalSpy: a spy appends in
    // the emitting worker thread while this thread reads it.
    std::vector<Report> reports;
    // It lives on this thread, so signals emitted in the worker are queued to it. Declared after
    // reports, it is destroyed first, and the lambda can never touch a vector that is gone.
    QObject receiver; // ends the connection with this function
    connect(hid, &UsbHid::hidLoadEndSignal, &receiver,
            [&reports](const QString &text, int percent) { reports.push_back({text, percent}); });
    worker.start();
    // Queued, so the slot runs in the worker's event loop; a direct call would run the transfer on
    // this thread and block it.
    QMetaObject::invokeMethod(hid, "hidLoadSlot", Qt::QueuedConnection, Q_ARG(QString, QStringLiteral("start")));

    // The macro keeps processing events while it waits, and that is what delivers the queued
    // reports. Ten blocks of 128 prove that the transfer is under way and far from its end.
    QTRY_VERIFY_WITH_TIMEOUT(countOf(reports, QStringLiteral("loading")) >= 10, 5000);
    SimBus::unplug(unitId);
    QTRY_VERIFY_WITH_TIMEOUT(!reports.empty() && reports.back().text != QLatin1String("loading"), 5000);
    QTest::qWait(100); // nothing may follow the final status
    // The reference stays valid because no events are processed from here on, so nothing is
    // appended to the vector.
    const Report &last = reports.back();
    // The unplug can strike during a write or while waiting for an acknowledgement, so either
    // error is right, provided its code matches the text.
    QVERIFY2(last.text == QLatin1String("usb driver err, write!") || last.text == QLatin1String("usb driver err, read!"),
             qPrintable(last.text));
    QCOMPARE(last.percent, last.text.contains(QLatin1String("write")) ? -1 : -2);
    QVERIFY(countOf(reports, QStringLiteral("loading")) < 128);
    // Checked before the worker stops, so it is the failed transfer that closed the handle and not
    // the destruction of the object.
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    worker.quit();
    // The thread must have finished before worker goes out of scope: destroying a running QThread
    // aborts the program.
    worker.wait();
}

void TestTransfer::secondTransferOnSameHandle()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(3 * 1024);
    loadAndOpen(hid, image);
    QSignalSpy spy(&hid, &UsbHid::hidLoadEndSignal);
    hid.hidLoadSlot(QStringLiteral("start"));
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("ok"));
    // The window loads the image again and reopens; the old handle is released.
    loadAndOpen(hid, image);
    // Drops the first transfer's reports, so that the count below covers the second alone:
    // "start", three blocks, "ok".
    spy.clear();
    hid.hidLoadSlot(QStringLiteral("start"));
    QCOMPARE(spy.count(), 1 + 3 + 1);
    QCOMPARE(spy.last().at(0).toString(), QStringLiteral("ok"));
    // The unit's record spans both transfers, and the single open handle shows that reopening did
    // not leak the first.
    QCOMPARE(SimBus::unitSnapshot(unitId).record().startRequests, 2);
    QCOMPARE(SimBus::busCounters().openHandles, 1);
}

// The application object it creates is also what lets the unplug test receive queued signals on
// the main thread.
QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
