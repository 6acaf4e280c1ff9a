// Runs inside the QEMU guest: the real window (linked with the system's
// hidapi-hidraw, as the program is) and rx330ctl share one unit on the USB
// gadget, each leaving it alone while the other one transfers to it. The unit
// (rxgadgetunit) acknowledges each block late, so that a transfer lasts long
// enough for the other program to be run beside it, and counts any request of
// another program that reaches it in the middle of a transfer.
//
// Environment: RX_GADGET_SCRIPT (gadget.sh), RX_CTL (the rx330ctl to run),
// RX_UNIT_PATH (the unit's hidraw node), RX_UNIT_PRODUCT and
// RX_UNIT_DATE_TIME (what the unit reports).
#include "boxcatcher.h"
#include "engine/linkresult.h"
#include "gadgetunit.h"
#include "jsonlines.h"
#include "widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

using namespace TestSupport;

namespace {

constexpr int kTransferTimeoutMs = 180000;
constexpr int kCtlTimeoutMs = 60000;
constexpr int kWatchIntervalMs = 5;
// Ten of the window's polls: each one would have identified a free unit.
constexpr int kPassOverWatchMs = 2000;
constexpr int kExitBusy = 7;   // rx330ctl: a unit chosen is in use by another program

const QString kNotConnected = QStringLiteral("Not connnect");
const QString kUpdating = QStringLiteral("Updating");
const QString kUpdated = QStringLiteral("Updated successfully");

} // namespace

class GadgetShareTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rx330ctlLeavesTheWindowsTransferAlone();
    void theWindowPassesOverTheUnitWhileRx330ctlSends();

private:
    void openWindow();
    bool waitForUnit() { return waitForUnitLine(deviceLine, product, unitLine, "share"); }
    void startCtl(QProcess &process, const QStringList &arguments);
    QString ctlReport(QProcess &process, const QByteArray &out);

    std::unique_ptr<Widget> window;
    QLabel *deviceLine = nullptr;
    QLabel *statusLine = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *updateButton = nullptr;
    BoxCatcher boxCatcher;
    QString ctl;
    QString unitPath;
    QString product;
    QString unitLine;
};

void GadgetShareTest::openWindow()
{
    window = std::make_unique<Widget>();
    window->show();
    deviceLine = window->findChild<QLabel *>("label_5");
    statusLine = window->findChild<QLabel *>("label_result");
    progressBar = window->findChild<QProgressBar *>("progressBar");
    updateButton = window->findChild<QPushButton *>("pushButtonLoad");
    QVERIFY(deviceLine && statusLine && progressBar && updateButton);
}

void GadgetShareTest::startCtl(QProcess &process, const QStringList &arguments)
{
    process.setProgram(ctl);
    process.setArguments(arguments);
    process.start();
    process.closeWriteChannel();
}

QString GadgetShareTest::ctlReport(QProcess &process, const QByteArray &out)
{
    return QStringLiteral("rx330ctl %1: exit %2\n%3%4")
        .arg(process.arguments().join(' '))
        .arg(process.exitCode())
        .arg(QString::fromUtf8(out), QString::fromUtf8(process.readAllStandardError()));
}

void GadgetShareTest::initTestCase()
{
    ctl = qEnvironmentVariable("RX_CTL");
    unitPath = qEnvironmentVariable("RX_UNIT_PATH");
    product = qEnvironmentVariable("RX_UNIT_PRODUCT", "RX330A--2018");
    unitLine = product + ' ' + qEnvironmentVariable("RX_UNIT_DATE_TIME", "202207121354");
    QVERIFY2(!qEnvironmentVariable("RX_GADGET_SCRIPT").isEmpty(), "RX_GADGET_SCRIPT names gadget.sh");
    QVERIFY2(QFileInfo(ctl).isExecutable(), qPrintable("RX_CTL names no program: " + ctl));
    QVERIFY2(!unitPath.isEmpty(), "RX_UNIT_PATH names the unit's hidraw node");

    openWindow();
}

void GadgetShareTest::cleanupTestCase()
{
    window.reset();
    // A warning box would have stopped the story in its nested event loop:
    // the catcher noted and closed it, and the checks failed on what followed.
    QVERIFY2(boxCatcher.boxes.isEmpty(), qPrintable("warnings shown: " + boxCatcher.summary()));
}

// While the window sends, a listing shows the unit busy and an update leaves
// it alone, both with exit code 7; the window's transfer ends well.
void GadgetShareTest::rx330ctlLeavesTheWindowsTransferAlone()
{
    QVERIFY2(waitForUnit(), qPrintable("device line: " + deviceLine->text()));
    QTRY_VERIFY_WITH_TIMEOUT(updateButton->isEnabled(), kGadgetFindUnitTimeoutMs);
    QTest::mouseClick(updateButton, Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([this] { return statusLine->text() == kUpdating; }, kGadgetFindUnitTimeoutMs),
             qPrintable("status line: " + statusLine->text()));

    QProcess list;
    QProcess update;
    startCtl(list, {"--json", "list"});
    startCtl(update, {"--json", "update", "--all", "--yes"});
    QElapsedTimer clock;
    clock.start();
    QByteArray listOut, updateOut;
    while (list.state() != QProcess::NotRunning || update.state() != QProcess::NotRunning) {
        QVERIFY2(clock.elapsed() < kCtlTimeoutMs, "rx330ctl did not finish");
        QTest::qWait(kWatchIntervalMs);
        listOut += list.readAllStandardOutput();
        updateOut += update.readAllStandardOutput();
    }
    // Read before the window's own loop runs again.
    const bool windowStillSending = statusLine->text() == kUpdating && progressBar->value() < 100;
    listOut += list.readAllStandardOutput();
    updateOut += update.readAllStandardOutput();
    std::printf("share: timing: rx330ctl list and update beside the window's transfer ended after %.3f s, "
                "the window's progress bar at %d%%\n",
                clock.elapsed() / 1000.0, progressBar->value());
    std::fflush(stdout);

    QVERIFY2(QTest::qWaitFor([this] { return statusLine->text() == kUpdated; }, kTransferTimeoutMs),
             qPrintable("status line: " + statusLine->text()));
    QCOMPARE(progressBar->value(), 100);
    QVERIFY2(windowStillSending, "the window's transfer ended before rx330ctl did: it proves nothing");

    const QString listReport = ctlReport(list, listOut);
    QVERIFY2(list.exitStatus() == QProcess::NormalExit && list.exitCode() == kExitBusy, qPrintable(listReport));
    const QJsonArray units = QJsonDocument::fromJson(listOut).object().value("units").toArray();
    QJsonObject listed;
    for (const QJsonValue &unit : units)
        if (unit.toObject().value("path").toString() == unitPath)
            listed = unit.toObject();
    QVERIFY2(listed.value("access").toString() == QLatin1String("busy"), qPrintable(listReport));

    const QString updateReport = ctlReport(update, updateOut);
    QVERIFY2(update.exitStatus() == QProcess::NormalExit && update.exitCode() == kExitBusy, qPrintable(updateReport));
    const QList<QJsonObject> lines = jsonLines(updateOut);
    QVERIFY2(eventsOf(lines, "result", unitPath).value(0).value("code").toInt() == LinkResult::kBusy, qPrintable(updateReport));
    for (const QJsonObject &line : lines)
        QVERIFY2(line.value("event").toString() != QLatin1String("start"), qPrintable(updateReport));
}

// A window opened while rx330ctl sends passes over the unit ("Not connnect",
// poll after poll) and finds it once rx330ctl has finished.
void GadgetShareTest::theWindowPassesOverTheUnitWhileRx330ctlSends()
{
    window.reset();
    QProcess update;
    startCtl(update, {"--json", "update", "--all", "--yes"});
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    auto started = [&] {
        return !eventsOf(jsonLines(out), "start", unitPath).isEmpty();
    };
    while (!started()) {
        QVERIFY2(update.state() != QProcess::NotRunning && clock.elapsed() < kCtlTimeoutMs,
                 qPrintable("no transfer started: " + ctlReport(update, out)));
        update.waitForReadyRead(100);
        out += update.readAllStandardOutput();
    }

    openWindow();
    QStringList seen;
    QElapsedTimer watch;
    watch.start();
    while (watch.elapsed() < kPassOverWatchMs) {
        if (deviceLine->text() != kNotConnected && !seen.contains(deviceLine->text()))
            seen << deviceLine->text();
        QTest::qWait(kWatchIntervalMs);
    }
    const bool ctlStillSending = update.state() != QProcess::NotRunning;
    QVERIFY2(seen.isEmpty(), qPrintable("the window showed: " + seen.join(" | ")));
    QCOMPARE(deviceLine->text(), kNotConnected);
    QVERIFY2(ctlStillSending, "rx330ctl finished before the window had looked: it proves nothing");

    while (update.state() != QProcess::NotRunning) {
        QVERIFY2(clock.elapsed() < kTransferTimeoutMs, "rx330ctl did not finish");
        QTest::qWait(kWatchIntervalMs);
        out += update.readAllStandardOutput();
    }
    out += update.readAllStandardOutput();
    std::printf("share: timing: rx330ctl update with the window beside it took %.3f s\n", clock.elapsed() / 1000.0);
    std::fflush(stdout);
    const QString report = ctlReport(update, out);
    QVERIFY2(update.exitStatus() == QProcess::NormalExit && update.exitCode() == 0, qPrintable(report));
    const QJsonObject result = eventsOf(jsonLines(out), "result", unitPath).value(0);
    QVERIFY2(result.value("code").toInt(-1) == 0 && result.value("result").toString() == QLatin1String("ok"),
             qPrintable(report));

    QVERIFY2(waitForUnit(), qPrintable("device line once rx330ctl had finished: " + deviceLine->text()));
}

QTEST_MAIN(GadgetShareTest)
#include "tst_gadgetshare.moc"
