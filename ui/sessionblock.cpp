#include "sessionblock.h"

// Elsewhere the session manager's answer is all there is: an X11 session
// takes it, and a session that ends all the same sends SIGTERM, which ends
// the window as a closed window does.
namespace SessionBlock {

void begin(QWidget &, const QString &)
{
}

void end(QWidget &)
{
}

void onEndAnyway(std::function<void()>)
{
}

} // namespace SessionBlock
