// One start-up of a program built like the updater: its application attributes,
// QApplication, one window, show. RX_PROBE_UPDATER selects the updater's
// window (with the emulated unit's bus, empty or with one unit attached);
// otherwise a bare QWidget of the same size (with --with-label, one label on it). It prints "shown" once the
// event loop has run with the window shown (with the process CPU time used so
// far), then, with --idle-ms N, the
// process CPU time used over N ms of idling, and finally its peak resident
// memory. Linux only (getrusage).
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "applicationattributes.h"

#ifdef RX_PROBE_UPDATER
#include "sim/simbus.h"
#include "widget.h"
#endif

namespace {

constexpr int kSettleMs = 1000;

double cpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
           + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long peakResidentKb()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char *argv[])
{
    int idleMs = 0;
    bool withUnit = false;
    bool withLabel = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--idle-ms") == 0 && i + 1 < argc)
            idleMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--with-unit") == 0)
            withUnit = true;
        else if (std::strcmp(argv[i], "--with-label") == 0)
            withLabel = true;
    }

#ifdef RX_PROBE_UPDATER
    SimBus::reset();
    if (withUnit)
        SimBus::attach();
#else
    (void)withUnit;
#endif

    setApplicationAttributes();
    QApplication application(argc, argv);
#ifdef RX_PROBE_UPDATER
    Widget window;
    (void)withLabel; // a bare window's option
#else
    QWidget window;
    window.setFixedSize(400, 330);
    // Text needs the font database, which the bare window never loads.
    if (withLabel)
        (new QLabel(QStringLiteral("Not connnect"), &window))->move(20, 20);
#endif
    window.show();

    QTimer::singleShot(0, &application, [&] {
        std::printf("shown cpu_ms %.3f qt %s\n", cpuSeconds() * 1000.0, qVersion());
        std::fflush(stdout);
        if (idleMs <= 0) {
            std::printf("peak_rss_kb %ld\n", peakResidentKb());
            std::fflush(stdout);
            application.quit();
            return;
        }
        QTimer::singleShot(kSettleMs, &application, [&] {
            const double cpuBefore = cpuSeconds();
            QTimer::singleShot(idleMs, &application, [&, cpuBefore] {
                std::printf("idle_cpu_seconds %.6f over_ms %d\n", cpuSeconds() - cpuBefore, idleMs);
                std::printf("peak_rss_kb %ld\n", peakResidentKb());
                std::fflush(stdout);
                application.quit();
            });
        });
    });
    return application.exec();
}
