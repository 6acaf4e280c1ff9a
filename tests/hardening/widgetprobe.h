#pragma once
// Read access to the window's update state for the hardening tests (Widget
// names this class as its friend). Everything else is judged through the
// widgets, as a user sees them.
#include <QApplication>
#include <QLabel>
#include <QList>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTimer>

#include "device/usbhid.h"
#include "widget.h"

class WidgetProbe
{
public:
    static UsbHid *link(Widget &window) { return window.usbHid; }
    static bool updateBusy(Widget &window) { return window.updateBusy; }
    static bool polling(Widget &window) { return window.pollTimer && window.pollTimer->isActive(); }
};

template<typename T>
T *findPart(QWidget &window, const char *name)
{
    return window.findChild<T *>(QString::fromLatin1(name));
}

// Closes and records every message box that appears while it lives; the
// windows under test must not raise any, so a test only counts them.
class MessageBoxGuard : public QObject
{
public:
    MessageBoxGuard()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] { closeVisibleBoxes(); });
        m_timer.start(kScanIntervalMs);
    }

    QStringList seen;

    static bool anyBoxOpen()
    {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows)
            if (qobject_cast<QMessageBox *>(window) && window->isVisible())
                return true;
        return QApplication::activeModalWidget() != nullptr;
    }

private:
    static constexpr int kScanIntervalMs = 20;

    void closeVisibleBoxes()
    {
        const QList<QWidget *> windows = QApplication::topLevelWidgets();
        for (QWidget *window : windows) {
            auto *box = qobject_cast<QMessageBox *>(window);
            if (!box || !box->isVisible())
                continue;
            seen.append(box->windowTitle() + QLatin1String(": ") + box->text());
            box->done(QMessageBox::Ok);
        }
    }

    QTimer m_timer;
};
