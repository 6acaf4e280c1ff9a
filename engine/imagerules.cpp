#include "engine/imagerules.h"

#include "engine/imageheader.h"

#include <cinttypes>
#include <cstdio>

namespace ImageRules {

ImageAge compareWithUnit(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd)
{
    const uint64_t unit = dateTimeValue(unitDate, unitTime);
    const uint64_t image = dateTimeValue(imageRangeStart, imageRangeEnd);
    if (image > unit)
        return ImageAge::Newer;
    return image == unit ? ImageAge::Same : ImageAge::Older;
}

std::string unitStampText(uint32_t fwDate, uint32_t fwTime)
{
    if (fwDate == 0 && fwTime == 0)
        return std::string();
    // The BCD digits read as YYYYMMDDhhmm when printed in hexadecimal.
    const uint64_t stamp = dateTimeValue(fwDate, fwTime) >> 16;
    char text[24];
    std::snprintf(text, sizeof text, "%2" PRIx64, stamp);
    return text;
}

std::string dateText(uint32_t bcdDate)
{
    if (bcdDate == 0)
        return std::string();
    char digits[12];
    std::snprintf(digits, sizeof digits, "%08" PRIx32, bcdDate);
    const std::string text = digits;
    return text.substr(0, 4) + '-' + text.substr(4, 2) + '-' + text.substr(6, 2);
}

std::string timeText(uint32_t bcdTimeUpperHalf)
{
    if (bcdTimeUpperHalf == 0)
        return std::string();
    char digits[12];
    std::snprintf(digits, sizeof digits, "%04" PRIx32, bcdTimeUpperHalf >> 16);
    const std::string text = digits;
    return text.substr(0, 2) + ':' + text.substr(2, 2);
}

FileVerdict sizeVerdict(int64_t fileSize)
{
    if (fileSize < ImageHeader::kHeaderSize + 1)
        return FileVerdict::TooShort;
    if (fileSize > int64_t(ImageHeader::kHeaderSize) + ImageHeader::kMaxPayloadSize)
        return FileVerdict::TooLong;
    return FileVerdict::Ok;
}

FileVerdict examineImage(const unsigned char *bytes, int64_t fileSize, int64_t bytesRead)
{
    const FileVerdict size = sizeVerdict(fileSize);
    if (size != FileVerdict::Ok)
        return size;
    if (!bytes)
        return FileVerdict::CannotOpen;
    const bool tagged = ImageHeader::hasVersionTag(bytes);
    if (!ImageHeader::crcMatches(bytes, bytesRead < fileSize ? bytesRead : fileSize))
        return tagged ? FileVerdict::BadCrc : FileVerdict::NotAnImage;
    return tagged ? FileVerdict::Ok : FileVerdict::UnsupportedTag;
}

std::string verdictText(FileVerdict verdict)
{
    switch (verdict) {
    case FileVerdict::Ok:
        return "ok";
    case FileVerdict::CannotOpen:
        return "cannot be read";
    case FileVerdict::TooShort:
        return "too short: no payload after the " + std::to_string(ImageHeader::kHeaderSize) + "-byte header";
    case FileVerdict::TooLong:
        return "too long: the payload exceeds " + std::to_string(ImageHeader::kMaxPayloadSize) + " bytes";
    case FileVerdict::BadCrc:
        return "bad CRC";
    case FileVerdict::UnsupportedTag:
        return "version tag is not \"0.4\": not supported";
    case FileVerdict::NotAnImage:
        return "not an image";
    }
    return std::string();
}

} // namespace ImageRules
