#include "widget.h"
#include "ui_widget.h"

#include "dialog.h"
#include "sessionblock.h"
#include "textfit.h"
#include "texts.h"
#include "device/hidlibrary.h"
#include "engine/unitnames.h"
#include "device/usbhid.h"
#include "engine/imagechoice.h"
#include "firmware/imagecheck.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QIcon>
#include <QLocale>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>

namespace {

constexpr int kPollIntervalMs = 200;
constexpr int kUnitVendorId = UnitNames::kVendorId;
constexpr int kUnitProductId = UnitNames::kProductId;
constexpr unsigned long kCommitPauseMs = 10;
constexpr unsigned long kOpenPauseMs = 20;
constexpr int kEnglishCaptionWidth = 90;
constexpr int kChineseCaptionWidth = 60;
// Windows ends a program about this long after the end of the session
// whatever it does; the stop at a block boundary takes a block's time.
constexpr int kSessionEndGraceMs = 5000;

const char *const kFirmwareFolder = UnitNames::kBuiltInImageFolder;
const char kWindowIcon[] = ":/resource/lens_update_png.png";
using Texts::TextPair;

QString pick(const TextPair &text, int isEnglish)
{
    return QString::fromUtf8(Texts::choose(text, isEnglish));
}

using Texts::kAboutButton;
using Texts::kAboutTitle;
using Texts::kCheckUsb;
using Texts::kDeviceCaption;
using Texts::kErrorTitle;
using Texts::kFirmwareCaption;
using Texts::kLinkCaption;
using Texts::kLoadButton;
using Texts::kNoDevice;
using Texts::kNoFirmware;
using Texts::kNotConnected;
using Texts::kNotSpecified;
using Texts::kNotSupported;
using Texts::kSessionEndDuringUpdate;
using Texts::kTitle;
using Texts::kUpdated;
using Texts::kUpdateFailed;
using Texts::kUpdating;
using Texts::kWarningTitle;

void showWarning(const QString &title, const QString &text)
{
    QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
}

} // namespace

Widget::Widget(QWidget *parent)
    : QWidget(parent),
      ui(new Ui::Widget),
      workerThread(),
      usbHid(nullptr),
      hidVendorId(0),
      hidProductId(0),
      pollTimer(nullptr)
{
    ui->setupUi(this);
    setWindowIcon(QIcon(QString::fromLatin1(kWindowIcon)));
    setWindowFlags((windowFlags() & ~(Qt::WindowMaximizeButtonHint | Qt::WindowFullscreenButtonHint))
                   | Qt::CustomizeWindowHint);

    loadButtonText = QStringLiteral("Update");
    ui->progressBar->setTextVisible(false);
    ui->cb_usr->setText(QString::fromLatin1(Texts::kControlCaption));

    firmwareCount = 0;

    isEnglish = 1;
    updateBusy = false;
    selectLanguage();
    applyTitleAndGuide();

    usbHid = new UsbHid();
    usbHid->moveToThread(&workerThread);

    connect(&workerThread, &QThread::finished, usbHid, &QObject::deleteLater);
    connect(this, &Widget::hidLoadStartSignal, usbHid, &UsbHid::hidLoadSlot);
    connect(usbHid, &UsbHid::hidLoadEndSignal, this, &Widget::HidLoadEndSlot);
    // In the worker, as it reports: a final status ends the transfer.
    transferEndWatch = connect(
        usbHid, &UsbHid::hidLoadEndSignal, usbHid,
        [this](const QString &text, int) {
            if (text != QLatin1String(TransferReport::kStart) && text != QLatin1String(TransferReport::kLoading))
                transferEnded.release();
        },
        Qt::DirectConnection);
#if QT_CONFIG(sessionmanager)
    // Qt 5 would otherwise close every window when the session is to end,
    // whatever the answer: the window stays, and answers for itself.
#if QT_VERSION < QT_VERSION_CHECK(6, 0, 0)
    QGuiApplication::setFallbackSessionManagementEnabled(false);
#endif
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &Widget::refuseSessionEnd, Qt::DirectConnection);
#endif
    SessionBlock::onEndAnyway([this] { stopForSessionEnd(); });

    workerThread.start();

    deviceConnected = false;
    firmwareSelected = false;

    if (usbHid->hidInit() != 0) {
        // On a Windows older than the library needs no retry can help: the
        // box says which Windows it takes.
        const QString text =
            HidLibrary::systemTooOld() ? pick(Texts::kNeedsWindows8, isEnglish) : QStringLiteral("USB ERR!");
        QMessageBox::warning(nullptr, QStringLiteral("Err"), text, QMessageBox::Ok);
    }

    applyLanguageTexts();
    tieAccessibleTexts();
    updateLoadButtonState();
    pollDevice();
    setupPollTimer();

    firmwareCount = loadFirmwareCatalog();
    if (firmwareCount > 0) {
        ui->label_3->setText(firmwareEntries[0].displayText);
        ui->progressBar->setValue(0);
        firmwareSelected = true;
    }
    // Last, once every text of the start-up is set.
    TextFit::fitTexts(this);
}

Widget::~Widget()
{
    // No status may reach the window once it is being torn down.
    SessionBlock::onEndAnyway(nullptr);
    disconnect(transferEndWatch);
    disconnect(&workerThread, &QThread::finished, usbHid, &QObject::deleteLater);
    disconnect(this, &Widget::hidLoadStartSignal, usbHid, &UsbHid::hidLoadSlot);
    disconnect(usbHid, &UsbHid::hidLoadEndSignal, this, &Widget::HidLoadEndSlot);

    // A running transfer is allowed to finish; the unit must not be left mid-image.
    workerThread.quit();
    workerThread.wait();

    // The worker's loop has ended, so nothing else touches the link: closing
    // it here releases an open handle and the HID library.
    delete usbHid;
    usbHid = nullptr;

    pollTimer->stop();
    releaseFirmwareEntries(firmwareEntries, firmwareCount);
    firmwareCount = 0;
    delete pollTimer;
    pollTimer = nullptr;
    delete ui;
}

void Widget::selectLanguage()
{
    // From the English defaults again (the constructor set them too), so the
    // choice depends on the locale alone.
    loadButtonText = QStringLiteral("Update");
    ui->cb_usr->setText(QString::fromLatin1(Texts::kControlCaption));
    isEnglish = 1;

    const QLocale::Language language = QLocale::system().language();
    if (language == QLocale::English) {
        isEnglish = 1;
        ui->cb_usr->setText(QString::fromLatin1(Texts::kAutoControlEnglish));
    } else if (language == QLocale::Chinese) {
        isEnglish = 0;
        loadButtonText = QString::fromUtf8(kLoadButton.chinese);
        ui->cb_usr->setText(QString::fromUtf8(Texts::kAutoControlChinese));
    }
    // Kept in the form but never offered: nothing reads its state.
    ui->cb_usr->setVisible(false);
}

void Widget::applyTitleAndGuide()
{
    ui->textBrowser_uiguide->setText(QString::fromUtf8(isEnglish == 1 ? Texts::kEnglishGuide : Texts::kChineseGuide));
    setWindowTitle(pick(kTitle, isEnglish));
}

void Widget::applyLanguageTexts()
{
    ui->progressBar->setMaximum(100);
    ui->progressBar->setMinimum(0);
    ui->progressBar->setValue(0);
    ui->label_result->clear();

    ui->label_Url->setTextFormat(Qt::RichText);
    ui->label_Url->setText(QString::fromLatin1(Texts::kMakerLink));
    ui->label_Url->setOpenExternalLinks(true);

    const int captionWidth = isEnglish == 1 ? kEnglishCaptionWidth : kChineseCaptionWidth;
    ui->label->setMaximumWidth(captionWidth);
    ui->label_2->setMaximumWidth(captionWidth);

    ui->label->setText(pick(kDeviceCaption, isEnglish));
    ui->label_2->setText(pick(kFirmwareCaption, isEnglish));
    ui->label_5->setText(pick(kNotConnected, isEnglish));
    ui->label_3->setText(pick(kNotSpecified, isEnglish));
    ui->label_6->setText(pick(kLinkCaption, isEnglish));
    ui->pushButtonLoad->setText(pick(kLoadButton, isEnglish));
    ui->pushButton_3->setText(pick(kAboutButton, isEnglish));
}

// What a screen reader needs beyond the texts the window shows: the bar's
// name (its value is its own), and each value tied to its caption, as the
// label that names it (a buddy) and as its description. No text the window
// shows changes; the captions carry no "&", so a buddy makes no shortcut.
void Widget::tieAccessibleTexts()
{
    ui->progressBar->setAccessibleName(pick(Texts::kProgressCaption, isEnglish));
    const struct {
        QLabel *caption;
        QLabel *value;
    } ties[] = {{ui->label, ui->label_5}, {ui->label_2, ui->label_3}, {ui->label_6, ui->label_Url}};
    for (const auto &tie : ties) {
        tie.caption->setBuddy(tie.value);
        tie.value->setAccessibleDescription(tie.caption->text());
    }
}

void Widget::announce(const QString &text, Announcement::Kind kind)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    // Said as it comes, whatever has the focus (UI Automation's notification,
    // AT-SPI's announcement).
    QAccessibleAnnouncementEvent event(ui->label_result, text);
    event.setPoliteness(QAccessible::AnnouncementPoliteness::Assertive);
    QAccessible::updateAccessibility(&event);
#endif
    // With an older Qt only the status line's name change, which
    // QLabel::setText sends, reaches a screen reader through Qt; the
    // platform says the text where it can (the same notification on Windows).
    Announcement::say(this, text, kind);
}

// The buttons are enabled again: the focus goes back from the bar to the
// update button, or to About when there is no update to offer. A focus the
// user moved elsewhere meanwhile stays.
void Widget::focusAfterTransfer()
{
    QWidget *focused = focusWidget();
    if (focused && focused != ui->progressBar)
        return;
    QPushButton *next = ui->pushButtonLoad->isEnabled() ? ui->pushButtonLoad : ui->pushButton_3;
    next->setFocus(Qt::OtherFocusReason);
}

// --- Update controller -------------------------------------------------------

void Widget::on_pushButtonLoad_clicked()
{
    // A unit found but never identified has no known path: it is opened by
    // that path only (which takes its lock), never as "the first unit with
    // these ids", which could be another unit.
    if (!deviceConnected || usbHid->devicePath[0] == 0) {
        showWarning(pick(kWarningTitle, isEnglish), pick(kNoDevice, isEnglish));
        return;
    }
    if (!firmwareSelected) {
        showWarning(pick(kWarningTitle, isEnglish), pick(kNoFirmware, isEnglish));
        return;
    }
    const FirmwareEntry *entry = findFirmwareEntry(usbHid->deviceProductName);
    if (!entry)
        return;

    // Every close of the link empties its image storage, so the image goes in
    // after the last close and right before the unit is opened.
    const int loadResult = usbHid->loadImageRecord(entry->bytes, entry->size);
    if (usbHid->imageProductName != usbHid->deviceProductName) {
        ui->pushButtonLoad->setText(loadButtonText);
        ui->pushButtonLoad->setEnabled(false);
        TextFit::fitTexts(this);
        return;
    }

    updateBusy = true;
    QThread::msleep(kCommitPauseMs);
    if (loadResult == LinkResult::kNoImage) {
        showWarning(pick(kErrorTitle, isEnglish), pick(kNotSupported, isEnglish));
        updateBusy = false;
        return;
    }

    pollTimer->stop();
    QThread::msleep(kOpenPauseMs);
    const int openResult = usbHid->hidOpenPath(usbHid->devicePath);
    noteLockFailure();
    if (openResult != 0) { // gone, or another program has taken it since the scan
        showWarning(pick(kErrorTitle, isEnglish), pick(kCheckUsb, isEnglish));
        pollTimer->start(kPollIntervalMs);
        updateBusy = false;
        return;
    }

    // From here until the final status only the worker touches usbHid. The
    // focus goes to the bar first, which a screen reader then reads with its
    // value: a disabled button would leave the focus nowhere. The bar stays
    // out of the Tab chain.
    ui->progressBar->setFocus(Qt::OtherFocusReason);
    disableButtons();
    // The previous result stays on screen until now: a new update starts clear.
    ui->label_result->clear();
    ui->progressBar->setValue(0);
    ui->progressBar->setTextVisible(true);
    TextFit::fitTexts(this);
    if (!workerThread.isRunning())
        workerThread.start();
    setTransferRunning(true);
    announce(pick(kUpdating, isEnglish), Announcement::Kind::TransferStarted);
    emit hidLoadStartSignal(QString::fromLatin1(TransferReport::kStart));
}

void Widget::HidLoadEndSlot(QString str, uint percent)
{
    // The worker sends a signed percent; negative values carry failure codes.
    const int signedPercent = int(percent);
    const QString updating = pick(kUpdating, isEnglish);
    const QString updated = pick(kUpdated, isEnglish);
    const QString failed = pick(kUpdateFailed, isEnglish);

    if (str == QLatin1String(TransferReport::kStart)) {
        ui->progressBar->setValue(0);
        disableButtons();
    } else if (str == QLatin1String(TransferReport::kLoading)) {
        if (signedPercent >= 0)
            ui->progressBar->setValue(signedPercent);
        ui->label_result->setText(updating);
    } else if (str == QLatin1String(TransferReport::kOk)) {
        setTransferRunning(false);
        releaseUnit();
        ui->label_result->setText(updated);
        ui->progressBar->setTextVisible(false);
        updateBusy = false;
        pollTimer->start(kPollIntervalMs);
        updateLoadButtonState();
        focusAfterTransfer();
        announce(updated, Announcement::Kind::TransferSucceeded);
    } else {
        setTransferRunning(false);
        releaseUnit();
        ui->label_result->setText(failed);
        updateLoadButtonState();
        updateBusy = false;
        pollTimer->start(kPollIntervalMs);
        focusAfterTransfer();
        announce(failed, Announcement::Kind::TransferFailed);
    }
    TextFit::fitTexts(this);
}

void Widget::releaseUnit()
{
    // The final report is the worker's last use of the link. The handle, and
    // with it the unit's lock, is held only while the unit is identified or
    // updated, so that other programs find an idle unit free; the next
    // update opens it again (and loads its image again after this close).
    usbHid->hidClose();
}

void Widget::noteLockFailure()
{
    // The unit is used all the same, as before there was a lock. Said once a
    // run, where a desktop session keeps a program's messages (its journal,
    // or the terminal it was started from): a box would only be in the way.
    if (lockFailureNoted || usbHid->lockFailure().isEmpty())
        return;
    lockFailureNoted = true;
    qWarning("rx330updater: going on without the unit lock (%s): another program may talk to the unit at the "
             "same time",
             qPrintable(usbHid->lockFailure()));
}

void Widget::setTransferRunning(bool running)
{
    if (running == transferRunning)
        return;
    transferRunning = running;
    if (running) {
        transferEnded.tryAcquire(transferEnded.available()); // none left from before
        SessionBlock::begin(*this, pick(kSessionEndDuringUpdate, isEnglish));
    } else {
        SessionBlock::end(*this);
    }
}

void Widget::refuseSessionEnd(QSessionManager &manager)
{
    // A unit stopped now stays in update mode.
    if (transferRunning)
        manager.cancel();
}

void Widget::stopForSessionEnd()
{
    if (!transferRunning)
        return;
    usbHid->requestStop();
    // The worker finishes the block it is sending and reports; the window
    // takes that final status at once (the unit is closed and its lock
    // given back), before the process can end.
    if (transferEnded.tryAcquire(1, kSessionEndGraceMs))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

// --- Device presence monitor -------------------------------------------------

void Widget::setupPollTimer()
{
    pollTimer = new QTimer(this);
    connect(pollTimer, &QTimer::timeout, this, &Widget::timeoutprocess);
    pollTimer->start(kPollIntervalMs);
}

void Widget::timeoutprocess()
{
    pollDevice();
    // The device line and the status line may have changed.
    TextFit::fitTexts(this);
}

void Widget::pollDevice()
{
    // While an update is committed the worker owns the link.
    if (updateBusy)
        return;

    hidVendorId = kUnitVendorId;
    hidProductId = kUnitProductId;

    int found;
    if (usbHid->devicePath[0] != 0) {
        found = usbHid->hidCheckPresent(uint16_t(hidVendorId), uint16_t(hidProductId), usbHid->devicePath);
        // A unit that left its product information unanswered is looked at
        // again, one exchange a poll, so that a late answer still brings its
        // date without holding up the window.
        if (found > 0 && usbHid->productInfoOwed())
            usbHid->hidLookAgain();
    } else {
        found = usbHid->hidScan(uint16_t(hidVendorId), uint16_t(hidProductId));
    }
    noteLockFailure();
    if (found <= 0) {
        deviceConnected = false;
        showDeviceAbsent();
        return;
    }

    // The last update's result stays while the same unit stays attached (a
    // unit left in update mode after a failure never leaves the bus); a unit
    // that was absent, or another one, starts from a clear status line.
    const UnitIdentity unit = {QByteArray(usbHid->devicePath), usbHid->deviceProductName, usbHid->serialText};
    const bool newlyFound = !deviceConnected || unit != shownUnit;
    shownUnit = unit;
    if (newlyFound) {
        ui->progressBar->setValue(0);
        ui->label_result->clear();
    }
    deviceConnected = true;

    const QString stamp = ImageCheck::unitStampText(usbHid->fwDate, usbHid->fwTime);
    if (stamp.isEmpty())
        ui->label_5->setText(usbHid->deviceProductName);
    else
        ui->label_5->setText(usbHid->deviceProductName + QLatin1Char(' ') + stamp);

    const auto choice = ImageChoice::choose(firmwareEntries, firmwareCount, usbHid->deviceProductName,
                                            usbHid->fwDate, usbHid->fwTime);
    if (!choice.entry)
        return;
    if (choice.displayText != usbHid->imageDisplayText) {
        usbHid->imageDisplayText = choice.displayText;
        ui->label_3->setText(choice.displayText);
        // The record's text after an update may be spelled apart from the
        // entry's; that alone must not wipe the result.
        if (newlyFound)
            ui->progressBar->setValue(0);
    }
    ui->pushButtonLoad->setText(loadButtonText);
    ui->pushButtonLoad->setEnabled(true);
}

void Widget::showDeviceAbsent()
{
    ui->label_5->setText(pick(kNotConnected, isEnglish));
    ui->pushButtonLoad->setText(loadButtonText);
    // Keep the button only when the unit that left is the one last loaded for.
    if (usbHid->imageProductName != usbHid->deviceProductName)
        ui->pushButtonLoad->setEnabled(false);
}

void Widget::updateLoadButtonState()
{
    // An image older than the unit's firmware is not offered.
    ui->pushButtonLoad->setEnabled(ImageChoice::verdictFor(usbHid->fwDate, usbHid->fwTime, usbHid->imageRangeStart,
                                                           usbHid->imageRangeEnd)
                                   != ImageChoice::Verdict::Older);
    ui->pushButton_3->setEnabled(true);
}

void Widget::disableButtons()
{
    ui->pushButtonLoad->setEnabled(false);
    ui->pushButton_3->setEnabled(false);
}

// --- About -------------------------------------------------------------------

void Widget::on_pushButton_3_clicked()
{
    // Each click makes a new box; closing only hides it and the window owns it.
    Dialog *dialog = new Dialog(this);
    dialog->setModal(true);
    dialog->setWindowTitle(pick(kAboutTitle, isEnglish));
    dialog->show();
}

// --- Built-in catalogue ------------------------------------------------------

int Widget::loadFirmwareCatalog()
{
    firmwareCount = 0;
    firmwareCount = ::loadFirmwareCatalog(QString::fromLatin1(kFirmwareFolder), firmwareEntries,
                                          kFirmwareCapacity);
    return firmwareCount;
}

const FirmwareEntry *Widget::findFirmwareEntry(const QString &name) const
{
    return ImageChoice::choose(firmwareEntries, firmwareCount, name, usbHid->fwDate, usbHid->fwTime).entry;
}
