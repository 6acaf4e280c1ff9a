// Start-up benchmark: time from process start to the first shown window of
// the updater against a bare QWidget program built the same way, the
// updater's CPU use while it idles with a unit attached (polling every
// 200 ms), and peak resident memory of both. With a build of the other Qt
// major version named at configure time (RX_COMPARE_BUILD), its probes run in
// the same rounds and its figures are printed beside this build's. Prints
// figures; targets: start-up ratio 1.3 or less, idle CPU under 0.5 % of one core.
// Usage: bench_startup [RUNS] [IDLE_MS]   (defaults 15 and 10000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct Run {
    double shownMs = 0;
    double cpuAtShownMs = 0;
    long peakRssKb = 0;
    QString output;
    bool ok = false;
};

Run runProbe(const QString &program, const QStringList &arguments, int timeoutMs)
{
    Run run;
    QProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    probe.setProcessEnvironment(environment);
    QElapsedTimer clock;
    clock.start();
    probe.start(program, arguments);
    if (!probe.waitForStarted())
        return run;
    QByteArray seen;
    while (!seen.contains("shown")) {
        if (!probe.waitForReadyRead(timeoutMs))
            return run;
        seen += probe.readAllStandardOutput();
    }
    run.shownMs = double(clock.nsecsElapsed()) / 1e6;
    if (!probe.waitForFinished(timeoutMs))
        return run;
    seen += probe.readAllStandardOutput();
    run.output = QString::fromLatin1(seen);
    const QRegularExpressionMatch rss = QRegularExpression(QStringLiteral("peak_rss_kb (\\d+)")).match(run.output);
    run.peakRssKb = rss.hasMatch() ? rss.captured(1).toLong() : 0;
    const QRegularExpressionMatch cpu = QRegularExpression(QStringLiteral("shown cpu_ms ([0-9.]+)")).match(run.output);
    run.cpuAtShownMs = cpu.hasMatch() ? cpu.captured(1).toDouble() : 0;
    run.ok = probe.exitCode() == 0;
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Series {
    double medianShownMs = 0;
    double medianCpuMs = 0;
    double minShownMs = 0;
    long peakRssKb = 0;
};

struct Variant {
    Variant(const QString &probe, const QStringList &options) : program(probe), arguments(options) {}

    QString program;
    QStringList arguments;
    std::vector<double> shown;
    std::vector<double> cpu;
    Series series;
};

// Runs the variants in turn, round after round, so that load from other work
// on the machine falls on all of them alike.
bool measure(std::vector<Variant *> variants, int runs)
{
    for (int i = 0; i < runs; ++i) {
        for (Variant *variant : variants) {
            const Run run = runProbe(variant->program, variant->arguments, 30000);
            if (!run.ok) {
                std::fprintf(stderr, "bench_startup: %s failed\n", qPrintable(variant->program));
                return false;
            }
            variant->shown.push_back(run.shownMs);
            variant->cpu.push_back(run.cpuAtShownMs);
            variant->series.peakRssKb = std::max(variant->series.peakRssKb, run.peakRssKb);
        }
    }
    for (Variant *variant : variants) {
        variant->series.medianShownMs = median(variant->shown);
        variant->series.medianCpuMs = median(variant->cpu);
        variant->series.minShownMs = *std::min_element(variant->shown.begin(), variant->shown.end());
    }
    return true;
}

// One build's probes (this build's, or the build with the other Qt major
// version named at configure time), each measured against its own bare
// program: both are built with the same Qt.
struct Build {
    QString qtVersion;
    Variant bare;
    Variant label;
    Variant updater;
    Variant unit;
    double idleCpuSeconds = 0;
    long idlePeakRssKb = 0;

    Build(const QString &updaterProbe, const QString &bareProbe)
        : bare {bareProbe, {}},
          label {bareProbe, {QStringLiteral("--with-label")}},
          updater {updaterProbe, {}},
          unit {updaterProbe, {QStringLiteral("--with-unit")}}
    {
    }
};

QString probeQtVersion(const QString &program)
{
    const Run run = runProbe(program, {}, 30000);
    const QRegularExpressionMatch version = QRegularExpression(QStringLiteral("qt ([0-9.]+)")).match(run.output);
    return run.ok && version.hasMatch() ? version.captured(1) : QString();
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int idleMs = argc > 2 ? std::max(1000, atoi(argv[2])) : 10000;

    std::vector<std::unique_ptr<Build>> builds;
    builds.push_back(std::make_unique<Build>(QStringLiteral(RX_PROBE_UPDATER_PATH), QStringLiteral(RX_PROBE_BARE_PATH)));
    const QString otherUpdater = QStringLiteral(RX_OTHER_PROBE_UPDATER_PATH);
    const QString otherBare = QStringLiteral(RX_OTHER_PROBE_BARE_PATH);
    if (!otherUpdater.isEmpty()) {
        if (QFileInfo(otherUpdater).isExecutable() && QFileInfo(otherBare).isExecutable())
            builds.push_back(std::make_unique<Build>(otherUpdater, otherBare));
        else
            std::printf("(the other Qt version's probes are not built: %s)\n", qPrintable(otherUpdater));
    }
    // The probes say which Qt they run with; this also warms the file cache
    // so that the first series is not penalised.
    for (auto &build : builds) {
        build->qtVersion = probeQtVersion(build->bare.program);
        if (build->qtVersion.isEmpty() || probeQtVersion(build->updater.program) != build->qtVersion) {
            std::fprintf(stderr, "bench_startup: the probes of %s do not start or differ in Qt version\n",
                         qPrintable(build->updater.program));
            return 1;
        }
    }
    // Qt 5 first.
    std::sort(builds.begin(), builds.end(), [](const std::unique_ptr<Build> &a, const std::unique_ptr<Build> &b) {
        return a->qtVersion.section(QLatin1Char('.'), 0, 0).toInt() < b->qtVersion.section(QLatin1Char('.'), 0, 0).toInt();
    });

    std::vector<Variant *> variants;
    for (auto &build : builds)
        variants.insert(variants.end(), {&build->bare, &build->label, &build->updater, &build->unit});
    if (!measure(variants, runs))
        return 1;

    for (auto &build : builds) {
        const Run idle = runProbe(build->updater.program, {QStringLiteral("--with-unit"), QStringLiteral("--idle-ms"),
                                                           QString::number(idleMs)}, idleMs + 30000);
        const QRegularExpressionMatch cpu =
            QRegularExpression(QStringLiteral("idle_cpu_seconds ([0-9.]+)")).match(idle.output);
        if (!idle.ok || !cpu.hasMatch()) {
            std::fprintf(stderr, "bench_startup: idle run failed\n");
            return 1;
        }
        build->idleCpuSeconds = cpu.captured(1).toDouble();
        build->idlePeakRssKb = idle.peakRssKb;
    }

    // Wall time suffers from whatever else the machine runs; the CPU time the
    // process used until its window was shown is the steadier figure. Ratios
    // are against the bare program built with the same Qt.
    std::printf("start-up to first shown window (offscreen platform, median of %d runs)\n", runs);
    std::printf("%-30s", "");
    for (auto &build : builds)
        std::printf("  | Qt %-34s", qPrintable(build->qtVersion));
    std::printf("\n%-30s", "");
    for (size_t i = 0; i < builds.size(); ++i)
        std::printf("  | %16s  %5s %7s %5s", "wall ms (min)", "ratio", "CPU ms", "ratio");
    std::printf("\n");
    auto line = [&](const char *name, Variant Build::*which) {
        std::printf("  %-28s", name);
        for (auto &build : builds) {
            const Series &series = (*build.*which).series;
            const Series &bare = build->bare.series;
            std::printf("  | %7.1f (%6.1f)  %5.2f %7.1f %5.2f", series.medianShownMs, series.minShownMs,
                        series.medianShownMs / bare.medianShownMs, series.medianCpuMs,
                        series.medianCpuMs / bare.medianCpuMs);
        }
        std::printf("\n");
    };
    line("bare QWidget program", &Build::bare);
    line("bare program with one label", &Build::label);
    line("updater, no unit", &Build::updater);
    line("updater, unit attached", &Build::unit);
    std::printf("  target: updater without unit at 1.30 or less; with a unit attached the first\n"
                "  poll also identifies it (at least 70 ms of the unit's own pauses)\n");

    std::printf("idle with a unit attached, polling every 200 ms, %d ms (target < 0.5 %% of one core)\n", idleMs);
    for (auto &build : builds)
        std::printf("  Qt %-10s process CPU time %8.1f ms  = %.3f %% of one core\n", qPrintable(build->qtVersion),
                    build->idleCpuSeconds * 1000.0, build->idleCpuSeconds * 100.0 / (idleMs / 1000.0));

    std::printf("peak resident memory, KiB (ratio to the bare program of the same Qt)\n");
    std::printf("%-30s", "");
    for (auto &build : builds)
        std::printf("  | Qt %-13s", qPrintable(build->qtVersion));
    std::printf("\n");
    auto memory = [&](const char *name, auto peakOf) {
        std::printf("  %-28s", name);
        for (auto &build : builds) {
            const long peak = peakOf(*build);
            std::printf("  | %8ld (%5.2f)", peak, double(peak) / double(build->bare.series.peakRssKb));
        }
        std::printf("\n");
    };
    memory("bare QWidget program", [](const Build &build) { return build.bare.series.peakRssKb; });
    memory("updater, no unit", [](const Build &build) { return build.updater.series.peakRssKb; });
    memory("updater, unit, after idling", [](const Build &build) { return build.idlePeakRssKb; });
    return 0;
}
