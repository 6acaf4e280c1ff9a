#pragma once
#include "firmware/firmwareentry.h"
#include "engine/imagerules.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// The engine's image rules (ImageRules) for Qt strings and files: an empty
// text of the engine's is a null QString here, as the window and rx330ctl
// test for it.
namespace ImageCheck {

// The unit's firmware date and time as the window shows them: the BCD value
// shifted right by 16 in lower-case hexadecimal, at least 2 characters
// (202207121354); empty when the unit reports neither.
QString unitStampText(uint32_t fwDate, uint32_t fwTime);

// An image's range start as "2022-07-12" and range end as "13:54" (the BCD
// shapes of the long form); empty when the value is 0.
QString dateText(uint32_t bcdDate);
QString timeText(uint32_t bcdTimeUpperHalf);

// The catalogue's reader (readFirmwareEntryVerdict) for a file the user
// names: anything but a readable regular file is CannotOpen, unopened. The
// entry is filled exactly as that reader fills it; with UnsupportedTag it
// holds the bytes with null names (the catalogue keeps such an entry; an
// image given by the user is refused).
ImageRules::FileVerdict examineFile(const QString &path, FirmwareEntry &entry);

// One line: "ok", "too short: ...", "bad CRC", ...
QString verdictText(ImageRules::FileVerdict verdict);

} // namespace ImageCheck
