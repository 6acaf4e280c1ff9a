#pragma once
#include <QByteArray>
#include <QString>
#include <QThread>
#include <QWidget>

#include "announcement.h"
#include "firmware/firmwareentry.h"

#include <QSemaphore>

class QSessionManager;
class QTimer;
class UsbHid;

namespace Ui {
class Widget;
}

// The updater's main window: watches for the unit, shows what it reports,
// picks the built-in image made for it and drives one update at a time. The
// device link lives in workerThread and runs only the transfer there; the
// window keeps the two threads apart with updateBusy and by stopping pollTimer.
class Widget : public QWidget
{
    Q_OBJECT

public:
    explicit Widget(QWidget *parent = nullptr);
    ~Widget() override;

signals:
    void hidLoadStartSignal(QString result);

private slots:
    void on_pushButtonLoad_clicked();
    void HidLoadEndSlot(QString str, uint percent);
    void timeoutprocess();
    void on_pushButton_3_clicked();

private:
    friend class WidgetProbe; // the hardening tests read the update state

    // Language and start-up texts.
    void selectLanguage();
    void applyTitleAndGuide();
    void applyLanguageTexts();
    void tieAccessibleTexts();

    // For a screen reader: a status text said at once, and the keyboard
    // focus where the user can go on when the transfer has ended.
    void announce(const QString &text, Announcement::Kind kind);
    void focusAfterTransfer();

    // The unit's handle and lock: given back after each transfer; a lock
    // that could not be had is said once.
    void releaseUnit();
    void noteLockFailure();

    // The end of the user's session: refused while a transfer runs; when it
    // ends all the same, the transfer stops at the next block boundary and
    // the window takes its final status before the process may end.
    void refuseSessionEnd(QSessionManager &manager);
    void stopForSessionEnd();
    void setTransferRunning(bool running);

    // Device presence monitor.
    void setupPollTimer();
    void pollDevice();
    void showDeviceAbsent();
    void updateLoadButtonState();
    void disableButtons();

    // Built-in catalogue (resource folder ":/fms").
    int loadFirmwareCatalog();
    const FirmwareEntry *findFirmwareEntry(const QString &name) const;

    int isEnglish;
    Ui::Widget *ui;
    QThread workerThread;
    UsbHid *usbHid;
    int hidVendorId;
    int hidProductId;
    bool firmwareSelected;
    bool deviceConnected;
    bool updateBusy;
    bool lockFailureNoted = false;
    // From the start of a transfer until its final status reaches the window.
    bool transferRunning = false;
    // Released by the worker, as it sends a transfer's final status.
    QSemaphore transferEnded;
    QMetaObject::Connection transferEndWatch;
    QString loadButtonText;
    QTimer *pollTimer;
    FirmwareEntry firmwareEntries[kFirmwareCapacity];
    int firmwareCount;

    // The unit shown by the last poll that found one: a result on the status
    // line stays while that unit stays, and goes when another one is found.
    struct UnitIdentity {
        QByteArray path;
        QString productName;
        QString serial;
        bool operator==(const UnitIdentity &other) const
        {
            return path == other.path && productName == other.productName && serial == other.serial;
        }
        bool operator!=(const UnitIdentity &other) const { return !(*this == other); }
    };
    UnitIdentity shownUnit;
};
