// The announcement as a UI Automation notification (UiaRaiseNotificationEvent,
// Windows 10 1709 and later), raised on the window's host provider, which
// Narrator and NVDA speak as it comes. The function is looked up at run time
// so that the program still starts where uiautomationcore.dll lacks it (an
// older Windows, Wine 8); there the status line's name change stays what the
// screen reader gets. Qt 6.8 and later raise the same notification for the
// window's QAccessibleAnnouncementEvent, so the window says nothing twice.
#include "announcement.h"

#include <QGuiApplication>
#include <QtGlobal>
#include <QWidget>

#include <windows.h>
#include <oleauto.h>
#include <unknwn.h>

namespace {

// uiautomationcoreapi.h's values, which the older mingw-w64 headers lack.
enum NotificationKind { kActionCompleted = 2, kActionAborted = 3, kOther = 4 };
enum NotificationProcessing { kImportantAll = 0 };

// The interfaces are only handed on, so IUnknown stands for
// IRawElementProviderSimple.
using HostProviderFromHwnd = HRESULT(WINAPI *)(HWND, IUnknown **);
using RaiseNotificationEvent = HRESULT(WINAPI *)(IUnknown *, int, int, BSTR, BSTR);

struct UiaFunctions {
    HostProviderFromHwnd hostProviderFromHwnd = nullptr;
    RaiseNotificationEvent raiseNotificationEvent = nullptr;
};

// Resolved once; the library stays loaded (Qt's windows plug-in uses it too).
// Only from the system folder, never from the program's or the current one.
const UiaFunctions &uiaFunctions()
{
    static const UiaFunctions functions = [] {
        UiaFunctions resolved;
        HMODULE library = LoadLibraryExW(L"uiautomationcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!library)
            return resolved;
        resolved.hostProviderFromHwnd =
            reinterpret_cast<HostProviderFromHwnd>(GetProcAddress(library, "UiaHostProviderFromHwnd"));
        resolved.raiseNotificationEvent =
            reinterpret_cast<RaiseNotificationEvent>(GetProcAddress(library, "UiaRaiseNotificationEvent"));
        return resolved;
    }();
    return functions;
}

int notificationKind(Announcement::Kind kind)
{
    switch (kind) {
    case Announcement::Kind::TransferSucceeded:
        return kActionCompleted;
    case Announcement::Kind::TransferFailed:
        return kActionAborted;
    case Announcement::Kind::TransferStarted:
        break;
    }
    return kOther;
}

} // namespace

namespace Announcement {

void sayOnPlatform(QWidget *window, const QString &text, Kind kind)
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    Q_UNUSED(window);
    Q_UNUSED(text);
    Q_UNUSED(kind);
#else
    const UiaFunctions &uia = uiaFunctions();
    if (!window || !uia.hostProviderFromHwnd || !uia.raiseNotificationEvent)
        return;
    // Only a window the windows plug-in has made has an HWND (the offscreen
    // platform's ids are not ones); a window not made yet is not made here.
    if (QGuiApplication::platformName() != QLatin1String("windows"))
        return;
    const HWND hwnd = reinterpret_cast<HWND>(window->window()->internalWinId());
    if (!hwnd || !IsWindow(hwnd))
        return;
    IUnknown *provider = nullptr;
    if (FAILED(uia.hostProviderFromHwnd(hwnd, &provider)) || !provider)
        return;
    BSTR displayString = SysAllocString(reinterpret_cast<const wchar_t *>(text.utf16()));
    // One activity, so that a screen reader may replace the start with the result.
    BSTR activityId = SysAllocString(L"RX330Update");
    if (displayString && activityId)
        uia.raiseNotificationEvent(provider, notificationKind(kind), kImportantAll, displayString, activityId);
    SysFreeString(activityId);
    SysFreeString(displayString);
    provider->Release();
#endif
}

} // namespace Announcement
