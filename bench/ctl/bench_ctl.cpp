// rx330ctl figures (printed, never asserted):
//  1. update --all over N = 1, 2, 4, 8 emulated units paced at USB full speed:
//     wall time of the run against one unit's (goals: 1.10 at N = 4, 1.20 at
//     N = 8), and CPU time per block.
//  2. `rx330ctl images` from start to exit against a bare QCoreApplication
//     program (goal: 1.5 or less).
//  3. `rx330ctl list` with one unit: time beyond the identification's own
//     pauses (20 ms after the open, 2 ms per product-information read, 50 ms
//     after the reply; goal: 15 ms or less), in a child process that is the
//     program with the emulated bus, so process start-up counts, and
//     in-process. The unit answers at once here, so the pauses are exactly
//     those; at full speed the bus adds 2 to 3 ms of frames.
// Usage: bench_ctl [RUNS]   (default 5 for the transfers, 4 x RUNS for start-up)
#include "ctlrun.h"
#include "simbus.h"
#include "simunits.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr double kIdentificationPausesMs = 20 + 2 + 50;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void attachUnits(int count, SimBus::Pacing pacing = SimBus::Pacing::UsbFullSpeed)
{
    SimBus::reset();
    SimBus::setPacing(pacing);
    for (int i = 0; i < count; ++i)
        TestSupport::attachUnit(L"RX330A--2018", std::wstring(L"0000") + std::to_wstring(1000 + i),
                                TestSupport::kSameAsBuiltIn);
}

double processCpuMs()
{
    return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC;
}

double wallOfProcess(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return -1;
    return double(clock.nsecsElapsed()) / 1e6;
}

int childList()
{
    // The program as it starts, with one unit on the emulated bus. An instant
    // bus, so that the product information comes at the first read and the
    // pauses are exactly those of the identification.
    attachUnits(1, SimBus::Pacing::Instant);
    return TestSupport::runCtl({QStringLiteral("list")}).code;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (app.arguments().value(1) == QLatin1String("--child-list"))
        return childList();
    const int runs = std::max(1, app.arguments().value(1).toInt() > 0 ? app.arguments().value(1).toInt() : 5);

    std::printf("update --all, units paced at USB full speed, 128 blocks each (median of %d runs)\n", runs);
    double oneUnitMs = 0;
    for (int units : {1, 2, 4, 8}) {
        std::vector<double> walls;
        std::vector<double> cpus;
        for (int run = 0; run < runs; ++run) {
            attachUnits(units);
            const double cpuBefore = processCpuMs();
            QElapsedTimer clock;
            clock.start();
            const int code = TestSupport::runCtl({"update", "--all", "--yes", "--json", "--allow-reinstall"}).code;
            walls.push_back(double(clock.nsecsElapsed()) / 1e6);
            cpus.push_back(processCpuMs() - cpuBefore);
            if (code != 0)
                std::printf("  run failed with exit code %d\n", code);
        }
        const double wall = median(walls);
        if (units == 1)
            oneUnitMs = wall;
        std::printf("  N=%d: %.0f ms, ratio to one unit %.3f%s, CPU %.3f ms per block\n", units, wall,
                    wall / oneUnitMs, units == 4 ? " (goal 1.10)" : units == 8 ? " (goal 1.20)" : "",
                    median(cpus) / (units * 128.0));
    }

    const int startRuns = 4 * runs;
    std::vector<double> ctlImages;
    std::vector<double> bare;
    std::vector<double> list;
    for (int run = 0; run < startRuns; ++run) {
        bare.push_back(wallOfProcess(QStringLiteral(RX_BARE_PATH), {}));
        ctlImages.push_back(wallOfProcess(QStringLiteral(RX_CTL_PATH), {QStringLiteral("images")}));
        list.push_back(wallOfProcess(app.applicationFilePath(), {QStringLiteral("--child-list")}));
    }
    const double bareMs = median(bare);
    std::printf("start to exit (median of %d runs)\n", startRuns);
    std::printf("  bare QCoreApplication: %.1f ms; rx330ctl images: %.1f ms; ratio %.2f (goal 1.5)\n", bareMs,
                median(ctlImages), median(ctlImages) / bareMs);
    std::printf("  rx330ctl list, one unit: %.1f ms; the identification's pauses %.0f ms; "
                "beyond them %.1f ms (goal 15), of which the bare program's start %.1f ms\n",
                median(list), kIdentificationPausesMs, median(list) - kIdentificationPausesMs, bareMs);

    std::vector<double> inProcess;
    for (int run = 0; run < startRuns; ++run) {
        attachUnits(1, SimBus::Pacing::Instant);
        QElapsedTimer clock;
        clock.start();
        TestSupport::runCtl({QStringLiteral("list")});
        inProcess.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    std::printf("  rx330ctl list in-process (no process start): %.1f ms, beyond the pauses %.1f ms\n",
                median(inProcess), median(inProcess) - kIdentificationPausesMs);
    return 0;
}
