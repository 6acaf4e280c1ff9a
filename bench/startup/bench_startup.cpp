// Start-up benchmark: time from process start to the first shown window of
// the updater against a bare QWidget program built the same way, the
// updater's CPU use while it idles with a unit attached (polling every
// 200 ms), and peak resident memory of both. Prints figures; targets: start-up
// ratio 1.3 or less, idle CPU under 0.5 % of one core.
// Usage: bench_startup [RUNS] [IDLE_MS]   (defaults 15 and 10000)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    const int idleMs = argc > 2 ? std::max(1000, atoi(argv[2])) : 10000;
    const QString updater = QStringLiteral(RX_PROBE_UPDATER_PATH);
    const QString bare = QStringLiteral(RX_PROBE_BARE_PATH);

    // Warm the file cache so the first series is not penalised.
    runProbe(bare, {}, 30000);
    runProbe(updater, {}, 30000);

    Variant bareVariant {bare, {}};
    Variant labelVariant {bare, {QStringLiteral("--with-label")}};
    Variant updaterVariant {updater, {}};
    Variant unitVariant {updater, {QStringLiteral("--with-unit")}};
    if (!measure({&bareVariant, &labelVariant, &updaterVariant, &unitVariant}, runs))
        return 1;
    const Series &bareSeries = bareVariant.series;
    const Series &labelSeries = labelVariant.series;
    const Series &updaterSeries = updaterVariant.series;
    const Series &unitSeries = unitVariant.series;

    // Wall time suffers from whatever else the machine runs; the CPU time the
    // process used until its window was shown is the steadier figure.
    std::printf("start-up to first shown window (offscreen platform, median of %d runs)\n", runs);
    std::printf("                               wall ms (min)        ratio   CPU ms   ratio\n");
    auto line = [&](const char *name, const Series &series) {
        std::printf("  %-28s %7.1f (%6.1f)   %5.2f  %7.1f   %5.2f\n", name, series.medianShownMs,
                    series.minShownMs, series.medianShownMs / bareSeries.medianShownMs, series.medianCpuMs,
                    series.medianCpuMs / bareSeries.medianCpuMs);
    };
    line("bare QWidget program", bareSeries);
    line("bare program with one label", labelSeries);
    line("updater, no unit", updaterSeries);
    line("updater, unit attached", unitSeries);
    std::printf("  target: updater without unit at 1.30 or less; with a unit attached the first\n"
                "  poll also identifies it (at least 70 ms of the unit's own pauses)\n");

    const Run idle = runProbe(updater, {QStringLiteral("--with-unit"), QStringLiteral("--idle-ms"),
                                        QString::number(idleMs)}, idleMs + 30000);
    const QRegularExpressionMatch cpu =
        QRegularExpression(QStringLiteral("idle_cpu_seconds ([0-9.]+)")).match(idle.output);
    if (!idle.ok || !cpu.hasMatch()) {
        std::fprintf(stderr, "bench_startup: idle run failed\n");
        return 1;
    }
    const double cpuPercent = cpu.captured(1).toDouble() * 100.0 / (idleMs / 1000.0);
    std::printf("idle with a unit attached, polling every 200 ms, %d ms\n", idleMs);
    std::printf("  process CPU time            %8.1f ms  = %.3f %% of one core (target < 0.5 %%)\n",
                cpu.captured(1).toDouble() * 1000.0, cpuPercent);
    std::printf("peak resident memory\n");
    std::printf("  bare QWidget program        %8ld KiB\n", bareSeries.peakRssKb);
    std::printf("  updater, no unit            %8ld KiB  ratio %.2f\n", updaterSeries.peakRssKb,
                double(updaterSeries.peakRssKb) / double(bareSeries.peakRssKb));
    std::printf("  updater, unit, after idling %8ld KiB  ratio %.2f\n", idle.peakRssKb,
                double(idle.peakRssKb) / double(bareSeries.peakRssKb));
    return 0;
}
