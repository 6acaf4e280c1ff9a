// The updater's start-up and shutdown as in the program's entry, with an
// emulated unit paced like a USB full-speed device: it presses the update
// button, closes the window while the image is on its way, and after the
// window is gone reports whether the unit received the whole image. Exit
// code 0 only when the event loop ended normally after a close in the middle
// of the transfer and the transfer ran to its end. Under the asan build
// LeakSanitizer checks the process at exit as well.
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#include "applicationattributes.h"
#include "sim/simbus.h"
#include "simunits.h"
#include "widget.h"

namespace {

constexpr int kWatchIntervalMs = 5;
constexpr int kGiveUpMs = 120000;
constexpr int kClosePercent = 20; // well inside the 128 blocks
constexpr int kBlocks = 128;

} // namespace

int main(int argc, char *argv[])
{
    setApplicationAttributes();
    QApplication application(argc, argv);

    SimBus::reset();
    const int unit = SimBus::attach(TestSupport::unitNamed(L"RX330A--2018"));
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);

    int closedAtPercent = -1;
    bool clicked = false;
    int loopResult = -1;
    {
        Widget window;
        window.show();
        auto *device = window.findChild<QLabel *>(QStringLiteral("label_5"));
        auto *load = window.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"));
        auto *bar = window.findChild<QProgressBar *>(QStringLiteral("progressBar"));
        if (!device || !load || !bar)
            return 4;

        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (!clicked && device->text().startsWith(QLatin1String("RX330A--2018")) && load->isEnabled()) {
                clicked = true;
                load->click();
            } else if (clicked && closedAtPercent < 0 && bar->value() >= kClosePercent) {
                closedAtPercent = bar->value();
                window.close(); // the last window: the event loop ends
            }
        });
        watch.start(kWatchIntervalMs);
        QTimer::singleShot(kGiveUpMs, &application, [] { QCoreApplication::exit(5); });
        loopResult = application.exec();
        // The window is destroyed here; its destructor waits for the transfer.
    }

    const EmulatedUnit after = SimBus::unitSnapshot(unit);
    const EmulatedUnit::Record &record = after.record();
    const bool finished = record.transfer.blocksAcknowledged == kBlocks && record.end.received
        && after.applicationWhole();
    std::printf("closed at %d%%; after the window: blocks acknowledged %d of %d, end check %s, image %s\n",
                closedAtPercent, record.transfer.blocksAcknowledged, kBlocks,
                record.end.received ? "received" : "missing", after.applicationWhole() ? "whole" : "incomplete");
    std::fflush(stdout);
    if (loopResult != 0)
        return 2;
    if (closedAtPercent < 0 || closedAtPercent >= 100)
        return 3;
    return finished ? 0 : 1;
}
