// The updater's window with an emulated RX330A unit on the bus instead of a
// real one, paced like a USB full-speed device. Without arguments it behaves
// like the program; with --auto-update it presses the update button itself,
// waits until the window has polled the still attached unit a few times,
// prints the status line and quits, and with --screenshots DIR it also saves
// the window idle (unit shown), mid-transfer and finished. With
// --refuse-end-check the unit refuses the end check, as a unit whose new
// firmware is incomplete does: the update fails, the unit stays attached in
// update mode, and the only screenshot is the window after that failure.
#include <QApplication>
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
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == QLatin1String("--auto-update")) {
            options.autoUpdate = true;
        } else if (arguments[i] == QLatin1String("--refuse-end-check")) {
            options.refuseEndCheck = true;
        } else if (arguments[i] == QLatin1String("--screenshots") && i + 1 < arguments.size()) {
            options.screenshotFolder = arguments[++i];
        } else {
            std::fprintf(stderr,
                         "usage: rx330updater-demo [--auto-update] [--refuse-end-check] [--screenshots DIR]\n");
            return false;
        }
    }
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
    AutoUpdate(QWidget &window, const QString &folder, bool expectFailure)
        : m_window(window),
          m_folder(folder),
          m_expectFailure(expectFailure),
          m_button(window.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"))),
          m_bar(window.findChild<QProgressBar *>(QStringLiteral("progressBar"))),
          m_status(window.findChild<QLabel *>(QStringLiteral("label_result"))),
          m_device(window.findChild<QLabel *>(QStringLiteral("label_5"))),
          m_about(window.findChild<QPushButton *>(QStringLiteral("pushButton_3")))
    {
        if (!m_folder.isEmpty())
            QDir().mkpath(m_folder);
        m_started.start();
        connect(&m_watch, &QTimer::timeout, this, [this] { step(); });
        m_watch.start(kWatchIntervalMs);
    }

    int exitCode() const { return m_exitCode; }

private:
    enum class Phase { WaitingForUnit, Transferring, ShowingResult, Done };

    void save(const char *name)
    {
        if (m_folder.isEmpty())
            return;
        const QString path = QDir(m_folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
        if (grabWindow(m_window).save(path, "PNG"))
            std::printf("screenshot: %s\n", qPrintable(QDir(path).absolutePath()));
        else
            std::fprintf(stderr, "demo: cannot write %s\n", qPrintable(path));
        std::fflush(stdout);
    }

    void finish(int exitCode)
    {
        m_phase = Phase::Done;
        m_watch.stop();
        m_exitCode = exitCode;
        QTimer::singleShot(0, qApp, [] { QApplication::exit(0); });
    }

    void step()
    {
        if (m_started.elapsed() > kGiveUpMs) {
            std::printf("status: timed out\n");
            finish(1);
            return;
        }
        switch (m_phase) {
        case Phase::WaitingForUnit:
            // The first tick after start-up picks the unit's image; let it settle.
            if (m_started.elapsed() < kIdleSettleMs || !m_button->isEnabled())
                return;
            m_unitLine = m_device->text();
            std::printf("device: %s\n", qPrintable(m_unitLine));
            if (!m_expectFailure)
                save("idle");
            m_phase = Phase::Transferring;
            m_button->click();
            return;
        case Phase::Transferring:
            if (!m_midSaved && m_bar->value() >= kMidTransferPercent) {
                m_midSaved = true;
                if (!m_expectFailure)
                    save("transfer");
            }
            // Both buttons stay disabled until the final status.
            if (m_about->isEnabled() && !m_status->text().isEmpty()) {
                m_result = m_status->text();
                m_resultAt = m_started.elapsed();
                m_phase = Phase::ShowingResult;
            }
            return;
        case Phase::ShowingResult: {
            if (m_started.elapsed() - m_resultAt < kResultShownMs)
                return;
            // The unit is still attached and polled: the result must still be there.
            save(m_expectFailure ? "failed" : "finished");
            std::printf("status: %s\n", qPrintable(m_status->text()));
            std::fflush(stdout);
            const bool kept = m_device->text() == m_unitLine && m_status->text() == m_result
                              && m_bar->value() == 100;
            // A success hides the percentage; a failure keeps it.
            finish(kept && m_bar->isTextVisible() == m_expectFailure ? 0 : 1);
            return;
        }
        case Phase::Done:
            return;
        }
    }

    QWidget &m_window;
    QString m_folder;
    bool m_expectFailure;
    QPushButton *m_button;
    QProgressBar *m_bar;
    QLabel *m_status;
    QLabel *m_device;
    QPushButton *m_about;
    QTimer m_watch;
    QElapsedTimer m_started;
    Phase m_phase = Phase::WaitingForUnit;
    bool m_midSaved = false;
    QString m_unitLine;
    QString m_result;
    qint64 m_resultAt = 0;
    int m_exitCode = 1;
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
