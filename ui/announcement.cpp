// Outside Windows the window says nothing of its own: Qt 6.8 and later raise
// the AT-SPI announcement, and with an older Qt the status line's name change
// (QLabel::setText) is what Orca gets. Qt 5 has no announcement event, and
// its accessibility interface no way to give a widget the object attributes
// ("live") that would make a label a live region, so there is nothing more
// to send from here.
#include "announcement.h"

namespace Announcement {

void sayOnPlatform(QWidget *, const QString &, Kind) {}

} // namespace Announcement
