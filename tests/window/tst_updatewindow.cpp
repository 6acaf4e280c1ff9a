// The updater window driven through its widgets, with the emulated unit on
// the bus: start-up, the poll, the update button's refusals, whole updates
// that succeed and fail, the catalogue as the window uses it, the About box
// and shutdown. Runs in an English locale (see CMakeLists.txt).
#include <QAccessible>
#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QResource>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cerrno>

#include "engine/hidpacket.h"
#include "engine/linkresult.h"
#include "engine/unitengine.h"
#include "device/unitlock.h"
#include "boxcatcher.h"
#include "builtinimagefiles.h"
#include "cataloguemount.h"
#include "dialog.h"
#include "firmware/firmwareimage.h"
#include "sim/simbus.h"
#include "simunits.h"
#include "testimages.h"
#include "widget.h"
#include "announcement.h"

using namespace TestSupport;

namespace {

// Upper limit for one whole transfer. The waits that use it return as soon as their condition
// holds, so the length costs time only when a test fails.
constexpr int kTransferTimeoutMs = 30000;

// The widgets a test drives or reads, looked up once by their object names in the form. The window
// owns them, so the pointers are good only while that window exists.
struct WindowParts {
    explicit WindowParts(Widget &window)
        : load(child<QPushButton>(window, "pushButtonLoad")),
          about(child<QPushButton>(window, "pushButton_3")),
          bar(child<QProgressBar>(window, "progressBar")),
          status(child<QLabel>(window, "label_result")),
          device(child<QLabel>(window, "label_5")),
          firmware(child<QLabel>(window, "label_3"))
    {
    }
    QPushButton *load;
    QPushButton *about;
    QProgressBar *bar;
    QLabel *status;
    // Product string of the attached unit, followed by its firmware date if it gave a plausible
    // one, or "Not connnect".
    QLabel *device;
    // Name and label or version of a catalogue entry, with two spaces between them. It shows the
    // first entry as long as no unit has picked another.
    QLabel *firmware;
};

// Records every distinct text of the status line as the user would see it,
// with the bar and the buttons as they were at that moment (the next poll,
// 200 ms after a result, sets the update button again).
class StatusWatch : public QObject
{
public:
    struct Moment {
        QString text;
        bool loadEnabled;
        bool aboutEnabled;
        int barValue;
        bool barTextVisible;
        QWidget *focus; // the window's focus widget
    };

    explicit StatusWatch(const WindowParts &parts) : watched(parts), lastText(parts.status->text())
    {
        connect(&sampleTimer, &QTimer::timeout, this, [this] {
            const QString text = watched.status->text();
            if (text != lastText) {
                seen.append(text);
                moments.append({text, watched.load->isEnabled(), watched.about->isEnabled(),
                                watched.bar->value(), watched.bar->isTextVisible(),
                                watched.load->window()->focusWidget()});
            }
            lastText = text;
        });
        sampleTimer.start(1);
    }

    // The first moment at which the line showed this text; later repeats are not reachable this
    // way.
    Moment at(const QString &text) const
    {
        for (const Moment &moment : moments)
            if (moment.text == text)
                return moment;
        // An unseen text gives an empty moment, with false and 0 in its fields, which could pass
        // for a real sample. Callers therefore wait until `seen` contains the text first.
        return {};
    }

    QStringList seen;
    QList<Moment> moments;

private:
    // A copy of the pointers, not of the widgets: a watch is declared after its window, so that it
    // and its timer are destroyed before the widgets are.
    WindowParts watched;
    QString lastText;
    QTimer sampleTimer;
};

// Every announcement the window hands its platform, with the window as the
// user would find it at that moment; the platform still says each one.
class AnnouncementLog
{
public:
    struct Said {
        const QWidget *window;
        QString text;
        Announcement::Kind kind;
        QString statusLine;
        bool loadEnabled;
        int barValue;
    };

    explicit AnnouncementLog(const WindowParts &parts) : watched(parts)
    {
        Announcement::listener() = [this](const QWidget *window, const QString &text, Announcement::Kind kind) {
            said.append({window, text, kind, watched.status->text(), watched.load->isEnabled(), watched.bar->value()});
        };
    }
    ~AnnouncementLog() { Announcement::listener() = nullptr; }

    QList<Said> said;

private:
    WindowParts watched;
};

// After a transfer the unit is free for other programs: no handle open,
// and its lock can be taken.
bool unitIsFree(const QByteArray &path = "sim:unit-1")
{
    // Plays a second program that wants the unit: being able to take the lock here shows that the
    // window no longer holds it.
    UnitLock otherProgram;
    return SimBus::busCounters().openHandles == 0 && otherProgram.acquire(path) == UnitLock::Result::Taken;
}

// Lets the window poll at least `polls` more times.
bool waitForPolls(int polls)
{
    // Bus enumerations stand for polls. The count is relative to the call: with 10 so far and
    // `polls` 3 the wait ends at 13. False when qWaitFor's default time runs out first.
    const int enumerations = SimBus::busCounters().enumerations;
    return QTest::qWaitFor([&] { return SimBus::busCounters().enumerations >= enumerations + polls; });
}

} // namespace

// Why the update button starts no transfer.
enum class Refusal { NoUnit, UnitNotIdentified, EmptyCatalogue, UnsupportedImage, UnitGone };
// How a transfer that has started goes wrong.
enum class Failure { UnpluggedAtBlock20, Block7NotAcknowledged, EndCheckRefused };
Q_DECLARE_METATYPE(Refusal)
Q_DECLARE_METATYPE(Failure)
Q_DECLARE_METATYPE(Announcement::Kind)

// Stands in for the system's web browser.
class BrowserStandIn : public QObject
{
    Q_OBJECT
public:
    // QDesktopServices calls the handler by method name, so `open` has to stay invokable and keep
    // that name. From here on https links end up in `opened` instead of a browser.
    BrowserStandIn() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // The registration is for the whole process, so it ends with this object and does not reach
    // into the next test.
    ~BrowserStandIn() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    Q_INVOKABLE void open(const QUrl &url) { opened.append(url); }
    QList<QUrl> opened;
};

class UpdateWindow : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row.
    void init();

    // Start-up and lifecycle.
    void windowIsFixedSizeWithoutMaximiseButton();
    void slotsAreDeclaredForConnectionByName();
    void libraryInitFailureWarnsOnceThenShowsNoUnit();
    void buttonsEnabledAtStartWithoutUnit();
    void shutdownReleasesHandleAndLibrary();
    void lockFailureIsNotedOnce();
    void closingDuringTransferLetsItFinish();

    // Poll.
    void pollShowsNoUnit();
    void pollShowsUnitWithDateTime_data();
    void pollShowsUnitWithDateTime();
    void pollShowsProductStringAsPlainText();
    void pollSwitchesFirmwareLineAtNextTick();
    void pollIsSuspendedWhileTransferring();
    void unitLeavingDisablesButtonOnlyBeforeAnyLoad();
    void resultStaysWhileTheSameUnitStays_data();
    void resultStaysWhileTheSameUnitStays();

    // Update controller.
    void refusesUpdate_data();
    void refusesUpdate();
    void ignoresUnitWithoutImage();
    void successfulUpdate();
    void failedUpdate_data();
    void failedUpdate();
    void statusSlotReadsWorkerReports_data();
    void statusSlotReadsWorkerReports();
    void buttonAfterUpdateFollowsDateComparison_data();
    void buttonAfterUpdateFollowsDateComparison();
    void unitAnsweringIdentificationLateIsUpdated_data();
    void unitAnsweringIdentificationLateIsUpdated();

    // Catalogue and resources.
    void catalogueChoosesEntryByExactName_data();
    void catalogueChoosesEntryByExactName();
    void catalogueOrderPrefersLargerImage();
    void builtInResources();

    // About.
    void aboutDialog();
    void linksOpenTheMakersAddress();

    // For a screen reader.
    void accessibleNamesTieValuesToCaptions();
    void focusStaysUsableThroughTransfer_data();
    void focusStaysUsableThroughTransfer();
    void announcesStartAndResultOnce_data();
    void announcesStartAndResultOnce();
};

void UpdateWindow::init()
{
    // The emulated bus is shared by the whole process. Tests compare its counters with absolute
    // numbers, such as one library exit, so each has to begin from a fresh bus.
    SimBus::reset();
}

void UpdateWindow::windowIsFixedSizeWithoutMaximiseButton()
{
    Widget window;
    window.show();
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(window.minimumSize(), QSize(400, 330));
    QCOMPARE(window.maximumSize(), QSize(400, 330));
    QCOMPARE(window.size(), QSize(400, 330));
    QVERIFY(!(window.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(window.windowFlags() & Qt::WindowFullscreenButtonHint));
    // Without this hint the window system may add its default title bar buttons, whatever the
    // flags leave out.
    QVERIFY(window.windowFlags() & Qt::CustomizeWindowHint);
    QVERIFY(!window.windowIcon().isNull());
    QVERIFY(window.parentWidget() == nullptr);
    // Tab reaches only the buttons: the guide takes focus by click, the link never.
    QCOMPARE(child<QWidget>(window, "textBrowser_uiguide")->focusPolicy(), Qt::ClickFocus);
    // With focus policy NoFocus neither Tab nor a click moves the keyboard focus to the link,
    // though it can still be clicked.
    QCOMPARE(child<QLabel>(window, "label_Url")->focusPolicy(), Qt::NoFocus);
}

void UpdateWindow::slotsAreDeclaredForConnectionByName()
{
    // The form connects the buttons by name, the worker's status reaches the
    // window through HidLoadEndSlot, the window starts the worker through
    // hidLoadStartSignal and the poll timer runs timeoutprocess: their names
    // and signatures are the contract. Other methods may come and go.
    const QMetaObject &meta = Widget::staticMetaObject;
    QCOMPARE(QString::fromLatin1(meta.className()), QStringLiteral("Widget"));
    // Signatures in Qt's normalised form, without spaces or parameter names; indexOfMethod
    // compares them literally.
    const QList<QPair<QByteArray, QMetaMethod::MethodType>> contract = {
        {"hidLoadStartSignal(QString)", QMetaMethod::Signal},
        {"on_pushButtonLoad_clicked()", QMetaMethod::Slot},
        {"HidLoadEndSlot(QString,uint)", QMetaMethod::Slot},
        {"timeoutprocess()", QMetaMethod::Slot},
        {"on_pushButton_3_clicked()", QMetaMethod::Slot}};
    for (const auto &method : contract) {
        const int index = meta.indexOfMethod(method.first.constData());
        // A missing method gives -1 and one inherited from a base class an index below the offset,
        // so both fail here.
        QVERIFY2(index >= meta.methodOffset(), method.first.constData()); // Widget's own
        QCOMPARE(meta.method(index).methodType(), method.second);
    }

    // The form's connection by name found both buttons: each connection is
    // there to be taken away.
    Widget window;
    QVERIFY(QObject::disconnect(child<QPushButton>(window, "pushButtonLoad"), SIGNAL(clicked()), &window,
                                SLOT(on_pushButtonLoad_clicked())));
    QVERIFY(QObject::disconnect(child<QPushButton>(window, "pushButton_3"), SIGNAL(clicked()), &window,
                                SLOT(on_pushButton_3_clicked())));
}

void UpdateWindow::libraryInitFailureWarnsOnceThenShowsNoUnit()
{
    SimBus::setInitFails(true);
    // A unit is attached although the library fails, so that "Not connnect" below comes from the
    // failure and not from an empty bus.
    SimBus::attach();
    // Must exist before the window, because the warning already appears inside the Widget
    // constructor.
    BoxCatcher catcher;
    Widget window;
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, QStringLiteral("Err"));
    QCOMPARE(catcher.boxes[0].text, QStringLiteral("USB ERR!"));
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!catcher.boxes[0].hasParent);
    QCOMPARE(catcher.boxes[0].buttonCount, 1);
    WindowParts parts(window);
    QCOMPARE(parts.device->text(), QStringLiteral("Not connnect"));

    // The link retries at each poll: once the library works the unit shows up.
    SimBus::setInitFails(false);
    QTRY_COMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));
    // Still the one box from the start: the retries made by the polls open no further ones.
    QCOMPARE(catcher.boxes.size(), 1);
}

void UpdateWindow::buttonsEnabledAtStartWithoutUnit()
{
    Widget window;
    WindowParts parts(window);
    QVERIFY(parts.load->isEnabled());
    QVERIFY(parts.about->isEnabled());
    // With no unit to choose an image, the line names the first catalogue entry.
    QCOMPARE(parts.firmware->text(), QStringLiteral("RX330A--2018  V109"));
}

void UpdateWindow::shutdownReleasesHandleAndLibrary()
{
    SimBus::attach();
    {
        // The inner scope ends the window's life before the last two checks, so that they see what
        // its destructor released.
        BoxCatcher catcher;
        Widget window;
        WindowParts parts(window);
        QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
        StatusWatch watch(parts);
        parts.load->click();
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
        // The handle went with the transfer's end; the library stays until the window goes.
        QCOMPARE(SimBus::busCounters().openHandles, 0);
        // Had the library been closed with the transfer, the polls that follow would have to start
        // it again.
        QCOMPARE(SimBus::busCounters().exits, 0);
        QVERIFY(catcher.boxes.isEmpty());
    }
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    // Exactly one exit: the library is neither left open nor closed twice.
    QCOMPARE(SimBus::busCounters().exits, 1);
}

namespace {

// At file scope because a Qt message handler is a plain function with no object or context of its
// own to store into.
QStringList warningsSeen;

// While this handler is installed it replaces the normal output: warnings are kept in the list,
// and messages of other types are dropped.
void keepWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        warningsSeen.append(message);
}

} // namespace

// A lock folder that cannot be used: the window identifies and updates the
// unit all the same, and says why it had no lock once, not at every open.
void UpdateWindow::lockFailureIsNotedOnce()
{
    const QByteArray lockFolder = qgetenv("RX330_LOCK_DIR");
    QTemporaryDir dir;
    // Inside a fresh temporary folder but never created, so that opening a lock file there fails
    // with ENOENT, which the note's text is checked for below.
    const QString missingFolder = dir.filePath(QStringLiteral("gone"));
    qputenv("RX330_LOCK_DIR", QFile::encodeName(missingFolder));
    warningsSeen.clear();
    // Installed before the window is built, since the first open of the unit happens in the
    // constructor's poll.
    const QtMessageHandler previous = qInstallMessageHandler(keepWarnings);
    const int unit = SimBus::attach();
    {
        // The window goes through three occasions to open the unit: its identification, the
        // transfer, and a second identification after replugging. Each would add a note if notes
        // were written per open.
        Widget window;
        WindowParts parts(window);
        QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
        StatusWatch watch(parts);
        parts.load->click();
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
        SimBus::unplug(unit); // found and identified again when it comes back
        QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
        SimBus::replug(unit);
        QTRY_COMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));
    }
    // Handler and lock folder are put back before the checks that follow, because a failing check
    // leaves the function at once and later tests would inherit both.
    qInstallMessageHandler(previous);
    qputenv("RX330_LOCK_DIR", lockFolder);
    // Other warnings may have been caught as well; only those about the missing lock count here.
    const QStringList notes = warningsSeen.filter(QStringLiteral("without the unit lock"));
    QCOMPARE(notes.size(), 1);
    QVERIFY2(notes.at(0).contains(missingFolder + QStringLiteral("/rx330-unit-")), qPrintable(notes.at(0)));
    QVERIFY2(notes.at(0).contains(qt_error_string(ENOENT)), qPrintable(notes.at(0)));
    // The update went through without a lock: the unit holds a whole application.
    QVERIFY(SimBus::unitSnapshot(unit).applicationWhole());
}

void UpdateWindow::closingDuringTransferLetsItFinish()
{
    const int unit = SimBus::attach();
    // With the timing of a real bus the transfer lasts long enough to be caught halfway; the inner
    // scope then destroys the window in the middle of it.
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    {
        Widget window;
        WindowParts parts(window);
        QTRY_VERIFY(parts.firmware->text() == QStringLiteral("RX330A--2018  V109") && parts.load->isEnabled());
        parts.load->click();
        // A bar at 5 or more shows that blocks are already on their way, and the check after it
        // that the end has not been reached. Only between the two does closing the window test
        // anything.
        QTRY_VERIFY_WITH_TIMEOUT(parts.bar->value() >= 5, kTransferTimeoutMs);
        QVERIFY(SimBus::unitSnapshot(unit).record().end.received == false);
    }
    // The destructor waited for the worker: the whole image reached the unit.
    const EmulatedUnit after = SimBus::unitSnapshot(unit);
    QVERIFY(after.record().end.received);
    QVERIFY(after.applicationWhole());
    QCOMPARE(SimBus::busCounters().openHandles, 0);
}

void UpdateWindow::pollShowsNoUnit()
{
    Widget window;
    WindowParts parts(window);
    // Marker values that no poll would write by itself: if a poll without a unit touched the
    // status line or the bar, "kept" or 37 would be gone.
    parts.status->setText(QStringLiteral("kept"));
    parts.bar->setValue(37);
    const int enumerations = SimBus::busCounters().enumerations;
    // Two more enumerations, so that at least one poll has run from start to end since the markers
    // were set.
    QTRY_VERIFY(SimBus::busCounters().enumerations >= enumerations + 2);
    QCOMPARE(parts.device->text(), QStringLiteral("Not connnect"));
    QCOMPARE(parts.status->text(), QStringLiteral("kept"));
    QCOMPARE(parts.bar->value(), 37);
}

void UpdateWindow::pollShowsUnitWithDateTime_data()
{
    using Bytes = std::array<uint8_t, 8>;
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected");
    auto row = [](const char *name, Bytes bytes, const char *expected) {
        // The length is given explicitly, as the bytes may contain zeros, which would end a C
        // string early.
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char *>(bytes.data()), 8)
                            << QString::fromLatin1(expected);
    };
    // The digits are stored lowest pair first. Bytes 3 to 0 read 20 22 07 12 and bytes 5 and 4
    // read 13 54, which together make 202207121354.
    row("date and time", {0x12, 0x07, 0x22, 0x20, 0x54, 0x13, 0x00, 0x00}, "RX330A--2018 202207121354");
    // Here bytes 4 and 5 are zero and the time stands in bytes 6 and 7 instead; the shown stamp is
    // the same as in the row before.
    row("time in the alternative bytes", {0x12, 0x07, 0x22, 0x20, 0x00, 0x00, 0x54, 0x13},
        "RX330A--2018 202207121354");
    row("no date and time", {0, 0, 0, 0, 0, 0, 0, 0}, "RX330A--2018");
    // The month byte reads 13. The whole stamp is then left out, not just the month.
    row("implausible month", {0x12, 0x13, 0x22, 0x20, 0x54, 0x13, 0x00, 0x00}, "RX330A--2018");
}

void UpdateWindow::pollShowsUnitWithDateTime()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    SimBus::UnitConfig config;
    // Filled in before the unit is attached and the window is built, since the unit is identified
    // during construction.
    std::copy(bytes.begin(), bytes.end(), config.unit.productInfoBytes.begin());
    SimBus::attach(config);

    Widget window;
    WindowParts parts(window);
    // The first poll runs inside the constructor.
    QCOMPARE(parts.device->text(), expected);
    // A poll that finds a unit writes no status: that line belongs to updates.
    QCOMPARE(parts.status->text(), QString());
}

void UpdateWindow::pollShowsProductStringAsPlainText()
{
    // The product string comes from the unit, so it can hold markup that a label in its default
    // format would render, hiding the tags and loading the image.
    SimBus::attach(unitNamed(L"<b>RX</b><img src=x>"));
    Widget window;
    WindowParts parts(window);
    // The format is checked as well as the text, because text() returns the same string whether or
    // not the label would render it as rich text.
    QCOMPARE(parts.device->textFormat(), Qt::PlainText);
    QCOMPARE(parts.firmware->textFormat(), Qt::PlainText);
    QCOMPARE(parts.device->text(), QStringLiteral("<b>RX</b><img src=x> 202207121354"));
}

void UpdateWindow::pollSwitchesFirmwareLineAtNextTick()
{
    // A product that is not the first catalogue entry, as otherwise the firmware line would look
    // the same before and after the switch.
    SimBus::attach(unitNamed(L"RX330B-2018"));
    Widget window;
    WindowParts parts(window);
    // The first poll ran before the catalogue existed.
    QCOMPARE(parts.device->text(), QStringLiteral("RX330B-2018 202207121354"));
    QCOMPARE(parts.firmware->text(), QStringLiteral("RX330A--2018  V109"));
    QTRY_COMPARE(parts.firmware->text(), QStringLiteral("RX330B-2018  0109"));
    QVERIFY(parts.load->isEnabled());
}

void UpdateWindow::pollIsSuspendedWhileTransferring()
{
    const int unit = SimBus::attach();
    // Slow enough that the transfer is still running after the 600 ms wait below.
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.firmware->text() == QStringLiteral("RX330A--2018  V109") && parts.load->isEnabled());
    StatusWatch watch(parts);
    parts.load->click();
    // Checked without any wait: the click handler itself disables both buttons, so a second click
    // cannot start another transfer before the worker reports.
    QVERIFY(!parts.load->isEnabled());
    QVERIFY(!parts.about->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(parts.bar->value() >= 2, kTransferTimeoutMs);
    // Counted only once the bar has moved, so that an enumeration made while the transfer was
    // starting is not taken for a poll.
    const int enumerations = SimBus::busCounters().enumerations;
    QTest::qWait(600); // three poll intervals
    // Equal, not merely close: even one poll during the transfer would use the bus beside the
    // worker.
    QCOMPARE(SimBus::busCounters().enumerations, enumerations);
    QVERIFY(!parts.load->isEnabled());
    QVERIFY(!parts.about->isEnabled());
    QCOMPARE(parts.status->text(), QStringLiteral("Updating"));
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
    // Polling resumes, and the result stays while the unit does.
    QTRY_VERIFY(SimBus::busCounters().enumerations > enumerations + 1);
    QCOMPARE(parts.status->text(), QStringLiteral("Updated successfully"));
    QVERIFY(SimBus::unitSnapshot(unit).applicationWhole());
}

// The same unit is unplugged twice from one window. Before any update its leaving disables the
// button; after an update it leaves the button as it was.
void UpdateWindow::unitLeavingDisablesButtonOnlyBeforeAnyLoad()
{
    const int unit = SimBus::attach();
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.load->isEnabled());
    SimBus::unplug(unit);
    QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
    QVERIFY(!parts.load->isEnabled());

    // After an update for this product the button keeps its state when it leaves.
    SimBus::replug(unit);
    // Both conditions are needed: the device text shows that a poll has found the unit again, the
    // button that it is offered for update.
    QTRY_VERIFY(parts.load->isEnabled() && parts.device->text() != QStringLiteral("Not connnect"));
    StatusWatch watch(parts);
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
    // The button has to be enabled before the unit leaves, or the last check could not tell "kept"
    // from "never enabled".
    QTRY_VERIFY(parts.load->isEnabled());
    SimBus::unplug(unit);
    QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
    QVERIFY(parts.load->isEnabled());
}

void UpdateWindow::resultStaysWhileTheSameUnitStays_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("refuseEndCheck");
    // What happens after the result has been shown and outlasted a few polls. "stays" adds nothing
    // to that common part.
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("result");
    // The unlabelled image's record spells its firmware line apart from the
    // catalogue's, so the poll after the update writes that line again.
    QTest::newRow("success, unit stays") << "RX330A--2018" << false << "stays" << "Updated successfully";
    QTest::newRow("success with unlabelled image, unit stays")
        << "RX330A-2018" << false << "stays" << "Updated successfully";
    QTest::newRow("refused end check, unit stays") << "RX330A--2018" << true << "stays" << "Updated failed";
    QTest::newRow("refused end check, same unit replugged")
        << "RX330A--2018" << true << "replug" << "Updated failed";
    QTest::newRow("success, same unit replugged") << "RX330A--2018" << false << "replug" << "Updated successfully";
    QTest::newRow("refused end check, another unit after it")
        << "RX330A--2018" << true << "another unit" << "Updated failed";
    QTest::newRow("refused end check, next update") << "RX330A--2018" << true << "next update" << "Updated failed";
}

void UpdateWindow::resultStaysWhileTheSameUnitStays()
{
    QFETCH(QString, product);
    QFETCH(bool, refuseEndCheck);
    QFETCH(QString, then);
    QFETCH(QString, result);
    const int unit = SimBus::attach(unitNamed(product.toStdWString()));
    if (refuseEndCheck) {
        EmulatedUnit::Faults faults;
        // The unit takes all blocks but reports the application as not valid at the end, so the
        // update fails with the bar at 100.
        faults.endAppValid = 0;
        SimBus::setUnitFaults(unit, faults);
    }
    Widget window;
    WindowParts parts(window);
    const QString unitLine = product + QStringLiteral(" 202207121354");
    // Only the name is compared, as the version part differs between the two image forms (V109 and
    // 0109). The space after it makes sure the whole name matched.
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text().startsWith(product + QLatin1Char(' ')));
    BoxCatcher catcher;
    StatusWatch watch(parts);
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(result), kTransferTimeoutMs);

    // Several polls later the unit is still shown and so is the result.
    QVERIFY(waitForPolls(3));
    QCOMPARE(parts.device->text(), unitLine);
    QVERIFY(parts.load->isEnabled());
    QCOMPARE(parts.status->text(), result);
    QCOMPARE(parts.bar->value(), 100);
    // The percentage stays visible after a failure and is hidden after a success, so its
    // visibility equals the row's fault flag.
    QCOMPARE(parts.bar->isTextVisible(), refuseEndCheck);

    if (then == QLatin1String("replug") || then == QLatin1String("another unit")) {
        // While no unit is there the result stays too.
        SimBus::unplug(unit);
        QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
        // More polls with no unit on the bus: neither its absence nor the time that passes clears
        // the result.
        QVERIFY(waitForPolls(2));
        QCOMPARE(parts.status->text(), result);
        QCOMPARE(parts.bar->value(), 100);
        QString newLine = unitLine;
        if (then == QLatin1String("replug")) {
            SimBus::replug(unit);
        } else {
            // The first unit remains unplugged, so the new one is the only unit the poll can find.
            SimBus::attach(unitNamed(L"RX330B--2018"));
            newLine = QStringLiteral("RX330B--2018 202207121354");
        }
        // The poll that shows the unit is the one that clears the line.
        QTRY_COMPARE(parts.device->text(), newLine);
        // No wait of its own: the poll that wrote the device line must have cleared the status and
        // the bar in the same run.
        QCOMPARE(parts.status->text(), QString());
        QCOMPARE(parts.bar->value(), 0);
    } else if (then == QLatin1String("next update")) {
        // Default faults take the refusal away, so the second update succeeds and its outcome
        // differs from the first.
        SimBus::setUnitFaults(unit, EmulatedUnit::Faults());
        parts.load->click();
        // Cleared by the click itself, before the worker reports anything.
        QCOMPARE(parts.status->text(), QString());
        QCOMPARE(parts.bar->value(), 0);
        // This text can only come from the second update, as the first one ended in "Updated
        // failed".
        QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
        // One "Updating" for each update. The final texts begin with "Updated" and do not match
        // the filter.
        QCOMPARE(watch.seen.filter(QStringLiteral("Updating")).size(), 2);
    }
    QVERIFY2(catcher.boxes.isEmpty(), qPrintable(catcher.summary()));
}

void UpdateWindow::refusesUpdate_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::newRow("no unit") << Refusal::NoUnit << "Warning" << "DEVICE NOT FOUND!";
    // Found, but its identification failed: no path to open it by.
    QTest::newRow("unit not identified") << Refusal::UnitNotIdentified << "Warning" << "DEVICE NOT FOUND!";
    QTest::newRow("empty catalogue") << Refusal::EmptyCatalogue << "Warning" << "No firmware selected!";
    QTest::newRow("image tagged 0.3") << Refusal::UnsupportedImage << "err" << "File is not supported!";
    QTest::newRow("unit gone since the last poll") << Refusal::UnitGone << "err" << "Check USB connect!";
}

void UpdateWindow::refusesUpdate()
{
    QFETCH(Refusal, refusal);
    QFETCH(QString, title);
    QFETCH(QString, text);
    std::unique_ptr<CatalogueMount> mount;
    int unit = -1;
    switch (refusal) {
    case Refusal::NoUnit:
        break;
    case Refusal::UnitNotIdentified: {
        unit = SimBus::attach();
        EmulatedUnit::Faults faults;
        faults.badCrcCommand = CMD_PRODUCT_INFO;
        SimBus::setUnitFaults(unit, faults);
        break;
    }
    case Refusal::EmptyCatalogue:
        unit = SimBus::attach();
        mount = std::make_unique<CatalogueMount>(QList<QPair<QString, QByteArray>>());
        break;
    case Refusal::UnsupportedImage: {
        // An image tagged other than "0.4" has no product name in the catalogue;
        // a unit that reports no product name matches it, and the update is
        // refused with a warning before the unit is opened.
        const QByteArray untagged = retagImage(makeImage("RX330A--2018", 4096), "0.3");
        mount = std::make_unique<CatalogueMount>(QList<QPair<QString, QByteArray>>({{QStringLiteral("old.dfu"), untagged}}));
        unit = SimBus::attach(unitNamed(L""));
        break;
    }
    case Refusal::UnitGone:
        unit = SimBus::attach();
        break;
    }
    if (mount)
        QVERIFY(mount->ready());
    Widget window;
    WindowParts parts(window);
    switch (refusal) {
    case Refusal::NoUnit:
        break;
    case Refusal::UnitNotIdentified:
        // Shown by its USB product string, without a firmware date, and offered.
        QTRY_VERIFY(parts.load->isEnabled() && parts.device->text() == QStringLiteral("RX330A--2018"));
        QVERIFY(SimBus::busCounters().opens > 0);
        break;
    case Refusal::EmptyCatalogue:
        QCOMPARE(parts.firmware->text(), QStringLiteral("Not specified"));
        QCOMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));
        break;
    case Refusal::UnsupportedImage:
        QTRY_VERIFY(parts.load->isEnabled());
        break;
    case Refusal::UnitGone:
        QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
        // Gone after the last poll, its path still remembered.
        SimBus::unplug(unit);
        break;
    }
    const int opens = SimBus::busCounters().opens;
    BoxCatcher catcher;
    AnnouncementLog announcements(parts);
    parts.load->click();
    QVERIFY(announcements.said.isEmpty()); // the box speaks for itself
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, title);
    QCOMPARE(catcher.boxes[0].text, text);
    QCOMPARE(catcher.boxes[0].icon, QMessageBox::Warning);
    QVERIFY(!catcher.boxes[0].hasParent);
    QVERIFY(parts.about->isEnabled());
    if (unit >= 0)
        QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);
    if (refusal != Refusal::UnitGone) // refused before the unit is opened
        QCOMPARE(SimBus::busCounters().opens, opens);
    switch (refusal) {
    case Refusal::NoUnit:
        QVERIFY(parts.load->isEnabled());
        QCOMPARE(SimBus::busCounters().opens, 0);
        break;
    case Refusal::UnitGone:
        QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
        break;
    default:
        break;
    }
    // Not busy any more: polling goes on.
    const int enumerations = SimBus::busCounters().enumerations;
    QTRY_VERIFY(SimBus::busCounters().enumerations >= enumerations + 2);
}

void UpdateWindow::ignoresUnitWithoutImage()
{
    // A product name that none of the built-in images carries.
    const int unit = SimBus::attach(unitNamed(L"RX330C--2018"));
    Widget window;
    WindowParts parts(window);
    const int enumerations = SimBus::busCounters().enumerations;
    QTRY_VERIFY(SimBus::busCounters().enumerations >= enumerations + 2); // two polls
    QCOMPARE(parts.device->text(), QStringLiteral("RX330C--2018 202207121354"));
    // With no match the line stays at the first entry, although that image does not belong to the
    // attached unit.
    QCOMPARE(parts.firmware->text(), QStringLiteral("RX330A--2018  V109"));
    const int opens = SimBus::busCounters().opens;
    BoxCatcher catcher;
    parts.load->click();
    // Gives a transfer that was started wrongly time to show itself; without the pause the checks
    // could pass before it did anything.
    QTest::qWait(100);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(parts.about->isEnabled());
    QCOMPARE(parts.status->text(), QString());
    // No new open since the count before the click: the click was dropped, without a box and
    // without touching the unit.
    QCOMPARE(SimBus::busCounters().opens, opens);
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);
}

void UpdateWindow::successfulUpdate()
{
    const int unit = SimBus::attach();
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));

    QSignalSpy starts(&window, &Widget::hidLoadStartSignal);
    QSignalSpy progress(parts.bar, &QProgressBar::valueChanged);
    StatusWatch watch(parts);
    BoxCatcher catcher;
    parts.load->click();
    QCOMPARE(starts.size(), 1);
    QCOMPARE(starts[0][0].toString(), QStringLiteral("start"));
    QVERIFY(parts.bar->isTextVisible());

    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
    QCOMPARE(watch.seen.first(), QStringLiteral("Updating"));
    const StatusWatch::Moment done = watch.at(QStringLiteral("Updated successfully"));
    QCOMPARE(done.barValue, 100);
    QVERIFY(!done.barTextVisible);
    QVERIFY(done.aboutEnabled);
    QVERIFY(done.loadEnabled);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(unitIsFree());

    // The bar only rose, one step per 1 KiB block, up to 100.
    QList<int> values;
    for (const QList<QVariant> &change : progress)
        values.append(change[0].toInt());
    QVERIFY(values.size() >= 100);
    QCOMPARE(values.last(), 100);
    for (int i = 1; i < values.size(); ++i)
        QVERIFY2(values[i] >= values[i - 1], "progress went back during the transfer");

    // The unit holds exactly the payload of the built-in image.
    const EmulatedUnit after = SimBus::unitSnapshot(unit);
    QVERIFY(after.applicationWhole());
    QCOMPARE(after.record().transfer.blocksAcknowledged, 128);
    const QByteArray image = builtInImage("rx330ah_fm.dfu");
    QCOMPARE(image.size(), 131148);
    QCOMPARE(receivedBytes(after), image.mid(ImageHeader::kHeaderSize));

    // Monitoring again; the result stays on screen while the unit stays, and
    // the unit stays free for other programs.
    QVERIFY(waitForPolls(2));
    QVERIFY(unitIsFree());
    QCOMPARE(parts.status->text(), QStringLiteral("Updated successfully"));
    QCOMPARE(parts.bar->value(), 100);
    QVERIFY(!parts.bar->isTextVisible());
}

void UpdateWindow::failedUpdate_data()
{
    QTest::addColumn<Failure>("failure");
    QTest::addColumn<bool>("unitStays");
    QTest::newRow("unplugged mid-transfer") << Failure::UnpluggedAtBlock20 << false;
    QTest::newRow("block not acknowledged") << Failure::Block7NotAcknowledged << true;
    QTest::newRow("end check refused") << Failure::EndCheckRefused << true;
}

// One fault per row, at three different stages: the unit disappears, a block gets no reply, or
// everything arrives and the final check is refused. The window has to end each the same way, with
// the failure text, no box and the unit released.
void UpdateWindow::failedUpdate()
{
    QFETCH(Failure, failure);
    QFETCH(bool, unitStays);
    const int unit = SimBus::attach();
    SimBus::TransportFaults transportFaults;
    EmulatedUnit::Faults unitFaults;
    switch (failure) {
    // Block 20 of 128 is about 15 percent of the way, and block 7 in the next case about 5, so the
    // bar stops strictly between 0 and 100 in both.
    case Failure::UnpluggedAtBlock20: transportFaults.unplugAtBlock = 20; break;
    case Failure::Block7NotAcknowledged: unitFaults.silentBlock = 7; break;
    case Failure::EndCheckRefused: unitFaults.endAppValid = 0; break;
    }
    // Both sets are always applied; the one the row did not touch keeps its default values.
    SimBus::setTransportFaults(unit, transportFaults);
    SimBus::setUnitFaults(unit, unitFaults);
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
    StatusWatch watch(parts);
    BoxCatcher catcher;
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated failed")), kTransferTimeoutMs);
    QVERIFY(!watch.seen.contains(QStringLiteral("Updated successfully")));
    const StatusWatch::Moment failed = watch.at(QStringLiteral("Updated failed"));
    QVERIFY(failed.aboutEnabled);
    QVERIFY(catcher.boxes.isEmpty());
    // The handle and the lock must be given back on the failure paths too, even when the unit has
    // vanished from the bus.
    QVERIFY(unitIsFree());
    // The bar keeps the last value with its percentage.
    QVERIFY(failed.barTextVisible);
    // The end check comes after the last block, so only that failure finds the bar already full.
    if (failure != Failure::EndCheckRefused)
        QVERIFY(failed.barValue > 0 && failed.barValue < 100);
    else
        QCOMPARE(failed.barValue, 100);
    // Back to monitoring, the failure still on screen whether the unit stays or left.
    QVERIFY(waitForPolls(2));
    if (unitStays)
        QCOMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));
    else
        QTRY_COMPARE(parts.device->text(), QStringLiteral("Not connnect"));
    QCOMPARE(parts.status->text(), QStringLiteral("Updated failed"));
    // Compared with the value at the moment of failure: the later polls must not have moved the
    // bar.
    QCOMPARE(parts.bar->value(), failed.barValue);
    QVERIFY(parts.bar->isTextVisible());
}

void UpdateWindow::statusSlotReadsWorkerReports_data()
{
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<QString>("statusLine");
    QTest::addColumn<bool>("aboutEnabled");
    QTest::addColumn<bool>("percentShown");
    // The bar starts at 37 with its percentage shown and the buttons disabled.
    QTest::newRow("start") << "start" << 55 << 0 << "" << false << true;
    QTest::newRow("loading") << "loading" << 42 << 42 << "Updating" << false << true;
    // As a uint, -2 becomes 4294967294. The bar has to keep its 37 and must not jump to an end of
    // its range.
    QTest::newRow("loading, negative percent") << "loading" << -2 << 37 << "Updating" << false << true;
    QTest::newRow("ok") << "ok" << 0 << 37 << "Updated successfully" << true << false;
    QTest::newRow("no ack") << TransferReport::kNoAck << LinkResult::kNoReply << 37 << "Updated failed" << true << true;
    QTest::newRow("refused end check") << TransferReport::kUpdateFailed << LinkResult::kRefused << 37 << "Updated failed"
                                       << true << true;
    // The report words are compared with their letter case. Whatever is not exactly a known word
    // counts as a failure, so a misspelt report never shows as a success.
    QTest::newRow("ok in other case") << "OK" << 0 << 37 << "Updated failed" << true << true;
    QTest::newRow("start in other case") << "Start" << 0 << 37 << "Updated failed" << true << true;
}

void UpdateWindow::statusSlotReadsWorkerReports()
{
    QFETCH(QString, report);
    QFETCH(int, percent);
    QFETCH(int, barValue);
    QFETCH(QString, statusLine);
    QFETCH(bool, aboutEnabled);
    QFETCH(bool, percentShown);
    Widget window;
    WindowParts parts(window);
    parts.bar->setValue(37);
    parts.bar->setTextVisible(true);
    // Both buttons start disabled, so that an enabled About button afterwards can only be the
    // slot's doing.
    parts.load->setEnabled(false);
    parts.about->setEnabled(false);
    // The worker's int arrives in the slot's uint parameter, as over the queued connection.
    QVERIFY(QMetaObject::invokeMethod(&window, "HidLoadEndSlot", Q_ARG(QString, report), Q_ARG(uint, uint(percent))));
    // The slot has run by now: within one thread invokeMethod calls it directly, with no event
    // loop needed.
    QCOMPARE(parts.bar->value(), barValue);
    QCOMPARE(parts.status->text(), statusLine);
    QCOMPARE(parts.about->isEnabled(), aboutEnabled);
    QCOMPARE(parts.bar->isTextVisible(), percentShown);
}

void UpdateWindow::unitAnsweringIdentificationLateIsUpdated_data()
{
    QTest::addColumn<int>("lateMs");
    QTest::addColumn<bool>("clickAfterReply");
    QTest::addColumn<bool>("dated");
    // The first poll's identification gives up in its own 20 ms; the later
    // polls look again for the reply and show the date once it came. A reply
    // later than the looks comes after they ended.
    QTest::newRow("40 ms, shown with its date") << 40 << false << true;
    QTest::newRow("300 ms, shown with its date") << 300 << false << true;
    QTest::newRow("500 ms, shown with its date") << 500 << false << true;
    QTest::newRow("2500 ms, click before the late reply") << 2500 << false << false;
    QTest::newRow("2500 ms, click after the late reply") << 2500 << true << false;
}

// A unit that answers its identification late: shown at once without its
// date, then with it from the first poll after the reply came, when that is
// within the looks; a reply that comes later still, held by the unit for the
// transfer's opening or arriving during it, never shifts the transfer.
void UpdateWindow::unitAnsweringIdentificationLateIsUpdated()
{
    QFETCH(int, lateMs);
    QFETCH(bool, clickAfterReply);
    QFETCH(bool, dated);
    SimBus::UnitConfig config;
    config.pacing = SimBus::Pacing::UsbFullSpeed;
    const int unit = SimBus::attach(config);
    SimBus::TransportFaults late;
    late.lateCommand = CMD_PRODUCT_INFO;
    late.lateMs = lateMs;
    SimBus::setTransportFaults(unit, late);

    QElapsedTimer sinceIdentification;
    sinceIdentification.start();
    Widget window; // identifies the unit in its first poll
    WindowParts parts(window);
    const QString withDate = QStringLiteral("RX330A--2018 202207121354");
    const QString withoutDate = QStringLiteral("RX330A--2018");
    // Only a machine so loaded that the identification's 20 ms outlast the
    // reply sees it at once, and this row then shows nothing.
    QVERIFY2(parts.device->text() == withoutDate || parts.device->text() == withDate,
             qPrintable(parts.device->text()));
    if (parts.device->text() == withDate)
        QSKIP("the identification outlasted the late reply: the machine is too loaded for this row");
    if (dated) {
        // The reply, then the poll that takes it (a poll or two apart: the
        // unit holds it for the next opening).
        QTRY_COMPARE_WITH_TIMEOUT(parts.device->text(), withDate, lateMs + 3 * 200 + 2000);
    } else {
        // Only the first answer is late, as the first through Wine's HID
        // layer is; the answers to the looks come in order behind it. Past
        // the looks, the unit is still shown without its date.
        SimBus::setTransportFaults(unit, SimBus::TransportFaults());
        QTest::qWait(UnitEngine::kLateProductInfoLooks * 200 + 400);
        QCOMPARE(parts.device->text(), withoutDate);
    }
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
    if (clickAfterReply) {
        QTest::qWait(lateMs - int(sinceIdentification.elapsed()) + 100);
    } else if (!dated) {
        // The late answers come while the transfer waits for its start reply.
        QTest::qWait(std::max(0, lateMs - 700 - int(sinceIdentification.elapsed())));
        QVERIFY(sinceIdentification.elapsed() < lateMs); // the reply is still to come
    }

    StatusWatch watch(parts);
    BoxCatcher catcher;
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(!watch.seen.isEmpty() && watch.seen.last() != QStringLiteral("Updating"),
                             kTransferTimeoutMs);
    QCOMPARE(watch.seen.last(), QStringLiteral("Updated successfully"));
    QVERIFY(catcher.boxes.isEmpty());
    const EmulatedUnit after = SimBus::unitSnapshot(unit);
    QVERIFY(after.applicationWhole());
    QCOMPARE(receivedBytes(after), builtInImage("rx330ah_fm.dfu").mid(ImageHeader::kHeaderSize));
    // Asked again only by the looks: once the unit was identified, the polls kept it.
    QVERIFY(after.record().productInfoRequests >= 1);
    QVERIFY(after.record().productInfoRequests <= 1 + UnitEngine::kLateProductInfoLooks);
}

void UpdateWindow::buttonAfterUpdateFollowsDateComparison_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<int>("unitDay");
    QTest::addColumn<bool>("enabledAfterUpdate");
    // The long-form images carry the stamp 2022-07-12 13:54, the short-form ones none.
    QTest::newRow("unit as old as the image") << "RX330A--2018" << 0x12 << true;
    // The button stays enabled unless the unit's stamp is later than the image's: 202207111354 and
    // 202207121354 pass against 202207121354, while 202207131354 in the next row does not.
    QTest::newRow("unit older than the image") << "RX330A--2018" << 0x11 << true;
    QTest::newRow("unit newer than the image") << "RX330A--2018" << 0x13 << false;
    // Without a stamp in the image there is nothing to compare, and the button is off after the
    // update.
    QTest::newRow("image without stamp") << "RX330A-2018" << 0x12 << false;
}

void UpdateWindow::buttonAfterUpdateFollowsDateComparison()
{
    QFETCH(QString, product);
    QFETCH(int, unitDay);
    QFETCH(bool, enabledAfterUpdate);
    SimBus::UnitConfig config = unitNamed(product.toStdWString());
    // Only the day byte changes. The default bytes keep the rest at 2022-07 and 13:54, so the day
    // alone decides the comparison.
    config.unit.productInfoBytes[0] = uint8_t(unitDay);
    SimBus::attach(config);
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text().startsWith(product + QLatin1Char(' ')));
    StatusWatch watch(parts);
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
    // Only the recorded moment shows this state, as the next poll enables the button again about
    // 200 ms later.
    QCOMPARE(watch.at(QStringLiteral("Updated successfully")).loadEnabled, enabledAfterUpdate);
    // The next poll offers the matching image again, whatever the dates said,
    // and leaves the result on screen.
    QTRY_VERIFY(parts.load->isEnabled());
    QCOMPARE(parts.status->text(), QStringLiteral("Updated successfully"));
}

void UpdateWindow::catalogueChoosesEntryByExactName_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("firmwareLine");
    QTest::newRow("entry 0") << "RX330A--2018" << "RX330A--2018  V109";
    QTest::newRow("entry 1") << "RX330B--2018" << "RX330B--2018  V109";
    QTest::newRow("entry 2") << "RX330A-2018" << "RX330A-2018  0109";
    QTest::newRow("entry 3") << "RX330B-2018" << "RX330B-2018  0109";
    // Names must match character for character. A unit that differs in letter case, or by a
    // trailing space as in the next row, picks nothing and the line stays at the first entry.
    QTest::newRow("letter case differs") << "rx330b-2018" << "RX330A--2018  V109";
    QTest::newRow("spacing differs") << "RX330B-2018 " << "RX330A--2018  V109";
}

void UpdateWindow::catalogueChoosesEntryByExactName()
{
    QFETCH(QString, product);
    QFETCH(QString, firmwareLine);
    SimBus::attach(unitNamed(product.toStdWString()));
    Widget window;
    WindowParts parts(window);
    const int enumerations = SimBus::busCounters().enumerations;
    // The constructor's poll runs before the catalogue is loaded and cannot choose. Waiting for
    // later polls also makes the rows that expect no switch meaningful.
    QTRY_VERIFY(SimBus::busCounters().enumerations >= enumerations + 2); // two polls
    QCOMPARE(parts.firmware->text(), firmwareLine);
}

void UpdateWindow::catalogueOrderPrefersLargerImage()
{
    // Same product name twice: the larger image comes first and is chosen,
    // at equal size the one whose file name sorts first.
    const QByteArray small = makeImage("RX330A--2018", 2048);
    // The short form gives this image the version 0109 in place of V109, so the firmware line
    // tells which of the two was chosen.
    QByteArray large = makeImage("RX330A--2018", 4096, false);
    // The names run against the sizes: by name a_small would come first. The mount also holds an
    // upper-case suffix, which is accepted, and a text file, which is not taken for an image.
    CatalogueMount mount({{QStringLiteral("a_small.dfu"), small},
                          {QStringLiteral("z_large.DFU"), large},
                          {QStringLiteral("notes.txt"), QByteArray("not an image")}});
    QVERIFY(mount.ready());
    const int unit = SimBus::attach();
    Widget window;
    WindowParts parts(window);
    // No wait is needed, as the first catalogue entry is shown as soon as the window is built.
    QCOMPARE(parts.firmware->text(), QStringLiteral("RX330A--2018  0109"));
    QTRY_VERIFY(parts.load->isEnabled());
    StatusWatch watch(parts);
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(QStringLiteral("Updated successfully")), kTransferTimeoutMs);
    // The payload size of the large image; the small one would have left 2048 bytes.
    QCOMPARE(int(SimBus::unitSnapshot(unit).receivedApplication().size()), 4096);
}

void UpdateWindow::builtInResources()
{
    const QStringList names = {QStringLiteral("rx330ah_fm.dfu"), QStringLiteral("rx330bh_fm.dfu"),
                               QStringLiteral("RX330A-2018_fm_v0109.dfu"),
                               QStringLiteral("RX330B-2018_fm_v0109.dfu")};
    // QDir::Size lists the largest file first, so this checks the order as well as the names. The
    // order matters because the first entry is the one shown when no unit has chosen.
    QCOMPARE(QDir(QStringLiteral(":/fms")).entryList(QDir::Files, QDir::Size), names);
    for (const QString &name : names) {
        QResource resource(QStringLiteral(":/fms/") + name);
        QVERIFY2(resource.isValid(), qPrintable(name));
        // The resource compiler may compress files by default; the images have to be stored as
        // they are.
        QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        QFile file(resource.fileName());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), builtInImage(name.toLatin1().constData()));
    }

    QFile conf(QStringLiteral(":/qt.conf"));
    QVERIFY(conf.open(QIODevice::ReadOnly));
    // Qt reads this resource by itself at start-up. The line makes the Windows platform plug-in
    // draw its fonts with FreeType.
    QCOMPARE(conf.readAll(), QByteArray("[Platforms]\nWindowsArguments = fontengine=freetype\n"));

    for (const char *picture : {":/resource/lens_update_png.png", ":/resource/lens_image.png"}) {
        QImage image(QString::fromLatin1(picture));
        QCOMPARE(image.size(), QSize(256, 256));
        QVERIFY(image.hasAlphaChannel());
        // A transparent corner and an opaque centre show that the alpha channel is really used and
        // the picture is not blank.
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(image.pixelColor(128, 128).alpha(), 255);
    }
}

void UpdateWindow::aboutDialog()
{
    // On the heap, so that the test can destroy the window at a chosen point and look at its
    // dialogs afterwards.
    auto window = std::make_unique<Widget>();
    window->show();
    WindowParts parts(*window);
    for (int i = 0; i < 3; ++i) {
        parts.about->click();
        const QList<Dialog *> dialogs = window->findChildren<Dialog *>();
        // Every click creates another dialog as a child of the window. Closed ones are only
        // hidden, so the number grows by one each round and the newest is the last in the list.
        QCOMPARE(dialogs.size(), i + 1);
        Dialog *dialog = dialogs.last();
        QVERIFY(dialog->isVisible());
        // Modal, yet click() has returned while the dialog is open, so it was not run with exec(),
        // which would have held the test here.
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->parentWidget(), window.get());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("About"));
        QCOMPARE(dialog->minimumSize(), QSize(390, 180));
        QCOMPARE(dialog->maximumSize(), QSize(390, 180));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
        auto *picture = child<QLabel>(*dialog, "label_image");
        QVERIFY(picture->hasScaledContents());
        QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(256, 256));
        QCOMPARE(child<QLabel>(*dialog, "label_app_name")->text(),
                 QStringLiteral("TORVANE Fimrware Update Tool  Version: ") + QStringLiteral(RX_PROJECT_VERSION));
        auto *link = child<QLabel>(*dialog, "label");
        QVERIFY(link->openExternalLinks());
        QVERIFY(link->text().contains(QLatin1String("href=\"https://www.example.com/\"")));
        // Alternate the ways out: OK, then Escape.
        if (i % 2 == 0)
            child<QDialogButtonBox>(*dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
        else
            QTest::keyClick(dialog, Qt::Key_Escape);
        QVERIFY(!dialog->isVisible());
    }
    // A QPointer turns null by itself when its object is destroyed, which makes the deletion
    // visible without touching freed memory.
    QPointer<Dialog> first = window->findChildren<Dialog *>().first();
    QCOMPARE(window->findChildren<Dialog *>().size(), 3);
    // The window owns all three dialogs, so destroying it has to take the closed ones along.
    window.reset();
    QVERIFY(first.isNull());
}

void UpdateWindow::linksOpenTheMakersAddress()
{
    // Both links lead to the reserved example domain, never to a real site.
    BrowserStandIn browser;
    Widget window;
    window.show();
    // A mouse click needs the label at its final place, which is certain only once the window is
    // on screen.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *windowLink = child<QLabel>(window, "label_Url");
    // Eight pixels from the left edge at half height hits the link's text. The default point, the
    // label's centre, may lie beyond the end of a short text.
    QTest::mouseClick(windowLink, Qt::LeftButton, Qt::NoModifier, QPoint(8, windowLink->height() / 2));
    QCOMPARE(browser.opened.size(), 1);
    QCOMPARE(browser.opened[0], QUrl(QStringLiteral("https://www.example.com/")));

    child<QPushButton>(window, "pushButton_3")->click();
    Dialog *dialog = window.findChild<Dialog *>();
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *dialogLink = child<QLabel>(*dialog, "label");
    QTest::mouseClick(dialogLink, Qt::LeftButton, Qt::NoModifier, QPoint(8, dialogLink->height() / 2));
    QCOMPARE(browser.opened.size(), 2);
    QCOMPARE(browser.opened[1], QUrl(QStringLiteral("https://www.example.com/")));
    dialog->reject();
}


// The window as Qt's accessibility interface shows it to UI Automation and
// AT-SPI: the bar named, with its value; each value labelled by its caption
// and described by it; the texts the window shows unchanged.
void UpdateWindow::accessibleNamesTieValuesToCaptions()
{
    SimBus::attach();
    Widget window;
    WindowParts parts(window);
    QTRY_COMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));

    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(parts.bar);
    QVERIFY(bar);
    QCOMPARE(bar->role(), QAccessible::ProgressBar);
    QCOMPARE(bar->text(QAccessible::Name), QStringLiteral("Update progress"));
    QVERIFY(bar->valueInterface());
    parts.bar->setValue(42);
    QCOMPARE(bar->valueInterface()->currentValue().toInt(), 42);

    const struct {
        const char *caption;
        const char *value;
        const char *captionText;
    } ties[] = {{"label", "label_5", "Device Infor:"},
                {"label_2", "label_3", "Firmware Infor:"},
                {"label_6", "label_Url", "Please Get latest updates at:"}};
    for (const auto &tie : ties) {
        QLabel *caption = child<QLabel>(window, tie.caption);
        QLabel *value = child<QLabel>(window, tie.value);
        QCOMPARE(caption->text(), QString::fromUtf8(tie.captionText));
        QAccessibleInterface *valueInterface = QAccessible::queryAccessibleInterface(value);
        QVERIFY(valueInterface);
        bool labelled = false;
        for (const auto &relation : valueInterface->relations(QAccessible::Label))
            labelled = labelled || relation.first->object() == caption;
        QVERIFY2(labelled, tie.value);
        QCOMPARE(valueInterface->text(QAccessible::Description), caption->text());
        // The name is still the value the window shows (the link's, its text).
        if (value != parts.device && value != parts.firmware)
            continue;
        QCOMPARE(valueInterface->text(QAccessible::Name), value->text());
    }
    // The tie makes no shortcut: the captions hold no "&".
    QCOMPARE(parts.device->text(), QStringLiteral("RX330A--2018 202207121354"));
}

void UpdateWindow::focusStaysUsableThroughTransfer_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("result");
    QTest::newRow("updated") << false << QStringLiteral("Updated successfully");
    QTest::newRow("failed") << true << QStringLiteral("Updated failed");
}

// Update pressed from the keyboard: while both buttons are disabled the focus
// is on the bar (the button being disabled would leave it nowhere), which a
// screen reader then reads with its value, then back on the update button.
// (What the window announces cannot be seen here: Qt hands accessibility
// events on only while an assistive technology listens, which the offscreen
// platform never reports.)
void UpdateWindow::focusStaysUsableThroughTransfer()
{
    QFETCH(bool, fails);
    QFETCH(QString, result);
    const int unit = SimBus::attach();
    if (fails) {
        EmulatedUnit::Faults faults;
        faults.silentBlock = 7;
        SimBus::setUnitFaults(unit, faults);
    }
    Widget window;
    WindowParts parts(window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
    parts.load->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), parts.load);

    StatusWatch watch(parts);
    QTest::keyClick(parts.load, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(result), kTransferTimeoutMs);

    const StatusWatch::Moment updating = watch.at(QStringLiteral("Updating"));
    QVERIFY(!updating.loadEnabled && !updating.aboutEnabled);
    QCOMPARE(updating.focus, parts.bar);
    QCOMPARE(parts.bar->focusPolicy(), Qt::NoFocus); // still out of the Tab chain

    const StatusWatch::Moment done = watch.at(result);
    QVERIFY(done.loadEnabled);
    QCOMPARE(done.focus, parts.load);
    QCOMPARE(QApplication::focusWidget(), parts.load);
}

void UpdateWindow::announcesStartAndResultOnce_data()
{
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("result");
    QTest::addColumn<Announcement::Kind>("resultKind");
    QTest::newRow("updated") << false << QStringLiteral("Updated successfully")
                             << Announcement::Kind::TransferSucceeded;
    QTest::newRow("failed") << true << QStringLiteral("Updated failed") << Announcement::Kind::TransferFailed;
}

// The start of a transfer is said once, when the window has cleared the last
// result and disabled the buttons (not at every progress report), and the
// result once, when the status line shows it: the texts the window shows.
void UpdateWindow::announcesStartAndResultOnce()
{
    QFETCH(bool, fails);
    QFETCH(QString, result);
    QFETCH(Announcement::Kind, resultKind);
    const int unit = SimBus::attach();
    if (fails) {
        EmulatedUnit::Faults faults;
        faults.silentBlock = 7;
        SimBus::setUnitFaults(unit, faults);
    }
    Widget window;
    WindowParts parts(window);
    QTRY_VERIFY(parts.load->isEnabled() && parts.firmware->text() == QStringLiteral("RX330A--2018  V109"));
    AnnouncementLog announcements(parts);
    StatusWatch watch(parts);
    parts.load->click();
    QTRY_VERIFY_WITH_TIMEOUT(watch.seen.contains(result), kTransferTimeoutMs);
    // A later poll or report must not say anything again.
    const int enumerations = SimBus::busCounters().enumerations;
    QTRY_VERIFY(SimBus::busCounters().enumerations >= enumerations + 2);

    QCOMPARE(announcements.said.size(), 2);
    const AnnouncementLog::Said start = announcements.said[0];
    QCOMPARE(start.window, &window);
    QCOMPARE(start.text, QStringLiteral("Updating"));
    QCOMPARE(start.kind, Announcement::Kind::TransferStarted);
    QCOMPARE(start.statusLine, QString());
    QVERIFY(!start.loadEnabled);
    QCOMPARE(start.barValue, 0);

    const AnnouncementLog::Said end = announcements.said[1];
    QCOMPARE(end.window, &window);
    QCOMPARE(end.text, result);
    QCOMPARE(end.kind, resultKind);
    QCOMPARE(end.statusLine, result);
    if (!fails)
        QCOMPARE(end.barValue, 100);
}

// Creates the QApplication that widgets need before any test runs; a plain core application would
// not do.
QTEST_MAIN(UpdateWindow)
#include "tst_updatewindow.moc"
