// The end of the session on Windows. Qt answers WM_QUERYENDSESSION through
// its session manager (the window refuses there while it transfers);
// Windows also wants the reason, given from the window's own thread
// (ShutdownBlockReasonCreate), to show the user what holds the end back.
// When the user ends the session all the same, Windows sends WM_ENDSESSION
// with wParam TRUE and may end the process as soon as every window has
// returned from it: the filter below runs the window's stop then, before Qt
// handles the message.
#include "sessionblock.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QString>
#include <QWidget>

#include <string>
#include <utility>

#include <windows.h>

namespace {

class EndAnywayFilter : public QAbstractNativeEventFilter
{
public:
    std::function<void()> stop;

#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
#else
    bool nativeEventFilter(const QByteArray &type, void *message, long *) override
#endif
    {
        if (type != "windows_generic_MSG")
            return false;
        const MSG *msg = static_cast<const MSG *>(message);
        // Sent to every top-level window of the program (Qt keeps hidden
        // ones of its own): the stop runs for the first.
        if (msg->message == WM_ENDSESSION && msg->wParam && !stopped) {
            stopped = true;
            if (stop)
                stop();
        }
        return false; // Qt's own handling follows
    }

private:
    bool stopped = false;
};

} // namespace

namespace SessionBlock {

void begin(QWidget &window, const QString &reason)
{
    const std::wstring text = reason.toStdWString();
    ShutdownBlockReasonCreate(reinterpret_cast<HWND>(window.winId()), text.c_str());
}

void end(QWidget &window)
{
    ShutdownBlockReasonDestroy(reinterpret_cast<HWND>(window.winId()));
}

void onEndAnyway(std::function<void()> stop)
{
    static EndAnywayFilter filter;
    filter.stop = std::move(stop);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
}

} // namespace SessionBlock
