#pragma once
#include <cstdint>
#include <string>

// Rules shared by the window, the command line and the web page: how an
// image's stamp compares with the unit's firmware (ImageChoice makes the
// choice of an image of it), how both are written for the user, and why an
// image file is refused. Plain C++; ImageCheck is the Qt face of it.
namespace ImageRules {

// Firmware date in the upper half, time in the lower; both packed BCD. The
// unit's fwDate/fwTime and an image's range start/end have these shapes.
inline uint64_t dateTimeValue(uint32_t date, uint32_t time)
{
    return (uint64_t(date) << 32) | uint64_t(time);
}

enum class ImageAge { Newer, Same, Older };

// The image against the unit's firmware, as one unsigned 64-bit value each.
ImageAge compareWithUnit(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd);

// The unit's firmware date and time as the window shows them: the BCD value
// shifted right by 16 in lower-case hexadecimal, at least 2 characters
// (202207121354); empty when the unit reports neither.
std::string unitStampText(uint32_t fwDate, uint32_t fwTime);

// An image's range start as "2022-07-12" and range end as "13:54" (the BCD
// shapes of the long form); empty when the value is 0.
std::string dateText(uint32_t bcdDate);
std::string timeText(uint32_t bcdTimeUpperHalf);

enum class FileVerdict {
    Ok,
    CannotOpen,
    TooShort,       // no payload after the 76-byte header
    TooLong,        // payload beyond the 2 MiB the transfer can hold
    BadCrc,         // tagged "0.4", but the CRC does not match
    UnsupportedTag, // CRC right but the version tag is not "0.4"
    NotAnImage,     // neither tag nor CRC: some other file (a picture, a text)
};

// The verdict of the file's size alone: Ok, TooShort or TooLong.
FileVerdict sizeVerdict(int64_t fileSize);

// Why an image file is refused, the one answer for every reader (the
// catalogue's, the web page's, the image tool's): `fileSize` bytes of which
// the first `bytesRead` arrived (a short read is judged by what arrived).
// Ok, TooShort, TooLong, NotAnImage, BadCrc or UnsupportedTag (which the
// catalogue keeps, with no product name; an image given by the user is
// refused). A file whose CRC does not match is an image with a bad CRC when
// its tag is "0.4", else no image at all.
FileVerdict examineImage(const unsigned char *bytes, int64_t fileSize, int64_t bytesRead);

// Whether the catalogue keeps a file of this verdict (Ok or UnsupportedTag).
inline bool catalogueKeeps(FileVerdict verdict)
{
    return verdict == FileVerdict::Ok || verdict == FileVerdict::UnsupportedTag;
}

// One line: "ok", "too short: ...", "bad CRC", ...
std::string verdictText(FileVerdict verdict);

} // namespace ImageRules
