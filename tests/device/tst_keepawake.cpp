// While a transfer runs, the system is kept from sleeping, and only then:
// what the device link asks of Windows (keepawake_windows.h), transfer by
// transfer, whatever ends it.
#include "device/keepawake_windows.h"
#include "simunits.h"
#include "usbhidfixture.h"

#include <QtTest>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

using namespace TestSupport;

Q_DECLARE_METATYPE(EmulatedUnit::Faults)
Q_DECLARE_METATYPE(SimBus::TransportFaults)

namespace {

// Windows keeps one execution state per thread; so does the stand-in.
std::mutex stateMutex;
std::map<DWORD, EXECUTION_STATE> threadStates;
std::vector<DWORD> callingThreads;

EXECUTION_STATE WINAPI setState(EXECUTION_STATE flags)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    const DWORD thread = GetCurrentThreadId();
    callingThreads.push_back(thread);
    const auto found = threadStates.find(thread);
    const EXECUTION_STATE before = found == threadStates.end() ? ES_CONTINUOUS : found->second;
    if (flags & ES_CONTINUOUS)
        threadStates[thread] = flags;
    return before;
}

EXECUTION_STATE stateOf(DWORD thread)
{
    const std::lock_guard<std::mutex> lock(stateMutex);
    const auto found = threadStates.find(thread);
    return found == threadStates.end() ? ES_CONTINUOUS : found->second;
}

constexpr EXECUTION_STATE kAwake = ES_CONTINUOUS | ES_SYSTEM_REQUIRED;

} // namespace

class TestKeepAwake : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void systemKeptUpExactlyWhileTransferRuns_data();
    void systemKeptUpExactlyWhileTransferRuns();
    void identificationAsksNothing();

private:
    int unitId = 0;
};

void TestKeepAwake::init()
{
    KeepAwakeWindows::setThreadExecutionState() = setState;
    threadStates.clear();
    callingThreads.clear();
    SimBus::reset();
    unitId = SimBus::attach();
}

void TestKeepAwake::cleanup()
{
    KeepAwakeWindows::setThreadExecutionState() = SetThreadExecutionState;
}

void TestKeepAwake::systemKeptUpExactlyWhileTransferRuns_data()
{
    QTest::addColumn<EmulatedUnit::Faults>("unitFaults");
    QTest::addColumn<SimBus::TransportFaults>("transportFaults");
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("stopAtBlock"); // -1: no stop asked for
    QTest::addColumn<QString>("finalText");
    QTest::addColumn<bool>("asCommandLine"); // rx330ctl's way: the link with the engine's callback

    const EmulatedUnit::Faults noUnitFault;
    const SimBus::TransportFaults noTransportFault;
    EmulatedUnit::Faults refusing;
    refusing.endAppValid = 0;
    SimBus::TransportFaults unplugging;
    unplugging.unplugAtBlock = 3;
    for (const bool asCommandLine : {false, true}) {
        const char *path = asCommandLine ? "rx330ctl: " : "window: ";
        QTest::newRow(qPrintable(QString::fromLatin1(path) + QLatin1String("finished")))
            << noUnitFault << noTransportFault << true << -1 << "ok" << asCommandLine;
        QTest::newRow(qPrintable(QString::fromLatin1(path) + QLatin1String("end check refused")))
            << refusing << noTransportFault << true << -1 << "firmware updat fail" << asCommandLine;
        QTest::newRow(qPrintable(QString::fromLatin1(path) + QLatin1String("unit gone at block 3")))
            << noUnitFault << unplugging << true << -1 << "usb driver err, write!" << asCommandLine;
        QTest::newRow(qPrintable(QString::fromLatin1(path) + QLatin1String("stopped at a block boundary")))
            << noUnitFault << noTransportFault << true << 2 << "stopped at a block boundary" << asCommandLine;
        QTest::newRow(qPrintable(QString::fromLatin1(path) + QLatin1String("no unit open")))
            << noUnitFault << noTransportFault << false << -1 << "hidHandle is NULL" << asCommandLine;
    }
}

void TestKeepAwake::systemKeptUpExactlyWhileTransferRuns()
{
    QFETCH(EmulatedUnit::Faults, unitFaults);
    QFETCH(SimBus::TransportFaults, transportFaults);
    QFETCH(bool, open);
    QFETCH(int, stopAtBlock);
    QFETCH(QString, finalText);
    QFETCH(bool, asCommandLine);
    SimBus::setUnitFaults(unitId, unitFaults);
    SimBus::setTransportFaults(unitId, transportFaults);

    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    if (open)
        loadAndOpen(hid, longImage(10 * 1024));
    // The transfer on a thread of its own, as in both programs; each report
    // notes that thread's state as it is emitted.
    struct Seen {
        QString text;
        EXECUTION_STATE state;
    };
    std::vector<Seen> seen;
    DWORD transferThread = 0;
    int loading = 0;
    const auto note = [&](const QString &text) {
        seen.push_back({text, stateOf(GetCurrentThreadId())});
        if (text == QLatin1String("loading") && ++loading == stopAtBlock)
            hid.requestStop();
    };
    QObject::connect(&hid, &UsbHid::hidLoadEndSignal, &hid,
                     [&](const QString &text, int) { note(text); }, Qt::DirectConnection);
    std::thread transfer([&] {
        transferThread = GetCurrentThreadId();
        if (asCommandLine)
            hid.runTransfer([&](const char *text, int) { note(QString::fromLatin1(text)); });
        else
            hid.hidLoadSlot(QStringLiteral("start"));
    });
    transfer.join();

    QVERIFY(!seen.empty());
    QCOMPARE(seen.back().text, finalText);
    for (const Seen &report : seen) {
        QVERIFY2((report.state & kAwake) == kAwake, qPrintable(report.text));
        QVERIFY2((report.state & ES_DISPLAY_REQUIRED) == 0, qPrintable(report.text)); // the display may sleep
    }
    QCOMPARE(stateOf(transferThread), EXECUTION_STATE(ES_CONTINUOUS)); // no request left behind
    QCOMPARE(callingThreads, std::vector<DWORD>(2, transferThread));
}

void TestKeepAwake::identificationAsksNothing()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QVERIFY(callingThreads.empty());
}

QTEST_GUILESS_MAIN(TestKeepAwake)
#include "tst_keepawake.moc"
