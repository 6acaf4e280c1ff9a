#pragma once
// The unit on the USB gadget as the window tests in the QEMU guest meet it:
// plugged and unplugged through gadget.sh (RX_GADGET_SCRIPT), and found by
// the window's device line.
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QString>
#include <QtTest>

#include <cstdio>

namespace TestSupport {

constexpr int kGadgetFindUnitTimeoutMs = 20000;
constexpr int kGadgetUnplugNoticedTimeoutMs = 10000;
// Under emulation on a busy machine the unit's product-information reply can
// miss the link's 20 ms window: the window then shows the product without its
// date and keeps it so while the unit stays. The unit is then plugged in
// again, visibly, a few times before that counts as a failure.
constexpr int kGadgetIdentifyAttempts = 3;

inline bool gadget(const QString &command)
{
    return QProcess::execute(QStringLiteral("/bin/sh"), {qEnvironmentVariable("RX_GADGET_SCRIPT"), command}) == 0;
}

// Until the device line shows `unitLine` (the product and its firmware date);
// `who` starts the note printed when the unit is plugged in again.
inline bool waitForUnitLine(QLabel *deviceLine, const QString &product, const QString &unitLine, const char *who)
{
    for (int attempt = 1; attempt <= kGadgetIdentifyAttempts; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        while (deviceLine->text() != unitLine && deviceLine->text() != product) {
            if (clock.elapsed() > kGadgetFindUnitTimeoutMs)
                return false;
            QTest::qWait(5);
        }
        if (deviceLine->text() == unitLine)
            return true;
        std::printf("%s: note: the unit showed no date (product information too slow under emulation); "
                    "plugging it in again\n",
                    who);
        std::fflush(stdout);
        if (!gadget(QStringLiteral("unplug"))
            || !QTest::qWaitFor([deviceLine] { return deviceLine->text() == QLatin1String("Not connnect"); },
                                kGadgetUnplugNoticedTimeoutMs)
            || !gadget(QStringLiteral("plug")))
            return false;
    }
    return false;
}

} // namespace TestSupport
