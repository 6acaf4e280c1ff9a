// The updater's window with an emulated RX330A unit on the bus instead of a
// real one, paced like a USB full-speed device. Without arguments it behaves
// like the program; with --auto-update it presses the update button itself,
// waits until the window has polled the still attached unit a few times,
// prints the status line and quits, and with --screenshots DIR it also saves
// the window idle (unit shown), mid-transfer and finished. With
// --refuse-end-check the unit refuses the end check, as a unit whose new
// firmware is incomplete does: the update fails, the unit stays attached in
// update mode, and the only screenshot is the window after that failure.
// With --auto-update it prints the status line and the bar as the program
// quits, however it quits (its own end, or the end of the session).
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include "applicationattributes.h"
#include "sim/demounits.h"
#include "widget.h"

namespace {

constexpr int kWatchIntervalMs = 10;
constexpr int kIdleSettleMs = 1500;
constexpr int kGiveUpMs = 120000;
constexpr int kMidTransferPercent = 50;
// Five polls: long enough to show that the result stays with the unit.
constexpr int kResultShownMs = 1000;

struct DemoOptions {
    bool autoUpdate = false;
    bool refuseEndCheck = false;
    QString screenshotFolder;
};

bool parseOptions(const QStringList &arguments, DemoOptions &options)
{
    QCommandLineParser parser;
    const QCommandLineOption autoUpdate(QStringLiteral("auto-update"));
    const QCommandLineOption refuseEndCheck(QStringLiteral("refuse-end-check"));
    const QCommandLineOption screenshots(QStringLiteral("screenshots"), QString(), QStringLiteral("DIR"));
    parser.addOptions({autoUpdate, refuseEndCheck, screenshots});
    if (!parser.parse(arguments) || !parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr,
                     "usage: rx330updater-demo [--auto-update] [--refuse-end-check] [--screenshots DIR]\n");
        return false;
    }
    options.autoUpdate = parser.isSet(autoUpdate);
    options.refuseEndCheck = parser.isSet(refuseEndCheck);
    options.screenshotFolder = parser.value(screenshots);
    return true;
}

// What the screen shows where the window is; the widget's own rendering when
// the platform cannot read the screen back.
QPixmap grabWindow(QWidget &window)
{
    QPixmap shot;
    if (QScreen *screen = window.windowHandle() ? window.windowHandle()->screen() : nullptr)
        shot = screen->grabWindow(window.winId());
    if (shot.isNull() || shot.size() != window.size())
        shot = window.grab();
    return shot;
}

// Drives one update through the window's own button, as a user would.
class AutoUpdate : public QObject
{
public:
    AutoUpdate(QWidget &updaterWindow, const QString &screenshotFolder, bool failureExpected)
        : window(updaterWindow),
          folder(screenshotFolder),
          expectFailure(failureExpected),
          button(updaterWindow.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"))),
          bar(updaterWindow.findChild<QProgressBar *>(QStringLiteral("progressBar"))),
          status(updaterWindow.findChild<QLabel *>(QStringLiteral("label_result"))),
          device(updaterWindow.findChild<QLabel *>(QStringLiteral("label_5"))),
          about(updaterWindow.findChild<QPushButton *>(QStringLiteral("pushButton_3")))
    {
        if (!folder.isEmpty())
            QDir().mkpath(folder);
        started.start();
        // Also when the session ends under the window (the tests end it):
        // the status line and the bar as the window left them.
        connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
            std::printf("at quit: status \"%s\", progress %d%%\n", status->text().toUtf8().constData(), bar->value());
            std::fflush(stdout);
        });
        connect(&watch, &QTimer::timeout, this, [this] { step(); });
        watch.start(kWatchIntervalMs);
    }

    int exitCode() const { return programExitCode; }

private:
    enum class Phase { WaitingForUnit, Transferring, ShowingResult, Done };

    void save(const char *name)
    {
        if (folder.isEmpty())
            return;
        const QString path = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (grabWindow(window).save(path, "PNG"))
            std::printf("screenshot: %s\n", QDir(path).absolutePath().toUtf8().constData());
        else
            std::fprintf(stderr, "demo: cannot write %s\n", path.toUtf8().constData());
        std::fflush(stdout);
    }

    void finish(int code)
    {
        phase = Phase::Done;
        watch.stop();
        programExitCode = code;
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    }

    void step()
    {
        if (started.elapsed() > kGiveUpMs) {
            std::printf("status: timed out\n");
            finish(1);
            return;
        }
        switch (phase) {
        case Phase::WaitingForUnit:
            // The first tick after start-up picks the unit's image; let it settle.
            if (started.elapsed() < kIdleSettleMs || !button->isEnabled())
                return;
            unitLine = device->text();
            std::printf("device: %s\n", unitLine.toUtf8().constData());
            if (!expectFailure)
                save("idle");
            phase = Phase::Transferring;
            button->click();
            return;
        case Phase::Transferring:
            if (!midSaved && bar->value() >= kMidTransferPercent) {
                midSaved = true;
                if (!expectFailure)
                    save("transfer");
            }
            // Both buttons stay disabled until the final status.
            if (about->isEnabled() && !status->text().isEmpty()) {
                result = status->text();
                resultAt = started.elapsed();
                phase = Phase::ShowingResult;
            }
            return;
        case Phase::ShowingResult: {
            if (started.elapsed() - resultAt < kResultShownMs)
                return;
            // The unit is still attached and polled: the result must still be there.
            save(expectFailure ? "failed" : "finished");
            // UTF-8 on every system (qPrintable would use Windows' ANSI code page).
            std::printf("status: %s\n", status->text().toUtf8().constData());
            std::fflush(stdout);
            const bool kept = device->text() == unitLine && status->text() == result
                              && bar->value() == 100;
            // A success hides the percentage; a failure keeps it.
            finish(kept && bar->isTextVisible() == expectFailure ? 0 : 1);
            return;
        }
        case Phase::Done:
            return;
        }
    }

    QWidget &window;
    QString folder;
    bool expectFailure;
    QPushButton *button;
    QProgressBar *bar;
    QLabel *status;
    QLabel *device;
    QPushButton *about;
    QTimer watch;
    QElapsedTimer started;
    Phase phase = Phase::WaitingForUnit;
    bool midSaved = false;
    QString unitLine;
    QString result;
    qint64 resultAt = 0;
    int programExitCode = 1;
};

} // namespace

int main(int argc, char *argv[])
{
    // The window draws nothing with OpenGL. On X11 the platform plug-in would
    // still load the GL driver stack at start (time, memory, and the driver's
    // once-only allocations that LeakSanitizer reports at exit), so the demo
    // asks for no GL integration unless the caller chose one.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    setApplicationAttributes();
    QApplication application(argc, argv);

    DemoOptions options;
    if (!parseOptions(QCoreApplication::arguments(), options))
        return 2;

    // An RX330A in update mode at USB full speed, reporting firmware of
    // 2022-07-12 13:54 (the default unit of the demos' descriptions).
    std::vector<DemoUnits::Unit> units;
    std::string error;
    if (!DemoUnits::parse(options.refuseEndCheck ? "fault=refuse-end" : "", units, error))
        return 2;
    SimBus::reset();
    const DemoUnits attached(units);

    Widget window;
    window.show();
    if (!options.autoUpdate)
        return application.exec();

    AutoUpdate autoUpdate(window, options.screenshotFolder, options.refuseEndCheck);
    application.exec();
    return autoUpdate.exitCode();
}
