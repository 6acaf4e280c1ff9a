// bench_benchloop [UNITS] [LATENCY_ROUNDS]: figures of rx330ctl's bench loop
// (update --each), run in this process on the emulated bus.
//
// Soak: UNITS units (500) plugged in one after another, up to four at a time,
// each unplugged once its verdict is in the log; one in ten has a fault
// (unplugged mid-transfer, silent on a block, end check refused). Printed:
// verdicts in the log against units (each exactly once), open file
// descriptors and resident memory at the 50th and at the last unit, and the
// threads left when the loop has ended.
//
// Latency: a unit plugged in at a random moment while the loop waits; the
// time until its first request (the product-information query, written
// after the identification's 20 ms settle pause) against one polling period.
#include "ctl.h"
#include "simbus.h"
#include "simunits.h"
#include "testfiles.h"
#include "testimages.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kPollMs = 200;          // the loop's polling period (Ctl::kUnitPollMs)
constexpr int kSettleMs = 20;         // the identification's pause before its first request
constexpr int kUnitsAtOnce = 4;
constexpr int kImagePayload = 16 * 2048; // a 16-block image keeps the soak short

// The platform's part: this process's open descriptors, resident memory and
// threads; -1 where the system does not tell.
int openDescriptors()
{
#if defined(__linux__)
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
#else
    return -1;
#endif
}

long residentKiB()
{
#if defined(__linux__)
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
#endif
    return -1;
}

int threads()
{
#if defined(__linux__)
    return int(QDir(QStringLiteral("/proc/self/task")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size());
#else
    return -1;
#endif
}

int logLines(const QString &path)
{
    QFile log(path);
    if (!log.open(QIODevice::ReadOnly))
        return 0;
    return int(log.readAll().count('\n'));
}

// Follows the log as it grows, like `tail -f`: reads only the whole lines
// added since the last look, so that the soak's own memory does not grow
// with the log (reading it whole at every look did).
class LogFollower
{
public:
    explicit LogFollower(const QString &path) : log(path) {}
    // The serials of the verdicts logged since the last call.
    QStringList newSerials()
    {
        QStringList serials;
        if (!log.isOpen() && !log.open(QIODevice::ReadOnly))
            return serials;
        for (;;) {
            const QByteArray line = log.readLine();
            if (line.isEmpty())
                break;
            if (!line.endsWith('\n')) { // half written: read again next time
                log.seek(log.pos() - line.size());
                break;
            }
            serials << QJsonDocument::fromJson(line).object().value(QLatin1String("serial")).toString();
            ++count;
        }
        return serials;
    }
    int verdicts() const { return count; }

private:
    QFile log;
    int count = 0;
};

QString serialOf(int number)
{
    return QStringLiteral("%1").arg(number, 8, 16, QLatin1Char('0')).toUpper();
}

// The loop's standard output and error as a pipe to a reader would take
// them: counted and let go, not kept, so that the figures are the loop's own
// memory and not a growing copy of all it has printed.
class CountingSink : public QIODevice
{
public:
    CountingSink() { open(QIODevice::WriteOnly); }
    qint64 bytes() const { return written; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *, qint64 length) override
    {
        written += length;
        return length;
    }

private:
    std::atomic<qint64> written {0};
};

struct LoopRun
{
    std::thread thread;
    int code = -1;
    CountingSink out;
    CountingSink err;
};

void startLoop(LoopRun &run, const QStringList &arguments)
{
    run.thread = std::thread([&run, arguments] {
        Ctl::Io io;
        io.out = &run.out;
        io.err = &run.err;
        run.code = Ctl::run(QStringList {QStringLiteral("rx330ctl")} + arguments, io);
    });
}

void stopLoop(LoopRun &run)
{
    // SIGTERM, which counts as Ctrl-C: a shell that starts a program in the
    // background has it ignore SIGINT, which rx330ctl then leaves ignored.
    std::raise(SIGTERM);
    run.thread.join();
}

// An RX330A--2018 with firmware older than the image.
int attachUnit(int number)
{
    return TestSupport::attachUnit(L"RX330A--2018", serialOf(number).toStdWString(), TestSupport::kOlderFirmware);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int units = argc > 1 ? std::max(50, std::atoi(argv[1])) : 500;
    const int latencyRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    QTemporaryDir dir;
    const QString imagePath = TestSupport::writeFile(
        dir, QStringLiteral("bench.dfu"),
        TestSupport::makeImage(TestSupport::longFields("RX330A--2018", "V200", "202301011000"), kImagePayload));
    if (imagePath.isEmpty())
        return 1;

    // ---- soak
    SimBus::reset();
    const int threadsBefore = threads();
    const QString logPath = dir.filePath(QStringLiteral("soak.log"));
    LoopRun soak;
    startLoop(soak, {QStringLiteral("--json"), QStringLiteral("update"), QStringLiteral("--each"),
                     QStringLiteral("--image"), imagePath, QStringLiteral("--log"), logPath});
    QElapsedTimer clock;
    clock.start();
    LogFollower follower(logPath);
    std::vector<std::pair<int, QString>> attached; // bus id and serial of the units on the bus
    int plugged = 0;
    int fdsAt50 = -1, fdsAtEnd = -1;
    long rssAt50 = -1, rssAtEnd = -1;
    QStringList rssEvery50; // KiB at unit 50, 100, ...: flat, or creeping
    int faults = 0;
    for (;;) {
        const QStringList logged = follower.newSerials();
        const int done = follower.verdicts();
        if (done >= units)
            break;
        // Units with their verdict leave the bus.
        for (auto it = attached.begin(); it != attached.end();) {
            if (logged.contains(it->second)) {
                // Unplugged and forgotten by the bus, as a unit taken off the
                // bench: the emulator's memory of it is not the loop's.
                SimBus::remove(it->first);
                it = attached.erase(it);
            } else {
                ++it;
            }
        }
        if (done >= 50 && fdsAt50 < 0) {
            fdsAt50 = openDescriptors();
            rssAt50 = residentKiB();
        }
        if (done >= 50 * (rssEvery50.size() + 1))
            rssEvery50 << QString::number(residentKiB());
        if (plugged < units && int(attached.size()) < kUnitsAtOnce) {
            ++plugged;
            const int id = attachUnit(plugged);
            if (plugged % 10 == 0) { // one in ten fails, three ways in turn
                ++faults;
                if (faults % 3 == 1) {
                    SimBus::TransportFaults unplug;
                    unplug.unplugAtBlock = 5;
                    SimBus::setTransportFaults(id, unplug);
                } else if (faults % 3 == 2) {
                    EmulatedUnit::Faults silence;
                    silence.silentBlock = 5;
                    SimBus::setUnitFaults(id, silence);
                } else {
                    EmulatedUnit::Faults refuse;
                    refuse.endAppValid = 0;
                    SimBus::setUnitFaults(id, refuse);
                }
            }
            attached.emplace_back(id, serialOf(plugged));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (clock.elapsed() > 30LL * 60 * 1000) {
            std::printf("soak: stuck at %d of %d verdicts after 30 minutes\n", logLines(logPath), units);
            break;
        }
    }
    fdsAtEnd = openDescriptors();
    rssAtEnd = residentKiB();
    stopLoop(soak);
    const int threadsAfter = threads();

    QFile log(logPath);
    log.open(QIODevice::ReadOnly);
    QMap<QString, int> verdictsPerSerial;
    int ok = 0, failed = 0;
    for (const QByteArray &line : log.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        ++verdictsPerSerial[entry.value(QLatin1String("serial")).toString()];
        (entry.value(QLatin1String("code")).toInt() == 0 ? ok : failed)++;
    }
    const int once = int(std::count(verdictsPerSerial.begin(), verdictsPerSerial.end(), 1));
    std::printf("soak: %d units (%d with a fault) in %.1f s: %d verdicts in the log, %d units with exactly one "
                "(%d ok, %d failed); exit code %d\n",
                units, faults, clock.elapsed() / 1000.0, ok + failed, once, ok, failed, soak.code);
    std::printf("soak: open file descriptors %d at unit 50, %d at unit %d; resident memory %ld KiB at unit 50, "
                "%ld KiB at unit %d\n",
                fdsAt50, fdsAtEnd, units, rssAt50, rssAtEnd, units);
    std::printf("soak: resident memory every 50 units (KiB): %s\n", qPrintable(rssEvery50.join(QLatin1Char(' '))));
    std::printf("soak: the loop wrote %lld bytes to standard output and %lld to standard error\n",
                static_cast<long long>(soak.out.bytes()), static_cast<long long>(soak.err.bytes()));
    std::printf("soak: threads %d before the loop, %d after it ended (%s)\n", threadsBefore, threadsAfter,
                threadsAfter <= threadsBefore ? "none left behind" : "LEFT BEHIND");

    // ---- appearance to first request
    SimBus::reset();
    LoopRun idle;
    startLoop(idle, {QStringLiteral("update"), QStringLiteral("--each"), QStringLiteral("--image"), imagePath});
    std::mt19937 random(17);
    std::vector<double> latenciesMs;
    for (int round = 0; round < latencyRounds; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs + int(random() % kPollMs)));
        const int id = attachUnit(10000 + round);
        QElapsedTimer appeared;
        appeared.start();
        while (SimBus::counters(id).writes == 0 && appeared.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        latenciesMs.push_back(appeared.nsecsElapsed() / 1e6);
        while (SimBus::unitSnapshot(id).record().startRequests == 0 && appeared.elapsed() < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // its transfer ends
        SimBus::unplug(id);
    }
    stopLoop(idle);
    std::sort(latenciesMs.begin(), latenciesMs.end());
    double sum = 0;
    for (double value : latenciesMs)
        sum += value;
    std::printf("latency: appearance to first request over %d units: mean %.1f ms, worst %.1f ms; beyond the "
                "%d ms settle pause: worst %.1f ms against one polling period of %d ms (%s)\n",
                latencyRounds, sum / latenciesMs.size(), latenciesMs.back(), kSettleMs,
                latenciesMs.back() - kSettleMs, kPollMs,
                latenciesMs.back() - kSettleMs <= kPollMs ? "within" : "BEYOND");
    return 0;
}
