// Starts the demo on an X server of its own (xvfb-run), lets it run one
// update and checks what it put on the screen: the window at its size, drawn
// (not blank), and the final status line.
#include <QDir>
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
    QTest::addColumn<QString>("status");
    QTest::newRow("english") << "en_US.UTF-8" << "Updated successfully";
    QTest::newRow("chinese") << "zh_CN.UTF-8" << QString::fromUtf8("升级完成");
}

void DemoScreen::demoShowsWindowAndFinishesUpdate()
{
    QFETCH(QString, locale);
    QFETCH(QString, status);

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
    // The window draws with the raster engine; the X server's OpenGL
    // integration would only be loaded (and, with Qt 6, leak under the
    // sanitizers).
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    demo.setProcessEnvironment(environment);
    demo.setProcessChannelMode(QProcess::SeparateChannels);
    demo.start(xvfbRun, {QStringLiteral("-a"), QStringLiteral("-s"), QStringLiteral("-screen 0 1024x768x24"),
                         QStringLiteral(RX_DEMO_EXECUTABLE), QStringLiteral("--auto-update"),
                         QStringLiteral("--screenshots"), folder.path()});
    QVERIFY(demo.waitForStarted());
    QVERIFY2(demo.waitForFinished(kDemoTimeoutMs), "the demo did not finish its update");
    const QString output = QString::fromUtf8(demo.readAllStandardOutput());
    const QString errors = QString::fromUtf8(demo.readAllStandardError());
    QVERIFY2(demo.exitStatus() == QProcess::NormalExit && demo.exitCode() == 0,
             qPrintable(output + errors));
    QVERIFY2(output.contains(QStringLiteral("status: ") + status), qPrintable(output));

    for (const char *name : {"idle.png", "transfer.png", "finished.png"}) {
        const QString path = QDir(folder.path()).filePath(QString::fromLatin1(name));
        QVERIFY2(output.contains(path), qPrintable(output));
        QImage shot(path);
        QVERIFY2(!shot.isNull(), name);
        QCOMPARE(shot.size(), QSize(400, 330));
        // A drawn window: many colours (text, bar, frames), not one flat fill.
        QVERIFY2(distinctColours(shot) > 20, name);
    }
    // The status line (x 20, y 135, 181 × 21) carries the result text.
    QImage finished(QDir(folder.path()).filePath(QStringLiteral("finished.png")));
    QVERIFY(darkPixels(finished, QRect(20, 135, 181, 21)) > 20);
    QImage idle(QDir(folder.path()).filePath(QStringLiteral("idle.png")));
    QCOMPARE(darkPixels(idle, QRect(20, 135, 181, 21)), 0);
}

QTEST_GUILESS_MAIN(DemoScreen)
#include "tst_demoscreen.moc"
