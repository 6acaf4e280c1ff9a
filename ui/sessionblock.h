#pragma once
#include <functional>

class QString;
class QWidget;

// The end of the user's session (a sign-out, a restart, a shutdown) while
// the window transfers. The window refuses it through Qt's session manager;
// these are the rest, where the system needs them. One file per platform
// answers: sessionblock_windows.cpp; sessionblock.cpp elsewhere, where there
// is nothing more to do.
namespace SessionBlock {

// Gives the system the reason why the session should not end now, which it
// shows beside the program's name, until end.
void begin(QWidget &window, const QString &reason);
void end(QWidget &window);

// `stop` runs when the session ends all the same (the user chose to end it
// while the window refused), before the system may end the process: what it
// must finish, it finishes before it returns. Set once, by the window.
void onEndAnyway(std::function<void()> stop);

} // namespace SessionBlock
