#pragma once
#include <QString>

#include <functional>

class QWidget;

// A status text said to a screen reader at once, whatever has the focus.
// Qt 6.8 and later say it themselves (QAccessibleAnnouncementEvent); with an
// older Qt the status line's name change is all Qt sends, which Narrator and
// NVDA may leave unspoken, so the window's platform says it as well. One
// file per platform answers: announcement_windows.cpp (a UI Automation
// notification on the window), announcement.cpp (nothing: there the name
// change is what the screen reader gets).
namespace Announcement {

// What the text tells, which a screen reader may voice differently.
enum class Kind {
    TransferStarted,
    TransferSucceeded,
    TransferFailed,
};

// Sees each announcement before the platform says it (the window's tests).
using Listener = std::function<void(const QWidget *window, const QString &text, Kind kind)>;

inline Listener &listener()
{
    static Listener instance;
    return instance;
}

// The platform's part: says text for window's top-level window.
void sayOnPlatform(QWidget *window, const QString &text, Kind kind);

inline void say(QWidget *window, const QString &text, Kind kind)
{
    if (listener())
        listener()(window, text, kind);
    sayOnPlatform(window, text, kind);
}

} // namespace Announcement
