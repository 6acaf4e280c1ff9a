// The fault matrix: the real window and the emulated unit, with one fault
// (write failure, read failure, no reply, bad CRC, unplug) at one stage of an
// update (identification, start request, first, middle and last block, end
// check). Whatever goes wrong, the window must come back to monitoring with
// exactly one final status, the buttons set as after any update, no message
// box, polling running, and a following update of the re-attached unit must
// deliver the image byte for byte.
#include <QSignalSpy>
#include <QTest>

#include <cstdio>
#include <vector>

#include "builtinimagefiles.h"
#include "engine/hidpacket.h"
#include "engine/linkresult.h"
#include "sim/simbus.h"
#include "simunits.h"
#include "widgetprobe.h"

enum class Fault { WriteFails, ReadFails, NoReply, BadCrc, Unplug };
enum class Stage { Scan, StartRequest, FirstBlock, MiddleBlock, LastBlock, EndCheck };
Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Stage)

namespace {

constexpr int kFinalStatusTimeoutMs = 20000;
constexpr int kIdentifyTimeoutMs = 10000;
constexpr int kPollSettleMs = 600;
constexpr int kPacketsPerBlock = HidPacket::kPacketsPerBlock;

const QString kProduct = QStringLiteral("RX330A--2018");
// The built-in image for kProduct: 131072 bytes of payload, 128 blocks.
const QString kImageName = QStringLiteral("rx330ah_fm.dfu");
constexpr int kBlocks = 128;
constexpr int kMiddleBlock = kBlocks / 2;
constexpr int kLastBlock = kBlocks - 1;


struct Status
{
    QString text;
    int percent;
    // The window at the moment the status arrived (its own slot ran first).
    QString statusLine;
    bool loadEnabled;
    bool aboutEnabled;
    bool busy;
    bool polling;
    int barValue;
    bool barTextVisible;
};

bool isFinal(const QString &text)
{
    return text != QLatin1String(TransferReport::kStart) && text != QLatin1String(TransferReport::kLoading);
}

int blockOf(Stage stage)
{
    switch (stage) {
    case Stage::FirstBlock: return 0;
    case Stage::MiddleBlock: return kMiddleBlock;
    case Stage::LastBlock: return kLastBlock;
    default: return -1;
    }
}

uint8_t commandOf(Stage stage)
{
    switch (stage) {
    case Stage::Scan: return CMD_PRODUCT_INFO;
    case Stage::StartRequest: return CMD_LOAD_START;
    case Stage::EndCheck: return CMD_LOAD_END;
    default: return CMD_LOAD_DATA;
    }
}

// Writes counted from just before the click: the start request is write 1,
// block b's packets are writes 2 + 19b .. 20 + 19b, the end request follows.
int writeNumberOf(Stage stage)
{
    switch (stage) {
    case Stage::Scan: return 1; // counted from the attach: the product information request
    case Stage::StartRequest: return 1;
    case Stage::EndCheck: return 2 + kBlocks * kPacketsPerBlock;
    default: return 2 + blockOf(stage) * kPacketsPerBlock + kPacketsPerBlock / 2; // a packet inside the block
    }
}

void armFault(int unit, Fault fault, Stage stage)
{
    SimBus::TransportFaults transport;
    EmulatedUnit::Faults behaviour;
    const int block = blockOf(stage);
    switch (fault) {
    case Fault::WriteFails:
        transport.failWriteNumber = writeNumberOf(stage);
        break;
    case Fault::ReadFails:
        transport.failReadCommand = commandOf(stage);
        transport.failReadBlock = block;
        break;
    case Fault::NoReply:
        if (block >= 0)
            behaviour.silentBlock = block;
        else
            behaviour.silentCommand = commandOf(stage);
        break;
    case Fault::BadCrc:
        if (block >= 0)
            behaviour.badCrcBlock = block;
        else
            behaviour.badCrcCommand = commandOf(stage);
        break;
    case Fault::Unplug:
        if (block >= 0)
            transport.unplugAtBlock = block;
        else
            transport.unplugAtCommand = commandOf(stage);
        break;
    }
    SimBus::setTransportFaults(unit, transport);
    SimBus::setUnitFaults(unit, behaviour);
}

} // namespace

class FaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void faultEndsUpdateCleanly_data();
    void faultEndsUpdateCleanly();
    void cleanupTestCase();

private:
    bool waitForIdentifiedUnit(Widget &window);
    bool runUpdate(Widget &window, std::vector<Status> &statuses);
    void checkRecoveryUpdate(Widget &window, int unit);

    QByteArray builtInBytes;
    int rowsRun = 0;
    int rowsSurvived = 0;
};

void FaultMatrix::initTestCase()
{
    builtInBytes = TestSupport::builtInPayload(kImageName);
    QCOMPARE(builtInBytes.size(), kBlocks * 1024);
}

void FaultMatrix::faultEndsUpdateCleanly_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Stage>("stage");
    QTest::addColumn<QString>("workerStatus"); // the final status the worker must send
    QTest::addColumn<int>("statusCode");

    const struct { Fault fault; const char *name; } faults[] = {
        {Fault::WriteFails, "write failure"}, {Fault::ReadFails, "read failure"},
        {Fault::NoReply, "no reply"},         {Fault::BadCrc, "bad CRC"},
        {Fault::Unplug, "unplug"},
    };
    const struct { Stage stage; const char *name; } stages[] = {
        {Stage::Scan, "scan"},
        {Stage::StartRequest, "start request"},
        {Stage::FirstBlock, "first block"},
        {Stage::MiddleBlock, "middle block"},
        {Stage::LastBlock, "last block"},
        {Stage::EndCheck, "end check"},
    };
    for (const auto &f : faults) {
        for (const auto &s : stages) {
            QString status;
            int code = 0;
            switch (f.fault) {
            case Fault::WriteFails:
            case Fault::Unplug: // the unit vanishes as the request is written
                status = QLatin1String(TransferReport::kWriteFailed);
                code = LinkResult::kWriteFailed;
                break;
            case Fault::ReadFails:
                status = QLatin1String(TransferReport::kReadFailed);
                code = LinkResult::kReadFailed;
                break;
            case Fault::NoReply:
                status = QLatin1String(TransferReport::kNoAck);
                code = LinkResult::kNoReply;
                break;
            case Fault::BadCrc:
                // The start reply's content and the end reply's CRC are not
                // examined; a block acknowledgement's CRC is.
                if (s.stage == Stage::StartRequest || s.stage == Stage::EndCheck) {
                    status = QLatin1String(TransferReport::kOk);
                    code = LinkResult::kOk;
                } else {
                    status = QLatin1String(TransferReport::kUpdateFailed);
                    code = LinkResult::kBadCrc;
                }
                break;
            }
            if (s.stage == Stage::Scan)
                status.clear(); // no update runs while the unit is identified
            QTest::addRow("%s at %s", f.name, s.name) << f.fault << s.stage << status << code;
        }
    }
}

bool FaultMatrix::waitForIdentifiedUnit(Widget &window)
{
    QLabel *device = child<QLabel>(window, "label_5");
    QPushButton *load = child<QPushButton>(window, "pushButtonLoad");
    // Identified: the link knows the unit's path. A unit whose identification
    // failed is shown by its name all the same, but has no path to be updated
    // by until a poll identifies it.
    return QTest::qWaitFor(
        [&] {
            return device->text().startsWith(kProduct) && WidgetProbe::link(window)->devicePath[0] != 0
                && load->isEnabled() && !WidgetProbe::updateBusy(window);
        },
        kIdentifyTimeoutMs);
}

// Clicks the update button and collects every status of the worker until the
// final one, as the window receives them (queued, in order, after its own slot).
bool FaultMatrix::runUpdate(Widget &window, std::vector<Status> &statuses)
{
    QLabel *line = child<QLabel>(window, "label_result");
    QPushButton *load = child<QPushButton>(window, "pushButtonLoad");
    QPushButton *about = child<QPushButton>(window, "pushButton_3");
    QProgressBar *bar = child<QProgressBar>(window, "progressBar");
    QObject receiver;
    QObject::connect(WidgetProbe::link(window), &UsbHid::hidLoadEndSignal, &receiver,
                     [&](const QString &text, int percent) {
                         statuses.push_back({text, percent, line->text(), load->isEnabled(), about->isEnabled(),
                                             WidgetProbe::updateBusy(window), WidgetProbe::polling(window),
                                             bar->value(), bar->isTextVisible()});
                     });
    load->click();
    const bool ended = QTest::qWaitFor(
        [&] { return !statuses.empty() && isFinal(statuses.back().text); }, kFinalStatusTimeoutMs);
    // Anything the worker might still send would arrive now.
    QTest::qWait(kPollSettleMs);
    return ended;
}

void FaultMatrix::checkRecoveryUpdate(Widget &window, int unit)
{
    SimBus::setTransportFaults(unit, SimBus::TransportFaults());
    SimBus::setUnitFaults(unit, EmulatedUnit::Faults());
    if (!SimBus::isPlugged(unit))
        SimBus::replug(unit);
    QVERIFY2(waitForIdentifiedUnit(window), "the re-attached unit is not shown");
    SimBus::withUnit(unit, [](EmulatedUnit &emulated) { emulated.clearRecord(); });

    std::vector<Status> statuses;
    QVERIFY2(runUpdate(window, statuses), "the following update gave no final status");
    QCOMPARE(statuses.back().text, QLatin1String(TransferReport::kOk));
    QCOMPARE(statuses.back().statusLine, QStringLiteral("Updated successfully"));
    const EmulatedUnit after = SimBus::unitSnapshot(unit);
    QVERIFY(after.applicationWhole());
    QCOMPARE(TestSupport::receivedBytes(after), builtInBytes);
}

void FaultMatrix::faultEndsUpdateCleanly()
{
    QFETCH(Fault, fault);
    QFETCH(Stage, stage);
    QFETCH(QString, workerStatus);
    QFETCH(int, statusCode);
    ++rowsRun;

    SimBus::reset();
    SimBus::UnitConfig config;
    config.product = kProduct.toStdWString();
    const int unit = SimBus::attach(config);
    if (stage == Stage::Scan)
        armFault(unit, fault, stage); // before the window's first poll
    BoxCatcher boxes;
    Widget window;
    window.show();

    if (stage == Stage::Scan) {
        // Identification fails again and again (or the unit vanishes); the
        // window keeps polling and shows what it knows, without a message.
        const int enumerations = SimBus::busCounters().enumerations;
        QVERIFY(QTest::qWaitFor([&] { return SimBus::busCounters().enumerations >= enumerations + 3; },
                                kIdentifyTimeoutMs));
        QVERIFY(WidgetProbe::polling(window));
        QVERIFY(!WidgetProbe::updateBusy(window));
        QCOMPARE(child<QLabel>(window, "label_result")->text(), QString());
        if (fault == Fault::Unplug)
            QTRY_COMPARE(child<QLabel>(window, "label_5")->text(), QStringLiteral("Not connnect"));
    } else {
        QVERIFY2(waitForIdentifiedUnit(window), "the unit is not shown");
        SimBus::resetCounters();
        armFault(unit, fault, stage);

        std::vector<Status> statuses;
        QVERIFY2(runUpdate(window, statuses), "the update gave no final status");

        // Exactly one final status, the last one, after "start" and one
        // "loading" per acknowledged block.
        int finals = 0;
        for (const Status &status : statuses)
            finals += isFinal(status.text) ? 1 : 0;
        QCOMPARE(finals, 1);
        QCOMPARE(statuses.front().text, QLatin1String(TransferReport::kStart));
        const Status &final = statuses.back();
        QCOMPARE(final.text, workerStatus);
        QCOMPARE(final.percent, statusCode);
        int expectedLoadings = kBlocks;
        if (statusCode != 0)
            expectedLoadings = stage == Stage::StartRequest ? 0 : stage == Stage::EndCheck ? kBlocks : blockOf(stage);
        QCOMPARE(int(statuses.size()), 2 + expectedLoadings);

        // The window at the moment the final status arrived.
        const bool success = final.text == QLatin1String(TransferReport::kOk);
        QCOMPARE(final.statusLine, success ? QStringLiteral("Updated successfully") : QStringLiteral("Updated failed"));
        QVERIFY(!final.busy);
        QVERIFY(final.polling);
        QVERIFY(final.aboutEnabled);
        QVERIFY(final.loadEnabled); // the image is not older than the unit's firmware
        QCOMPARE(final.barTextVisible, !success);
        if (!success && expectedLoadings > 0)
            QCOMPARE(final.barValue, 100 * expectedLoadings / kBlocks);

        // Back to monitoring: polls run again.
        const int enumerations = SimBus::busCounters().enumerations;
        QVERIFY(QTest::qWaitFor([&] { return SimBus::busCounters().enumerations >= enumerations + 2; },
                                kIdentifyTimeoutMs));
        if (fault == Fault::Unplug)
            QTRY_COMPARE(child<QLabel>(window, "label_5")->text(), QStringLiteral("Not connnect"));
        else
            QTRY_VERIFY(child<QPushButton>(window, "pushButtonLoad")->isEnabled());
        // The result is still on screen, whether the unit stayed or left.
        QCOMPARE(child<QLabel>(window, "label_result")->text(), final.statusLine);
        QCOMPARE(child<QProgressBar>(window, "progressBar")->value(), final.barValue);
    }
    QVERIFY(!BoxCatcher::anyBoxOpen());
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.summary()));

    checkRecoveryUpdate(window, unit);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(boxes.boxes.isEmpty(), qPrintable(boxes.summary()));
    ++rowsSurvived;
}

void FaultMatrix::cleanupTestCase()
{
    std::printf("fault matrix: %d of %d faults survived (clean end, back to monitoring, next update byte for byte)\n",
                rowsSurvived, rowsRun);
    std::fflush(stdout);
}

QTEST_MAIN(FaultMatrix)
#include "tst_faultmatrix.moc"
