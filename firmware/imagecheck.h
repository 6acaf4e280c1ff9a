#pragma once
#include "firmware/firmwareentry.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// Rules shared by the window and the command line: how an image's stamp
// compares with the unit's firmware, how both are written for the user, and
// why an image file is refused.
namespace ImageCheck {

// Firmware date in the upper half, time in the lower; both packed BCD. The
// unit's fwDate/fwTime and an image's range start/end have these shapes.
inline uint64_t dateTimeValue(uint32_t date, uint32_t time)
{
    return (uint64_t(date) << 32) | uint64_t(time);
}

enum class ImageAge { Newer, Same, Older };

// The image against the unit's firmware, as one unsigned 64-bit value each.
ImageAge compareWithUnit(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd);

// The window offers an image unless it is older than the unit's firmware.
inline bool imageNotOlder(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd)
{
    return compareWithUnit(unitDate, unitTime, imageRangeStart, imageRangeEnd) != ImageAge::Older;
}

// Whether an image may go to a unit: its product name equals the unit's
// exactly (the catalogue's rule; no image ever goes to another product), and
// it is not older than the unit's firmware unless that is allowed.
enum class Suitability { Suitable, OtherProduct, Older };
Suitability suitability(const QString &imageProduct, uint32_t imageRangeStart, uint32_t imageRangeEnd,
                        const QString &unitProduct, uint32_t unitDate, uint32_t unitTime, bool allowOlder);

// "newer", "same" or "older".
const char *ageText(ImageAge age);

// The unit's firmware date and time as the window shows them: the BCD value
// shifted right by 16 in lower-case hexadecimal, at least 2 characters
// (202207121354); empty when the unit reports neither.
QString unitStampText(uint32_t fwDate, uint32_t fwTime);

// An image's range start as "2022-07-12" and range end as "13:54" (the BCD
// shapes of the long form); empty when the value is 0.
QString dateText(uint32_t bcdDate);
QString timeText(uint32_t bcdTimeUpperHalf);

enum class FileVerdict {
    Ok,
    CannotOpen,
    TooShort,       // no payload after the 76-byte header
    TooLong,        // payload beyond the 2 MiB the transfer can hold
    BadCrc,
    UnsupportedTag, // CRC right but the version tag is not "0.4"
};

// The catalogue's reader (readFirmwareEntry) with the reason of a refusal.
// The entry is filled exactly as that reader fills it; with UnsupportedTag it
// holds the bytes with null names (the catalogue keeps such an entry; an
// image given by the user is refused).
FileVerdict examineFile(const QString &path, FirmwareEntry &entry);

// One line: "ok", "too short: ...", "bad CRC", ...
QString verdictText(FileVerdict verdict);

} // namespace ImageCheck
