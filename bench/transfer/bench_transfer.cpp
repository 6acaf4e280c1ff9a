// Firmware transfer against the emulated unit paced at USB full speed (one
// 64-byte report per 1 ms frame each way). Prints the wall time of a whole
// transfer of the 128 KiB long-form image, the pacing floor (20 frames per
// block: 19 data packets out, one acknowledgement in), their ratio and the
// CPU time spent per block; then what keeping each reply to its own request
// costs: the settle before the start request and the read that finds no
// waiting report before every request.
//
//   bench_transfer [--minimized-window]
//
// --minimized-window: the process owns one top-level window, minimized, as
// the window's process does while its user works elsewhere (Windows only).
#include "benchwindow.h"

#include "engine/unitengine.h"
#include "device/usbhid.h"
#include "firmware/firmwareimage.h"
#include "simbus.h"
#include "testimages.h"

#include <hidapi.h>

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

namespace {

constexpr int kRuns = 3;
constexpr double kFramesPerBlock = 20.0;
constexpr double kFrameMs = 1.0;
constexpr double kTargetRatio = 1.10;

struct Run
{
    double wallMs = 0;
    double cpuMs = 0;
    QString result;
    int loadingReports = 0;
    bool whole = false;
};

Run transferOnce(const QByteArray &image, SimBus::Pacing pacing)
{
    SimBus::reset();
    SimBus::setPacing(pacing);
    const int unit = SimBus::attach();
    UsbHid hid;
    hid.hidInit();
    hid.loadImageRecord(TestSupport::bytesOf(image), image.size());
    hid.hidOpenPath("sim:unit-1");

    Run run;
    QObject::connect(&hid, &UsbHid::hidLoadEndSignal, [&run](const QString &text, int) {
        if (text == QLatin1String("loading"))
            ++run.loadingReports;
        else if (text != QLatin1String("start"))
            run.result = text;
    });
    const std::clock_t cpuStart = std::clock();
    const auto wallStart = std::chrono::steady_clock::now();
    hid.hidLoadSlot(QStringLiteral("start"));
    const auto wallEnd = std::chrono::steady_clock::now();
    const std::clock_t cpuEnd = std::clock();
    run.wallMs = std::chrono::duration<double, std::milli>(wallEnd - wallStart).count();
    run.cpuMs = 1000.0 * double(cpuEnd - cpuStart) / CLOCKS_PER_SEC;
    run.whole = SimBus::unitSnapshot(unit).applicationWhole();
    return run;
}

// CPU time of one read that finds nothing waiting, as the engine makes before
// every request, averaged over many on an open handle of a paced unit.
double emptyReadMicroseconds()
{
    constexpr int kReads = 200000;
    SimBus::reset();
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    SimBus::attach();
    hid_device *handle = hid_open_path("sim:unit-1");
    if (!handle)
        return -1;
    unsigned char packet[64];
    int found = 0;
    const std::clock_t cpuStart = std::clock();
    for (int i = 0; i < kReads; ++i)
        found += hid_read_timeout(handle, packet, sizeof packet, 0) != 0;
    const std::clock_t cpuEnd = std::clock();
    hid_close(handle);
    return found == 0 ? 1e6 * double(cpuEnd - cpuStart) / CLOCKS_PER_SEC / kReads : -1;
}

} // namespace

int main(int argc, char *argv[])
{
    const bool minimizedWindow = argc > 1 && QByteArray(argv[1]) == "--minimized-window";
    if (argc > 2 || (argc == 2 && !minimizedWindow)) {
        std::printf("usage: bench_transfer [--minimized-window]\n");
        return 2;
    }
    if (minimizedWindow && !BenchWindow::showMinimized()) {
        std::printf("no minimized window could be made here\n");
        return 1;
    }
    std::printf("pauses on %s%s\n", BenchWindow::pauseTimer(),
                minimizedWindow ? ", the process's one window minimized" : "");
    const QByteArray image = TestSupport::longImage(0x20000);
    if (image.size() != 131148) {
        std::printf("could not build the 131148-byte image\n");
        return 1;
    }
    const int blocks = (image.size() - ImageHeader::kHeaderSize + 1023) / 1024;
    const double floorMs = blocks * kFramesPerBlock * kFrameMs;
    std::printf("transfer of %d bytes (%d blocks) to the emulated unit at USB full speed\n",
                int(image.size()), blocks);
    std::printf("pacing floor: %d blocks x 20 ms = %.0f ms\n", blocks, floorMs);

    std::vector<Run> runs;
    for (int i = 0; i < kRuns; ++i) {
        const Run run = transferOnce(image, SimBus::Pacing::UsbFullSpeed);
        runs.push_back(run);
        std::printf("run %d: %s, %d progress reports, unit %s, wall %.1f ms, ratio %.3f, CPU %.1f ms (%.1f us per block)\n",
                    i + 1, qPrintable(run.result), run.loadingReports,
                    run.whole ? "holds the whole image" : "did NOT get the whole image", run.wallMs,
                    run.wallMs / floorMs, run.cpuMs, 1000.0 * run.cpuMs / blocks);
    }
    std::sort(runs.begin(), runs.end(), [](const Run &a, const Run &b) { return a.wallMs < b.wallMs; });
    const Run &median = runs[runs.size() / 2];
    std::printf("median: wall %.1f ms, ratio %.3f (target %.2f or less: %s), CPU %.1f us per block\n",
                median.wallMs, median.wallMs / floorMs, kTargetRatio,
                median.wallMs / floorMs <= kTargetRatio ? "met" : "MISSED", 1000.0 * median.cpuMs / blocks);

    // The same transfer with instant replies: what remains is the link's own
    // work plus the 2 ms sleep before each acknowledgement read.
    const Run instant = transferOnce(image, SimBus::Pacing::Instant);
    std::printf("without pacing: %s, wall %.1f ms, CPU %.1f ms (%.1f us per block)\n", qPrintable(instant.result),
                instant.wallMs, instant.cpuMs, 1000.0 * instant.cpuMs / blocks);

    // Every reply kept to its own request: one read that does not wait before
    // each request (start, every block, end check) and the settle before the
    // start request. Both are part of the wall times above.
    const int exchanges = blocks + 2;
    const double readUs = emptyReadMicroseconds();
    const double drainMs = exchanges * readUs / 1000.0;
    const double settleMs = double(UnitEngine::kTransferSettleMs);
    std::printf("waiting reports discarded: %d reads finding none, %.2f us CPU each: %.2f ms per transfer "
                "(%.2f us per block)\n",
                exchanges, readUs, drainMs, 1000.0 * drainMs / blocks);
    std::printf("settle before the start request: %.0f ms; with the reads %.2f ms, %.4f of the floor\n", settleMs,
                settleMs + drainMs, (settleMs + drainMs) / floorMs);
    return 0;
}
