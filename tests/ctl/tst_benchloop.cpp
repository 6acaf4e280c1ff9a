// The built rx330ctl-demo as its users run it, through a real pipe: the
// bench loop with emulated units plugged in one after another, with faults,
// its log, and the end on SIGTERM; and a unit whose lock another process
// holds, shown as busy and never touched. In-process against the emulated
// bus: Ctrl-C while a unit is still being identified.
#include "ctlrun.h"
#include "engine/hidpacket.h"
#include "jsonlines.h"
#include "simbus.h"
#include "simunits.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace TestSupport;

namespace {

// Reads the process's standard output until `count` result lines have come
// (or the time is up); the lines read so far.
QByteArray readResults(QProcess &process, int count, int timeoutMs)
{
    QByteArray read;
    QElapsedTimer clock;
    clock.start();
    while (read.count("\"event\":\"result\"") < count && clock.elapsed() < timeoutMs) {
        process.waitForReadyRead(100);
        read += process.readAllStandardOutput();
    }
    return read;
}

} // namespace

class TestBenchLoop : public QObject
{
    Q_OBJECT
private slots:
    void unitsOneAfterAnotherEachGetOneVerdict();
    void lockedUnitIsBusyForAnotherProcess();
    void terminalKeepsVerdictsAndTally();
    void waitForAUnitToAppear_data();
    void waitForAUnitToAppear();
    void interruptDuringIdentificationStartsNothing();
};

void TestBenchLoop::unitsOneAfterAnotherEachGetOneVerdict()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath("bench.log");
    // Older firmware than the built-in images, so each one is sent; one in
    // each way of failing, one already up to date.
    const QString units = QStringLiteral(
        "firmware=202101010000,unplug-after-verdict;"
        "firmware=202101010000,plug-in=600,fault=unplug@20;"
        "firmware=202101010000,plug-in=1200,fault=silence@5;"
        "firmware=202101010000,plug-in=1800,fault=refuse-end;"
        "firmware=202207121354,plug-in=2400");
    QProcess process;
    process.start(QStringLiteral(RX_CTL_DEMO), {"--demo-units", units, "--json", "update", "--each", "--log", logPath});
    QVERIFY(process.waitForStarted());
    const QByteArray live = readResults(process, 5, 30000);
    // Every verdict came while the loop was still running, through the pipe.
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(live.count("\"event\":\"result\""), 5);
    process.terminate(); // SIGTERM: no new unit, then the summary
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1); // some units failed

    const QList<QJsonObject> lines = jsonLines(live + process.readAllStandardOutput());
    QVERIFY(!lines.isEmpty());
    const QList<QJsonObject> results = eventsOf(lines, "result");
    QCOMPARE(results.size(), 5);
    QMap<QString, int> codes;
    for (const QJsonObject &result : results) {
        QVERIFY2(!codes.contains(result.value("path").toString()), "one verdict per unit");
        codes.insert(result.value("path").toString(), result.value("code").toInt());
    }
    QCOMPARE(codes.value("sim:unit-1"), 0);
    QVERIFY(codes.value("sim:unit-2") == -1 || codes.value("sim:unit-2") == -2); // unplugged mid-transfer
    QCOMPARE(codes.value("sim:unit-3"), -3);                                     // no acknowledgement
    QCOMPARE(codes.value("sim:unit-4"), -5);                                     // end check refused
    QCOMPARE(codes.value("sim:unit-5"), 1);                                      // already up to date
    const QJsonObject summary = lines.last();
    QCOMPARE(summary.value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(summary.value("ok").toInt(), 1);
    QCOMPARE(summary.value("failed").toInt(), 3);
    QCOMPARE(summary.value("skipped").toInt(), 1);
    for (const QJsonObject &line : lines)
        QCOMPARE(line.value("schema").toInt(), 1);

    // The log: the same verdicts, one whole line each, with the time.
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QList<QJsonObject> logged = jsonLines(log.readAll());
    QCOMPARE(logged.size(), 5);
    for (const QJsonObject &entry : logged) {
        QCOMPARE(entry.value("code").toInt(), codes.value(entry.value("path").toString()));
        QVERIFY(QDateTime::fromString(entry.value("time").toString(), Qt::ISODate).isValid());
        for (const char *key : {"serial", "product", "firmware", "image", "imageVersion", "result", "durationMs"})
            QVERIFY2(entry.contains(QLatin1String(key)), key);
    }
}

void TestBenchLoop::lockedUnitIsBusyForAnotherProcess()
{
    QTemporaryDir locks;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RX330_LOCK_DIR", locks.path());
    QProcess holder;
    holder.setProcessEnvironment(environment);
    holder.start(QStringLiteral(RX_HOLDLOCK_PROGRAM), {"sim:unit-1"});
    QVERIFY(holder.waitForReadyRead(5000));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    auto runDemo = [&](const QStringList &arguments) {
        QProcess demo;
        demo.setProcessEnvironment(environment);
        demo.start(QStringLiteral(RX_CTL_DEMO), QStringList {"--demo-units", "firmware=202101010000;"} + arguments);
        demo.waitForFinished(20000);
        return std::make_pair(demo.exitCode(), demo.readAllStandardOutput());
    };
    const auto list = runDemo({"--json", "list"});
    QCOMPARE(list.first, 7);
    const QJsonObject listed = QJsonDocument::fromJson(list.second).object();
    QCOMPARE(listed.value("units").toArray().at(0).toObject().value("access").toString(), QStringLiteral("busy"));
    QCOMPARE(listed.value("units").toArray().at(1).toObject().value("access").toString(), QStringLiteral("ok"));
    const auto update = runDemo({"--json", "update", "--path", "sim:unit-1", "--yes"});
    QCOMPARE(update.first, 7);
    QCOMPARE(jsonLines(update.second).value(0).value("code").toInt(), -13);

    holder.kill(); // the holder dies without unlocking: the system frees the lock
    holder.waitForFinished(5000);
    QCOMPARE(runDemo({"update", "--path", "sim:unit-1", "--yes"}).first, 0);
}

// On a terminal (a pseudo-terminal made by script(1)): bars and the tally
// below them while units run, each verdict kept above them, the summary last.
void TestBenchLoop::terminalKeepsVerdictsAndTally()
{
    const QString command =
        QStringLiteral("timeout -s INT 5 '%1' --demo-units "
                       "'firmware=202101010000,unplug-after-verdict;firmware=202207121354,plug-in=1000' update --each")
            .arg(QStringLiteral(RX_CTL_DEMO));
    QProcess terminal;
    // A terminal that draws in place, whatever this environment's TERM says
    // (CI systems often set dumb, which rightly gets the lines of a pipe).
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TERM", "xterm");
    terminal.setProcessEnvironment(environment);
    terminal.start(QStringLiteral("script"), {"-qfec", command, "/dev/null"});
    QVERIFY(terminal.waitForFinished(20000));
    const QString screen = QString::fromUtf8(terminal.readAllStandardOutput());
    QVERIFY2(screen.contains("\x1b["), "bars are drawn on a terminal");
    QVERIFY(screen.contains("0 ok, 0 failed, 0 skipped -- waiting for units"));
    QVERIFY(screen.contains("sim:unit-1: ok"));
    QVERIFY(screen.contains("sim:unit-2: already up to date"));
    QVERIFY(screen.contains("interrupted: no new unit is started"));
    // The last thing on the screen is the summary, nothing drawn over it.
    const QString last = screen.trimmed().split('\n').last();
    QVERIFY2(last.endsWith("summary: 1 ok, 0 failed, 1 skipped (2 in all)"), qPrintable(last));
}

void TestBenchLoop::waitForAUnitToAppear_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    QTest::newRow("list, unit comes in time") << QStringList {"list", "--wait=10"} << 0;
    QTest::newRow("info by serial, no limit") << QStringList {"info", "--serial", "00000001", "--wait"} << 0;
    QTest::newRow("update, unit comes in time") << QStringList {"update", "--yes", "--wait=10"} << 0;
    QTest::newRow("list, too late") << QStringList {"list", "--wait=1"} << 3;
    QTest::newRow("info, another serial") << QStringList {"info", "--serial", "0107ABCD", "--wait=1"} << 3;
}

void TestBenchLoop::waitForAUnitToAppear()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QProcess demo;
    demo.start(QStringLiteral(RX_CTL_DEMO),
               QStringList {"--demo-units", expected == 0 ? "firmware=202101010000,plug-in=1500"
                                                          : "firmware=202101010000,plug-in=4000"}
                   + arguments);
    QVERIFY(demo.waitForFinished(20000));
    QCOMPARE(demo.exitCode(), expected);
    const QString err = QString::fromUtf8(demo.readAllStandardError());
    QCOMPARE(err.count("waiting for a unit in update mode"), 1); // told once, with how
    QVERIFY(err.contains("holding [MODE]"));
    if (expected == 0)
        QVERIFY(demo.readAllStandardOutput().contains("sim:unit-1"));
}

// "No new unit is started" after the first Ctrl-C holds for a unit the loop
// was still identifying when it came: it is sent nothing, gets no verdict,
// and the loop ends with its summary. The unit leaves its application
// information unanswered, so its identification lasts that exchange's whole
// wait, and the interrupt comes in the middle of it.
void TestBenchLoop::interruptDuringIdentificationStartsNothing()
{
    SimBus::reset();
    const int unit = attachUnit(L"RX330A--2018", L"01070001"); // asks for its application information
    EmulatedUnit::Faults faults;
    faults.silentCommand = CMD_APP_INFO;
    SimBus::setUnitFaults(unit, faults);
    bool identifying = false;
    std::thread interrupter([&] {
        QElapsedTimer waited;
        waited.start();
        while (SimBus::unitSnapshot(unit).record().appInfoRequests == 0 && waited.elapsed() < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const EmulatedUnit::Record seen = SimBus::unitSnapshot(unit).record();
        identifying = seen.appInfoRequests == 1 && seen.startRequests == 0;
        std::raise(SIGINT);
    });
    const CtlRun run = runCtl({"--json", "update", "--each"});
    interrupter.join();
    QVERIFY2(identifying, "the interrupt came while the unit was being identified");
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);
    QCOMPARE(run.code, 0);
    QVERIFY2(run.err.contains("interrupted: no new unit is started"), qPrintable(run.err));
    const QList<QJsonObject> lines = jsonLines(run.out);
    QVERIFY(eventsOf(lines, "result").isEmpty());
    QVERIFY(eventsOf(lines, "start").isEmpty());
    QCOMPARE(lines.last().value("event").toString(), QStringLiteral("summary"));
    QCOMPARE(lines.last().value("units").toInt(), 0);
    SimBus::reset();
}

QTEST_GUILESS_MAIN(TestBenchLoop)
#include "tst_benchloop.moc"
