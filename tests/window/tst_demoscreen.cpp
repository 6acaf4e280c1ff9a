// Starts the demo on an X server of its own (xvfb-run), lets it run one
// update and checks what it put on the screen: the window at its size, drawn
// (not blank), and the final status line, still there after the window has
// polled the attached unit a few times.
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

constexpr int kDemoTimeoutMs = 150000;

int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2)
            colours.insert(image.pixel(x, y));
    return colours.size();
}

// Dark pixels (text) inside a rectangle of the window.
int darkPixels(const QImage &image, const QRect &area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 96)
                ++count;
    return count;
}

QStringList sorted(QStringList names)
{
    names.sort();
    return names;
}

// What the dynamic loader recorded for the demo's own process: the record
// (LD_DEBUG=files, one file per process) that names the demo as a loader.
QString loadedByDemo(const QString &folder)
{
    const QString demo = QStringLiteral(RX_DEMO_EXECUTABLE);
    for (const QFileInfo &info : QDir(folder).entryInfoList(QDir::Files)) {
        const QString text = QString::fromLocal8Bit(TestSupport::readFile(info.filePath()));
        if (text.contains(QStringLiteral("needed by ") + demo))
            return text;
    }
    return QString();
}

} // namespace

class DemoScreen : public QObject
{
    Q_OBJECT

private slots:
    void demoShowsWindowAndFinishesUpdate_data();
    void demoShowsWindowAndFinishesUpdate();
};

void DemoScreen::demoShowsWindowAndFinishesUpdate_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<bool>("refuseEndCheck");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("screenshots");
    const QStringList all = {QStringLiteral("idle.png"), QStringLiteral("transfer.png"),
                             QStringLiteral("finished.png")};
    const QStringList failed = {QStringLiteral("failed.png")};
    QTest::newRow("english") << "en_US.UTF-8" << false << "Updated successfully" << all;
    QTest::newRow("chinese") << "zh_CN.UTF-8" << false << QString::fromUtf8("升级完成") << all;
    QTest::newRow("english, end check refused") << "en_US.UTF-8" << true << "Updated failed" << failed;
    QTest::newRow("chinese, end check refused") << "zh_CN.UTF-8" << true << QString::fromUtf8("升级失败") << failed;
}

void DemoScreen::demoShowsWindowAndFinishesUpdate()
{
    QFETCH(QString, locale);
    QFETCH(bool, refuseEndCheck);
    QFETCH(QString, status);
    QFETCH(QStringList, screenshots);

    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QVERIFY2(!xvfbRun.isEmpty(), "xvfb-run is missing (package xvfb)");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());

    QProcess demo;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    // The demo must load no OpenGL integration. The dynamic loader lists
    // what each process of the run loads (one file per process).
    QTemporaryDir loaderLog;
    QVERIFY(loaderLog.isValid());
    environment.remove(QStringLiteral("QT_XCB_GL_INTEGRATION"));
    environment.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    environment.insert(QStringLiteral("LD_DEBUG_OUTPUT"), QDir(loaderLog.path()).filePath(QStringLiteral("ld")));
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    QStringList arguments = {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                             QStringLiteral(RX_DEMO_EXECUTABLE), QStringLiteral("--auto-update"),
                             QStringLiteral("--screenshots"), folder.path()};
    if (refuseEndCheck)
        arguments.append(QStringLiteral("--refuse-end-check"));
    demo.start(xvfbRun, arguments);
    QVERIFY(demo.waitForStarted());
    QVERIFY2(demo.waitForFinished(kDemoTimeoutMs), "the demo did not finish its update");
    const QString output = QString::fromUtf8(demo.readAllStandardOutput());
    const QString errors = QString::fromUtf8(demo.readAllStandardError());
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0,
             qPrintable(output + errors));
    QVERIFY2(output.contains(QStringLiteral("status: ") + status), qPrintable(output));
    const QString demoLoads = loadedByDemo(loaderLog.path());
    QVERIFY2(demoLoads.contains(QStringLiteral("libqxcb.so")), "no loader record of the demo's xcb plug-in");
    // Qt links the GL dispatch libraries; the integration plug-in, and through
    // it the vendor's GLX library and driver, come only when asked for.
    for (const char *part : {"glintegration", "libGLX_", "_dri.so"})
        QVERIFY2(!demoLoads.contains(QLatin1String(part)), part);

    QCOMPARE(QDir(folder.path()).entryList(QDir::Files, QDir::Name), sorted(screenshots));
    for (const QString &name : screenshots) {
        const QString path = QDir(folder.path()).filePath(name);
        QVERIFY2(output.contains(path), qPrintable(output));
        QImage shot(path);
        QVERIFY2(!shot.isNull(), qPrintable(name));
        QCOMPARE(shot.size(), QSize(400, 330));
        // A drawn window: many colours (text, bar, frames), not one flat fill.
        QVERIFY2(distinctColours(shot) > 20, qPrintable(name));
    }
    // The status line (x 20, y 135, 181 × 21) carries the result text.
    QImage result(QDir(folder.path()).filePath(screenshots.last()));
    QVERIFY(darkPixels(result, QRect(20, 135, 181, 21)) > 20);
    if (!refuseEndCheck) {
        QImage idle(QDir(folder.path()).filePath(QStringLiteral("idle.png")));
        QCOMPARE(darkPixels(idle, QRect(20, 135, 181, 21)), 0);
    }
}

QTEST_GUILESS_MAIN(DemoScreen)
#include "tst_demoscreen.moc"
