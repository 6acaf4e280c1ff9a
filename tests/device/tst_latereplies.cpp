// Replies that come after their exchange gave up: each exchange takes only
// its own reply, so a unit that answers its identification late is still
// updated whole, in the same opening or after a new one, and a later look
// for the late reply shows the unit's date.
#include "simunits.h"
#include "usbhidfixture.h"

#include "engine/crc.h"
#include "engine/hidpacket.h"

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

// How the late reply meets the link.
enum Mode {
    SameOpening,    // the product information gives up; the transfer follows in the same opening
    OverClose,      // the same, with a close and a new opening before the transfer
    Identification, // an identification (open, ask, close), then the transfer
};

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
    void owedAnswerDuringExchangeIsPassedOver_data();
    void owedAnswerDuringExchangeIsPassedOver();
    void failedReadOfWaitingReportIsReadFailure_data();
    void failedReadOfWaitingReportIsReadFailure();
};

void TestLateReplies::init()
{
    SimBus::reset();
}

void TestLateReplies::lateIdentificationThenWholeTransfer_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<int>("mode");
    // In one opening the late reply comes while the transfer waits for its
    // start reply; after a close the unit holds it for the next opening.
    QTest::newRow("40 ms, same opening") << 40 << int(SameOpening);
    QTest::newRow("500 ms, same opening") << 500 << int(SameOpening);
    QTest::newRow("40 ms, held over a close") << 40 << int(OverClose);
    QTest::newRow("500 ms, reopened before it is due") << 500 << int(OverClose);
    // As rx330ctl and the window identify (open, ask, close): the
    // identification gives up in its own polling, and a later look, a poll
    // apart, takes the late reply and shows the date.
    QTest::newRow("300 ms, taken at a later look") << 300 << int(Identification);
    QTest::newRow("500 ms, taken at a later look") << 500 << int(Identification);
}

void TestLateReplies::lateIdentificationThenWholeTransfer()
{
    QFETCH(int, lateMs);
    QFETCH(int, mode);
    SimBus::UnitConfig config;
    config.pacing = SimBus::Pacing::UsbFullSpeed;
    const int unit = SimBus::attach(config);
    SimBus::setTransportFaults(unit, lateFaults(CMD_PRODUCT_INFO, lateMs));
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(kPayloadSize);
    if (mode == Identification) {
        int productInfoResult = -1;
        QCOMPARE(hid.hidIdentify({"sim:unit-1", "RX330A--2018", "00000001"}, &productInfoResult), 0);
        skipWhenInTime(productInfoResult);
        QCOMPARE(productInfoResult, LinkResult::kNoReply);
        QCOMPARE(hid.fwDate, 0u);
        QVERIFY(hid.productInfoOwed());
        QVERIFY(hid.hidHandle); // kept open: the late reply waits in its queue
        int looks = 0;
        while (hid.productInfoOwed()) {
            QThread::msleep(UnitEngine::kLookAgainIntervalMs);
            QCOMPARE(hid.hidLookAgain(&productInfoResult), 0);
            ++looks;
        }
        QVERIFY(!hid.hidHandle); // closed once the date came
        QCOMPARE(productInfoResult, LinkResult::kOk);
        QVERIFY(looks > 1 && looks <= UnitEngine::kLateProductInfoLooks);
        QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:unit-1"));
        QCOMPARE(hid.serialText, QStringLiteral("00000001"));
        QCOMPARE(hid.serialValue, 1);
        QCOMPARE(hid.fwDate, 0x20220712u);
        QCOMPARE(hid.fwTime, 0x13540000u);
        loadAndOpen(hid, image);
    } else {
        // The product information alone gives up after its own polling.
        if (mode == SameOpening)
            loadAndOpen(hid, image);
        else
            QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
        const int productInfoResult = hid.hidReadProductInfo();
        skipWhenInTime(productInfoResult);
        QCOMPARE(productInfoResult, LinkResult::kNoReply);
        QCOMPARE(hid.fwDate, 0u); // shown without a date
        if (mode == OverClose) {
            hid.hidClose();
            if (lateMs < 100)
                QThread::msleep(uint(lateMs) + 20); // the reply falls due while the unit is closed
            loadAndOpen(hid, image);
        }
    }

    QString last;
    QObject::connect(&hid, &UsbHid::hidLoadEndSignal, [&last](const QString &text, int) { last = text; });
    hid.hidLoadSlot(QString::fromLatin1(TransferReport::kStart));
    QCOMPARE(last, QString::fromLatin1(TransferReport::kOk));
    const EmulatedUnit received = SimBus::unitSnapshot(unit);
    QVERIFY(received.applicationWhole());
    QCOMPARE(receivedBytes(received), image.mid(76));
    // Asked again at each look that found no reply waiting, never after the date came.
    if (mode == Identification)
        QVERIFY(received.record().productInfoRequests <= UnitEngine::kLateProductInfoLooks);
    else
        QCOMPARE(received.record().productInfoRequests, 1);
    QVERIFY(waitingReport(hid.hidHandle).isEmpty()); // the late reply was read, not left behind
}

void TestLateReplies::owedAnswerDuringExchangeIsPassedOver_data()
{
    QTest::addColumn<int>("command");
    QTest::newRow("during start") << int(CMD_LOAD_START);
    QTest::newRow("during block") << int(CMD_LOAD_DATA);
    QTest::newRow("during end check") << int(CMD_LOAD_END);
}

void TestLateReplies::owedAnswerDuringExchangeIsPassedOver()
{
    QFETCH(int, command);
    const int unit = SimBus::attach();
    // The product information's answer arrives while the exchange polls; its
    // own reply, in order behind it, comes next.
    SimBus::setTransportFaults(unit, lateFaults(CMD_PRODUCT_INFO, 100));
    EmulatedUnit::Faults unitFaults;
    unitFaults.endAppValid = 1;
    SimBus::setUnitFaults(unit, unitFaults);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    if (command != CMD_LOAD_START)
        QCOMPARE(hid.hidLoadStart(), LinkResult::kOk);
    const int productInfoResult = hid.hidReadProductInfo();
    skipWhenInTime(productInfoResult);
    QCOMPARE(productInfoResult, LinkResult::kNoReply);

    unsigned char block[kBlockSize] = {};
    const int result = command == CMD_LOAD_START ? hid.hidLoadStart()
                     : command == CMD_LOAD_DATA  ? hid.hidLoadData(block, 0)
                                                 : hid.hidLoadEnd();
    QCOMPARE(result, LinkResult::kOk);
    // Both replies were read: the late one passed over, then this exchange's own.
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

QTEST_GUILESS_MAIN(TestLateReplies)
#include "tst_latereplies.moc"
