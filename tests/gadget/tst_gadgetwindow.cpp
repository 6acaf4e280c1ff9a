// Runs inside the QEMU guest: the real window (linked with the system's
// hidapi-hidraw, as the program is) against the unit on the USB gadget,
// driven through its widgets on the offscreen platform. The slots run in
// order as one story: update, unplug, an update cut short by unplugging,
// replug and update again.
//
// Environment: RX_GADGET_SCRIPT (gadget.sh, to plug and unplug the unit),
// RX_UNIT_PRODUCT and RX_UNIT_DATE_TIME (what the unit reports),
// RX_UNIT_IMAGE_TEXT (the firmware line expected for that unit).
#include "boxcatcher.h"
#include "gadgetunit.h"
#include "widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace TestSupport;

namespace {

constexpr int kTransferTimeoutMs = 120000;
constexpr int kWatchIntervalMs = 5;
constexpr int kResultKeptMs = 1000; // five poll intervals

} // namespace

class GadgetWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void showsTheUnitAndUpdatesItSuccessfully();
    void showsNotConnectedWhenTheUnitIsUnplugged();
    void unplugDuringTransferFailsAndReturnsToMonitoring();
    void replugIsFoundAgainAndUpdatesSuccessfully();

private:
    // Waits, handling events, until the label shows `text`; the status line
    // is watched closely, as it shows "Updating" only briefly.
    bool waitForLabel(QLabel *label, const QString &text, int timeoutMs, QStringList *seen = nullptr);
    bool waitForUnit() { return waitForUnitLine(deviceLine, product, unitLine, "window"); }
    void clickUpdateAndWaitFor(const QString &result, int *lastProgress);

    std::unique_ptr<Widget> window;
    QLabel *deviceLine = nullptr;
    QLabel *firmwareLine = nullptr;
    QLabel *statusLine = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *updateButton = nullptr;
    QPushButton *aboutButton = nullptr;
    BoxCatcher boxCatcher;
    QString product;
    QString unitLine;
};

bool GadgetWindowTest::waitForLabel(QLabel *label, const QString &text, int timeoutMs, QStringList *seen)
{
    QElapsedTimer clock;
    clock.start();
    while (label->text() != text) {
        if (seen && !seen->contains(label->text()))
            seen->append(label->text());
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(kWatchIntervalMs);
    }
    return true;
}

void GadgetWindowTest::clickUpdateAndWaitFor(const QString &result, int *lastProgress)
{
    QVERIFY2(waitForUnit(), qPrintable("device line: " + deviceLine->text()));
    QTRY_VERIFY_WITH_TIMEOUT(updateButton->isEnabled(), kGadgetFindUnitTimeoutMs);
    QSignalSpy progress(progressBar, &QProgressBar::valueChanged);
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(updateButton, Qt::LeftButton);
    QStringList statusTexts;
    const bool reached = waitForLabel(statusLine, result, kTransferTimeoutMs, &statusTexts);
    const qint64 elapsedMs = clock.elapsed();
    QVERIFY2(reached, qPrintable(QString("status line \"%1\", expected \"%2\"").arg(statusLine->text(), result)));
    *lastProgress = progressBar->value();
    QVERIFY(progress.count() > 0);
    QVERIFY2(statusTexts.contains("Updating"), qPrintable("status texts before the result: " + statusTexts.join(" | ")));
    std::printf("window: timing: click to \"%s\" %.3f s, progress bar at %d%%\n",
                qPrintable(result), elapsedMs / 1000.0, *lastProgress);
    std::fflush(stdout);
}

void GadgetWindowTest::initTestCase()
{
    product = qEnvironmentVariable("RX_UNIT_PRODUCT", "RX330A--2018");
    unitLine = product + ' ' + qEnvironmentVariable("RX_UNIT_DATE_TIME", "202207121354");
    QVERIFY2(!qEnvironmentVariable("RX_GADGET_SCRIPT").isEmpty(), "RX_GADGET_SCRIPT names gadget.sh");

    window = std::make_unique<Widget>();
    window->show();
    deviceLine = window->findChild<QLabel *>("label_5");
    firmwareLine = window->findChild<QLabel *>("label_3");
    statusLine = window->findChild<QLabel *>("label_result");
    progressBar = window->findChild<QProgressBar *>("progressBar");
    updateButton = window->findChild<QPushButton *>("pushButtonLoad");
    aboutButton = window->findChild<QPushButton *>("pushButton_3");
    QVERIFY(deviceLine && firmwareLine && statusLine && progressBar && updateButton && aboutButton);
}

void GadgetWindowTest::cleanupTestCase()
{
    window.reset();
    // A warning box would have stopped the story in its nested event loop:
    // the catcher noted and closed it, and the checks failed on what followed.
    QVERIFY2(boxCatcher.boxes.isEmpty(), qPrintable("warnings shown: " + boxCatcher.summary()));
}

void GadgetWindowTest::showsTheUnitAndUpdatesItSuccessfully()
{
    QVERIFY2(waitForUnit(), qPrintable("device line: " + deviceLine->text()));
    const QString imageText = qEnvironmentVariable("RX_UNIT_IMAGE_TEXT");
    if (!imageText.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(firmwareLine->text(), imageText, kGadgetFindUnitTimeoutMs);

    int lastProgress = -1;
    clickUpdateAndWaitFor("Updated successfully", &lastProgress);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lastProgress, 100);
    QVERIFY(aboutButton->isEnabled());
    // The unit stays attached: later polls leave the result on screen.
    QTest::qWait(kResultKeptMs);
    QCOMPARE(deviceLine->text(), unitLine);
    QCOMPARE(statusLine->text(), QStringLiteral("Updated successfully"));
    QCOMPARE(progressBar->value(), 100);
}

void GadgetWindowTest::showsNotConnectedWhenTheUnitIsUnplugged()
{
    QVERIFY(gadget("unplug"));
    QVERIFY2(waitForLabel(deviceLine, "Not connnect", kGadgetUnplugNoticedTimeoutMs),
             qPrintable("device line: " + deviceLine->text()));
}

void GadgetWindowTest::unplugDuringTransferFailsAndReturnsToMonitoring()
{
    // The unit program unplugs itself in the middle of this, its second, transfer.
    QVERIFY(gadget("plug"));
    int lastProgress = -1;
    clickUpdateAndWaitFor("Updated failed", &lastProgress);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(lastProgress > 0 && lastProgress < 100, qPrintable(QString::number(lastProgress)));
    QVERIFY(progressBar->isTextVisible());
    QVERIFY(aboutButton->isEnabled());
    // Monitoring again: the next polls find no unit.
    QVERIFY2(waitForLabel(deviceLine, "Not connnect", kGadgetUnplugNoticedTimeoutMs),
             qPrintable("device line: " + deviceLine->text()));
}

void GadgetWindowTest::replugIsFoundAgainAndUpdatesSuccessfully()
{
    QVERIFY(gadget("plug"));
    int lastProgress = -1;
    clickUpdateAndWaitFor("Updated successfully", &lastProgress);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(lastProgress, 100);
}

QTEST_MAIN(GadgetWindowTest)
#include "tst_gadgetwindow.moc"
