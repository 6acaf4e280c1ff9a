// The window against units that never answer their product information
// (and units that answer it late), on the emulated bus paced at USB full
// speed, on the offscreen platform. For each case it prints how long the
// window's construction took (its first poll identifies the units), then,
// over the next 2 s of polling, the longest time the event loop could not
// run (a 2 ms probe timer measures it), the time blocked in all, the
// product-information requests the units received, and when the device
// line first showed a date. Each case runs kRuns times; the median, minimum
// and maximum are printed.
#include "simbus.h"
#include "ui/widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRuns = 5;
constexpr int kWatchMs = 2000;
constexpr int kProbeMs = 2;

struct Figures {
    double constructionMs = 0;
    double longestPauseMs = 0;
    double blockedMs = 0;       // the gaps between probes beyond the probe's own interval
    double datedAtMs = -1;      // from the start of construction; -1: never within the watch
    int productInfoRequests = 0;
};

Figures runCase(int silentUnits, int lateMs)
{
    SimBus::reset();
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    std::vector<int> units;
    for (int index = 0; index < silentUnits; ++index) {
        const int unit = SimBus::attach();
        units.push_back(unit);
        if (lateMs < 0) {
            EmulatedUnit::Faults faults;
            faults.silentCommand = 0x05;
            SimBus::setUnitFaults(unit, faults);
        } else {
            SimBus::TransportFaults faults;
            faults.lateCommand = 0x05;
            faults.lateMs = lateMs;
            SimBus::setTransportFaults(unit, faults);
        }
    }
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    Widget window;
    figures.constructionMs = double(clock.nsecsElapsed()) / 1e6;
    QLabel *device = window.findChild<QLabel *>(QStringLiteral("label_5"));

    QElapsedTimer sinceProbe;
    sinceProbe.start();
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const double gapMs = double(sinceProbe.nsecsElapsed()) / 1e6;
        sinceProbe.restart();
        figures.longestPauseMs = std::max(figures.longestPauseMs, gapMs);
        figures.blockedMs += std::max(0.0, gapMs - kProbeMs);
        if (figures.datedAtMs < 0 && device
            && device->text().contains(QRegularExpression(QStringLiteral(" [0-9]{12}$"))))
            figures.datedAtMs = double(clock.nsecsElapsed()) / 1e6;
    });
    probe.setTimerType(Qt::PreciseTimer);
    probe.start(kProbeMs);
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < kWatchMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    probe.stop();
    for (const int unit : units)
        figures.productInfoRequests += SimBus::unitSnapshot(unit).record().productInfoRequests;
    return figures;
}

template <typename Pick>
void printRow(const char *what, const std::vector<Figures> &runs, Pick pick)
{
    std::vector<double> values;
    for (const Figures &run : runs)
        values.push_back(pick(run));
    std::sort(values.begin(), values.end());
    std::printf("  %-34s median %8.1f   min %8.1f   max %8.1f\n", what, values[values.size() / 2], values.front(),
                values.back());
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    struct Case {
        const char *name;
        int units;
        int lateMs; // -1: never answers
    };
    const Case cases[] = {
        {"no unit", 0, -1},
        {"one unit that never answers", 1, -1},
        {"three units that never answer", 3, -1},
        {"one unit answering 500 ms late", 1, 500},
    };
    std::printf("bench_scan: %d runs each, %d ms of polling watched, probe every %d ms (ms)\n", kRuns, kWatchMs,
                kProbeMs);
    for (const Case &one : cases) {
        std::vector<Figures> runs;
        for (int run = 0; run < kRuns; ++run)
            runs.push_back(runCase(one.units, one.lateMs));
        std::printf("%s\n", one.name);
        printRow("window construction (first scan)", runs, [](const Figures &f) { return f.constructionMs; });
        printRow("longest pause after it", runs, [](const Figures &f) { return f.longestPauseMs; });
        printRow("blocked in all after it", runs, [](const Figures &f) { return f.blockedMs; });
        printRow("product-information requests", runs, [](const Figures &f) { return double(f.productInfoRequests); });
        if (one.units > 0)
            printRow("date shown at (-1: not within the watch)", runs, [](const Figures &f) { return f.datedAtMs; });
    }
    return 0;
}
