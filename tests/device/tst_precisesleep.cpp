// The engine's pauses on Windows: which of the system's timers they wait on,
// seen through the calls they make (precisesleep_windows.h).
#include "device/precisesleep.h"
#include "device/precisesleep_windows.h"

#include <QElapsedTimer>
#include <QStringList>
#include <QtTest>

#include <thread>
#include <vector>

Q_DECLARE_METATYPE(std::vector<unsigned long>)

namespace {

// What the stand-ins were asked, in order, one text a call.
QStringList calls;
bool timerRefused = false; // as Windows before 10 1803 refuses the flag
bool settingRefused = false;
HANDLE const kTimer = reinterpret_cast<HANDLE>(0x7a11);

HANDLE WINAPI createTimer(LPSECURITY_ATTRIBUTES, LPCWSTR name, DWORD flags, DWORD access)
{
    calls << QStringLiteral("create flags=%1 named=%2 wait=%3")
                 .arg(flags)
                 .arg(name != nullptr)
                 .arg((access & SYNCHRONIZE) != 0 && (access & TIMER_MODIFY_STATE) != 0);
    if (timerRefused) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return kTimer;
}

BOOL WINAPI setTimer(HANDLE timer, const LARGE_INTEGER *due, LONG period, PTIMERAPCROUTINE, LPVOID, BOOL resume)
{
    calls << QStringLiteral("set %1 due=%2 period=%3 resume=%4")
                 .arg(timer == kTimer ? "timer" : "other")
                 .arg(due->QuadPart)
                 .arg(period)
                 .arg(resume);
    return settingRefused ? FALSE : TRUE;
}

DWORD WINAPI waitFor(HANDLE handle, DWORD)
{
    calls << QStringLiteral("wait %1").arg(handle == kTimer ? "timer" : "other");
    return WAIT_OBJECT_0;
}

BOOL WINAPI closeTimer(HANDLE handle)
{
    calls << QStringLiteral("close %1").arg(handle == kTimer ? "timer" : "other");
    return TRUE;
}

MMRESULT WINAPI beginPeriod(UINT ms)
{
    calls << QStringLiteral("begin %1").arg(ms);
    return TIMERR_NOERROR;
}

MMRESULT WINAPI endPeriod(UINT ms)
{
    calls << QStringLiteral("end %1").arg(ms);
    return TIMERR_NOERROR;
}

void WINAPI sleepFor(DWORD ms)
{
    calls << QStringLiteral("sleep %1").arg(ms);
}

} // namespace

class TestPreciseSleep : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();
    void pausesWaitOnTheirThreadsTimer_data();
    void pausesWaitOnTheirThreadsTimer();
    void systemTimerWaitsTheWholePause();
};

void TestPreciseSleep::cleanup()
{
    PreciseSleep::windowsCalls() = PreciseSleep::systemCalls();
    calls.clear();
    timerRefused = settingRefused = false;
}

void TestPreciseSleep::pausesWaitOnTheirThreadsTimer_data()
{
    QTest::addColumn<bool>("refuseTimer");
    QTest::addColumn<bool>("refuseSetting");
    QTest::addColumn<std::vector<unsigned long>>("pauses");
    QTest::addColumn<QStringList>("expected");

    const QString create = QStringLiteral("create flags=2 named=0 wait=1");
    QTest::newRow("one pause on the high-resolution timer")
        << false << false << std::vector<unsigned long> {2}
        << QStringList {create, "set timer due=-20000 period=0 resume=0", "wait timer", "close timer"};
    QTest::newRow("one timer for all of a thread's pauses")
        << false << false << std::vector<unsigned long> {2, 10, 2}
        << QStringList {create,
                        "set timer due=-20000 period=0 resume=0", "wait timer",
                        "set timer due=-100000 period=0 resume=0", "wait timer",
                        "set timer due=-20000 period=0 resume=0", "wait timer", "close timer"};
    // Windows before 10 1803: asked once, then the raised tick each time.
    QTest::newRow("no high-resolution timer")
        << true << false << std::vector<unsigned long> {2, 10}
        << QStringList {create, "begin 1", "sleep 2", "end 1", "begin 1", "sleep 10", "end 1"};
    QTest::newRow("a timer that cannot be set")
        << false << true << std::vector<unsigned long> {2}
        << QStringList {create, "set timer due=-20000 period=0 resume=0", "begin 1", "sleep 2", "end 1",
                        "close timer"};
    QTest::newRow("no pause, no call") << false << false << std::vector<unsigned long> {0} << QStringList {};
}

void TestPreciseSleep::pausesWaitOnTheirThreadsTimer()
{
    QFETCH(bool, refuseTimer);
    QFETCH(bool, refuseSetting);
    QFETCH(std::vector<unsigned long>, pauses);
    QFETCH(QStringList, expected);
    timerRefused = refuseTimer;
    settingRefused = refuseSetting;
    PreciseSleep::windowsCalls() = {createTimer, setTimer, waitFor, closeTimer, beginPeriod, endPeriod, sleepFor};
    // A thread of its own: its timer is made at its first pause and closed at its end.
    std::thread pausing([&pauses] {
        for (const unsigned long pause : pauses)
            PreciseSleep::sleepMs(pause);
    });
    pausing.join();
    QCOMPARE(calls, expected);
}

void TestPreciseSleep::systemTimerWaitsTheWholePause()
{
    // The system's own calls: the pause is a real wait, never shorter than asked.
    qint64 elapsedUs = 0;
    std::thread pausing([&elapsedUs] {
        PreciseSleep::sleepMs(1); // the thread's timer made outside the measure
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 5; ++i)
            PreciseSleep::sleepMs(2);
        elapsedUs = clock.nsecsElapsed() / 1000;
    });
    pausing.join();
    // A timer may fire a little before the clock says; far less than a pause.
    QVERIFY2(elapsedUs >= 5 * 2000 - 500, qPrintable(QStringLiteral("%1 us").arg(elapsedUs)));
}

QTEST_GUILESS_MAIN(TestPreciseSleep)
#include "tst_precisesleep.moc"
