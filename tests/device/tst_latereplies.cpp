// Replies that come after their exchange gave up: each exchange takes only
// its own reply, so a unit that answers its identification late is still
// updated whole, in the same opening or after a new one.
#include "simunits.h"
#include "usbhidfixture.h"

#include "base/crc.h"
#include "device/hidpacket.h"

#include <hidapi.h>

#include <QThread>


using namespace TestSupport;
using namespace HidPacket;

namespace {

// Enough blocks that a transfer at full speed outlasts a late reply of 500 ms.
constexpr int kPayloadSize = 40 * 1024 + 100;

SimBus::TransportFaults lateFaults(uint8_t command, int lateMs)
{
    SimBus::TransportFaults faults;
    faults.lateCommand = command;
    faults.lateMs = lateMs;
    return faults;
}

// A request with `command` written past the engine, as an earlier opening
// or program left it unanswered.
void writeRawRequest(hid_device *handle, uint8_t command)
{
    unsigned char report[kReportSize] = {};
    report[1] = command;
    crcAppend(report + 1, kPacketSize);
    QCOMPARE(hid_write(handle, report, kReportSize), kReportSize);
}

// The first report still waiting on the handle, or an empty array.
QByteArray waitingReport(hid_device *handle)
{
    unsigned char packet[kPacketSize];
    const int count = hid_read_timeout(handle, packet, kPacketSize, 0);
    return count > 0 ? QByteArray(reinterpret_cast<const char *>(packet), count) : QByteArray();
}

} // namespace

// A machine so loaded that the identification's 20 ms of polling outlast a
// 40 ms late reply gets the answer in time: the row then shows nothing.
#define skipWhenInTime(productInfoResult)                                                          \
    do {                                                                                           \
        if ((productInfoResult) == LinkResult::kOk)                                                \
            QSKIP("the identification outlasted the late reply: the machine is too loaded");       \
    } while (false)

class TestLateReplies : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void lateIdentificationThenWholeTransfer_data();
    void lateIdentificationThenWholeTransfer();
    void staleAnswerDuringExchangeIsPassedOver_data();
    void staleAnswerDuringExchangeIsPassedOver();
    void failedReadOfWaitingReportIsReadFailure_data();
    void failedReadOfWaitingReportIsReadFailure();
    void answersAnotherRequest_data();
    void answersAnotherRequest();
};

void TestLateReplies::init()
{
    SimBus::reset();
}

void TestLateReplies::lateIdentificationThenWholeTransfer_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("reopen");
    // In one opening the late reply comes while the transfer waits for its
    // start reply; after a close the unit holds it for the next opening.
    QTest::newRow("40 ms, same opening") << 40 << false;
    QTest::newRow("500 ms, same opening") << 500 << false;
    QTest::newRow("40 ms, held over a close") << 40 << true;
    QTest::newRow("500 ms, reopened before it is due") << 500 << true;
}

void TestLateReplies::lateIdentificationThenWholeTransfer()
{
    QFETCH(int, lateMs);
    QFETCH(bool, reopen);
    SimBus::UnitConfig config;
    config.pacing = SimBus::Pacing::UsbFullSpeed;
    const int unit = SimBus::attach(config);
    SimBus::setTransportFaults(unit, lateFaults(CMD_PRODUCT_INFO, lateMs));
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(kPayloadSize);
    if (reopen) {
        // As rx330ctl does: identify (open, ask, close), then open again to update.
        int productInfoResult = 0;
        QCOMPARE(hid.hidIdentify({"sim:unit-1", "RX330A--2018", "00000001"}, &productInfoResult), 0);
        skipWhenInTime(productInfoResult);
        QCOMPARE(productInfoResult, LinkResult::kNoReply);
        if (lateMs < 100)
            QThread::msleep(uint(lateMs) + 20); // the reply falls due while the unit is closed
        loadAndOpen(hid, image);
    } else {
        loadAndOpen(hid, image);
        const int productInfoResult = hid.hidReadProductInfo();
        skipWhenInTime(productInfoResult);
        QCOMPARE(productInfoResult, LinkResult::kNoReply);
    }
    QCOMPARE(hid.fwDate, 0u); // shown without a date

    QString last;
    QObject::connect(&hid, &UsbHid::hidLoadEndSignal, [&last](const QString &text, int) { last = text; });
    hid.hidLoadSlot(QString::fromLatin1(TransferReport::kStart));
    QCOMPARE(last, QString::fromLatin1(TransferReport::kOk));
    const EmulatedUnit received = SimBus::unitSnapshot(unit);
    QVERIFY(received.applicationWhole());
    QCOMPARE(receivedBytes(received), image.mid(76));
    QCOMPARE(received.record().productInfoRequests, 1);
    QVERIFY(waitingReport(hid.hidHandle).isEmpty()); // the late reply was read, not left behind
}

void TestLateReplies::staleAnswerDuringExchangeIsPassedOver_data()
{
    QTest::addColumn<int>("staleCommand");
    QTest::addColumn<int>("command");
    for (const int stale : {CMD_PRODUCT_INFO, CMD_APP_INFO}) {
        const QByteArray prefix = stale == CMD_PRODUCT_INFO ? "0x05 " : "0x09 ";
        QTest::newRow(prefix + "during start") << stale << int(CMD_LOAD_START);
        QTest::newRow(prefix + "during block") << stale << int(CMD_LOAD_DATA);
        QTest::newRow(prefix + "during end check") << stale << int(CMD_LOAD_END);
    }
}

void TestLateReplies::staleAnswerDuringExchangeIsPassedOver()
{
    QFETCH(int, staleCommand);
    QFETCH(int, command);
    const int unit = SimBus::attach();
    // The stale answer arrives while the exchange polls; its own reply, in
    // order behind it, comes next.
    SimBus::setTransportFaults(unit, lateFaults(uint8_t(staleCommand), 100));
    EmulatedUnit::Faults unitFaults;
    unitFaults.endAppValid = 1;
    SimBus::setUnitFaults(unit, unitFaults);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    if (command != CMD_LOAD_START)
        QCOMPARE(hid.hidLoadStart(), LinkResult::kOk);
    writeRawRequest(hid.hidHandle, uint8_t(staleCommand));

    unsigned char block[kBlockSize] = {};
    const int result = command == CMD_LOAD_START ? hid.hidLoadStart()
                     : command == CMD_LOAD_DATA  ? hid.hidLoadData(block, 0)
                                                 : hid.hidLoadEnd();
    QCOMPARE(result, LinkResult::kOk);
    // Both replies were read: the stale one passed over, then this exchange's own.
    QCOMPARE(waitingReport(hid.hidHandle), QByteArray());
}

void TestLateReplies::failedReadOfWaitingReportIsReadFailure_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("before product information") << int(CMD_PRODUCT_INFO);
    QTest::newRow("before start") << int(CMD_LOAD_START);
    QTest::newRow("before a block") << int(CMD_LOAD_DATA);
    QTest::newRow("before end check") << int(CMD_LOAD_END);
}

void TestLateReplies::failedReadOfWaitingReportIsReadFailure()
{
    QFETCH(int, command);
    const int unit = SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    // An application-information reply waits; reading it fails.
    writeRawRequest(hid.hidHandle, CMD_APP_INFO);
    SimBus::TransportFaults faults;
    faults.failReadCommand = CMD_APP_INFO;
    SimBus::setTransportFaults(unit, faults);
    SimBus::withUnit(unit, [](EmulatedUnit &emulated) { emulated.clearRecord(); });

    unsigned char block[kBlockSize] = {};
    const int result = command == CMD_PRODUCT_INFO ? hid.hidReadProductInfo()
                     : command == CMD_LOAD_START   ? hid.hidLoadStart()
                     : command == CMD_LOAD_DATA    ? hid.hidLoadData(block, 0)
                                                   : hid.hidLoadEnd();
    QCOMPARE(result, LinkResult::kReadFailed);
    QVERIFY(!hid.hidHandle); // a failed read closes the link, as any other
    QVERIFY(SimBus::unitSnapshot(unit).record().requests.empty()); // the request was never written
}

void TestLateReplies::answersAnotherRequest_data()
{
    QTest::addColumn<int>("echoed");
    QTest::addColumn<bool>("crcRight");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("another");
    QTest::newRow("own product information") << int(CMD_PRODUCT_INFO) << true << int(CMD_PRODUCT_INFO) << false;
    QTest::newRow("own application information") << int(CMD_APP_INFO) << true << int(CMD_APP_INFO) << false;
    QTest::newRow("0x05 during start") << int(CMD_PRODUCT_INFO) << true << int(CMD_LOAD_START) << true;
    QTest::newRow("0x09 during a block") << int(CMD_APP_INFO) << true << int(CMD_LOAD_DATA) << true;
    QTest::newRow("0x05 during end check") << int(CMD_PRODUCT_INFO) << true << int(CMD_LOAD_END) << true;
    QTest::newRow("0x09 during product information") << int(CMD_APP_INFO) << true << int(CMD_PRODUCT_INFO) << true;
    // A damaged reply is this exchange's to judge: it fails with -4 there.
    QTest::newRow("0x05 with wrong CRC during start") << int(CMD_PRODUCT_INFO) << false << int(CMD_LOAD_START) << false;
    QTest::newRow("0x09 with wrong CRC during a block") << int(CMD_APP_INFO) << false << int(CMD_LOAD_DATA) << false;
    // Only 0x05 and 0x09 are known echoes: other bytes may be any exchange's reply.
    QTest::newRow("0x06 during product information") << 0x06 << true << int(CMD_PRODUCT_INFO) << false;
    QTest::newRow("0x5A during end check") << int(CMD_LOAD_DATA) << true << int(CMD_LOAD_END) << false;
    QTest::newRow("0x55 during a block") << int(CMD_LOAD_START) << true << int(CMD_LOAD_DATA) << false;
}

void TestLateReplies::answersAnotherRequest()
{
    QFETCH(int, echoed);
    QFETCH(bool, crcRight);
    QFETCH(int, command);
    QFETCH(bool, another);
    unsigned char reply[kPacketSize] = {};
    reply[kCommandOffset] = uint8_t(echoed);
    reply[8] = 0x12;
    crcAppend(reply, kPacketSize);
    if (!crcRight)
        reply[kPacketSize - 1] ^= 0x01;
    QCOMPARE(UnitEngine::answersAnotherRequest(reply, uint8_t(command)), another);
}

QTEST_GUILESS_MAIN(TestLateReplies)
#include "tst_latereplies.moc"
