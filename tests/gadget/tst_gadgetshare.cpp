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
#include "widget.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

namespace {

constexpr int kFindUnitTimeoutMs = 20000;
constexpr int kTransferTimeoutMs = 180000;
constexpr int kCtlTimeoutMs = 60000;
constexpr int kWatchIntervalMs = 5;
// Ten of the window's polls: each one would have identified a free unit.
constexpr int kPassOverWatchMs = 2000;
// As in tst_gadgetwindow: a product-information reply that misses the link's
// window under emulation leaves the date out; the unit is then plugged in
// again a few times before that counts as a failure.
constexpr int kIdentifyAttempts = 3;
constexpr int kExitBusy = 7;   // rx330ctl: a unit chosen is in use by another program
constexpr int kCodeBusy = -13; // rx330ctl: the verdict code of a busy unit

const QString kNotConnected = QStringLiteral("Not connnect");
const QString kUpdating = QStringLiteral("Updating");
const QString kUpdated = QStringLiteral("Updated successfully");

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : out.split('\n'))
        if (!line.trimmed().isEmpty())
            lines << QJsonDocument::fromJson(line).object();
    return lines;
}

// The "result" event of one path, or an empty object.
QJsonObject resultOf(const QList<QJsonObject> &lines, const QString &path)
{
    for (const QJsonObject &line : lines)
        if (line.value("event").toString() == QLatin1String("result") && line.value("path").toString() == path)
            return line;
    return {};
}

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
    bool gadget(const QString &command);
    bool waitForUnit();
    void startCtl(QProcess &process, const QStringList &arguments);
    QString ctlReport(QProcess &process, const QByteArray &out);

    std::unique_ptr<Widget> window;
    QLabel *deviceLine = nullptr;
    QLabel *statusLine = nullptr;
    QProgressBar *progressBar = nullptr;
    QPushButton *updateButton = nullptr;
    QTimer messageBoxWatch;
    QStringList messageBoxTexts;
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

bool GadgetShareTest::gadget(const QString &command)
{
    return QProcess::execute("/bin/sh", {qEnvironmentVariable("RX_GADGET_SCRIPT"), command}) == 0;
}

bool GadgetShareTest::waitForUnit()
{
    for (int attempt = 1; attempt <= kIdentifyAttempts; ++attempt) {
        QElapsedTimer clock;
        clock.start();
        while (deviceLine->text() != unitLine && deviceLine->text() != product) {
            if (clock.elapsed() > kFindUnitTimeoutMs)
                return false;
            QTest::qWait(kWatchIntervalMs);
        }
        if (deviceLine->text() == unitLine)
            return true;
        std::printf("share: note: the unit showed no date (product information too slow under emulation); "
                    "plugging it in again\n");
        std::fflush(stdout);
        if (!gadget("unplug") || !QTest::qWaitFor([this] { return deviceLine->text() == kNotConnected; }, 10000)
            || !gadget("plug"))
            return false;
    }
    return false;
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

    // A warning box would stop the story in its nested event loop: note its
    // text, close it and let the checks fail on what follows.
    connect(&messageBoxWatch, &QTimer::timeout, this, [this] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            messageBoxTexts << box->windowTitle() + ": " + box->text();
            box->done(QMessageBox::Ok);
        }
    });
    messageBoxWatch.start(100);
    openWindow();
}

void GadgetShareTest::cleanupTestCase()
{
    window.reset();
    QVERIFY2(messageBoxTexts.isEmpty(), qPrintable("warnings shown: " + messageBoxTexts.join("; ")));
}

// While the window sends, a listing shows the unit busy and an update leaves
// it alone, both with exit code 7; the window's transfer ends well.
void GadgetShareTest::rx330ctlLeavesTheWindowsTransferAlone()
{
    QVERIFY2(waitForUnit(), qPrintable("device line: " + deviceLine->text()));
    QTRY_VERIFY_WITH_TIMEOUT(updateButton->isEnabled(), kFindUnitTimeoutMs);
    QTest::mouseClick(updateButton, Qt::LeftButton);
    QVERIFY2(QTest::qWaitFor([this] { return statusLine->text() == kUpdating; }, kFindUnitTimeoutMs),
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
    QVERIFY2(resultOf(lines, unitPath).value("code").toInt() == kCodeBusy, qPrintable(updateReport));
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
        for (const QJsonObject &line : jsonLines(out))
            if (line.value("event").toString() == QLatin1String("start") && line.value("path").toString() == unitPath)
                return true;
        return false;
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
    const QJsonObject result = resultOf(jsonLines(out), unitPath);
    QVERIFY2(result.value("code").toInt(-1) == 0 && result.value("result").toString() == QLatin1String("ok"),
             qPrintable(report));

    QVERIFY2(waitForUnit(), qPrintable("device line once rx330ctl had finished: " + deviceLine->text()));
}

QTEST_MAIN(GadgetShareTest)
#include "tst_gadgetshare.moc"
