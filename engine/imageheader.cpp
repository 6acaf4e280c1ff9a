#include "engine/imageheader.h"

#include "engine/crc.h"
#include "engine/littleendian.h"

#include <cstring>

namespace ImageHeader {

namespace {

constexpr int kShortVersionScanLength = 5;
constexpr int kVersionNibbles = 4;

// A NUL-terminated text that may fill its field: never reads past maxLength bytes.
std::string boundedText(const unsigned char *text, int maxLength)
{
    const void *nul = std::memchr(text, '\0', static_cast<size_t>(maxLength));
    const size_t length = nul ? static_cast<size_t>(static_cast<const unsigned char *>(nul) - text)
                              : static_cast<size_t>(maxLength);
    return std::string(reinterpret_cast<const char *>(text), length);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

uint16_t longFormVersion(const unsigned char *image)
{
    const unsigned char *hhmm = image + kLongTimeOffset;
    return uint16_t((hhmm[0] & 0x0F) << 12 | ((hhmm[1] - 0x30) & 0x0F) << 8
                    | ((hhmm[2] - 0x30) & 0x0F) << 4 | ((hhmm[3] - 0x30) & 0x0F));
}

// Digits of the first five characters, '.' skipped, one nibble each from the top;
// whatever would fall below bit 0 is dropped.
uint16_t shortFormVersion(const unsigned char *image)
{
    uint16_t version = 0;
    int nibble = 0;
    for (int i = 0; i < kShortVersionScanLength && nibble < kVersionNibbles; ++i) {
        const unsigned char c = image[kShortVersionOffset + i];
        if (c == '.')
            continue;
        version |= uint16_t(((c - 0x30) & 0x0F) << (12 - 4 * nibble));
        ++nibble;
    }
    return version;
}

} // namespace

uint32_t bcdFromDigits(const char *digits)
{
    uint32_t value = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = digits[i];
        if (c == '\0')
            break;
        if (isDigit(c))
            value |= uint32_t(c - '0') << (28 - 4 * i);
    }
    return value;
}

bool isAcceptedSize(int64_t fileSize)
{
    return fileSize >= kHeaderSize + 1 && fileSize <= int64_t(kHeaderSize) + kMaxPayloadSize;
}

uint32_t computeCrc(const unsigned char *image, int64_t size)
{
    const int64_t wordCount = size / 4 - 1;
    if (wordCount <= 0)
        return crc32WordBytes(image, 0);
    const int32_t covered = wordCount > INT32_MAX ? INT32_MAX : int32_t(wordCount);
    return crc32WordBytes(image + kTagOffset, covered);
}

bool crcMatches(const unsigned char *image, int64_t size)
{
    if (size < kTagOffset + kTagSize)
        return false;
    return computeCrc(image, size) == LittleEndian::getLe32(image + kCrcOffset);
}

bool hasVersionTag(const unsigned char *image)
{
    return std::memcmp(image + kTagOffset, kVersionTag, kTagSize) == 0;
}

Values decode(const unsigned char *image)
{
    Values values;
    values.longForm = image[kFormSelectorOffset] != 0;
    values.productName = boundedText(image + kProductNameOffset, kProductNameSize);
    values.versionText = boundedText(image + kVersionAreaOffset, kMaxVersionTextLength);
    values.hasLabel = image[kLongLabelOffset] != 0;
    values.versionLabel = values.hasLabel
        ? boundedText(image + kLongLabelOffset, kHeaderSize - kLongLabelOffset)
        : values.versionText;
    const char *area = reinterpret_cast<const char *>(image);
    if (values.longForm) {
        values.version = longFormVersion(image);
        values.rangeStart = bcdFromDigits(area + kLongStampOffset);
        values.rangeEnd = bcdFromDigits(area + kLongTimeOffset);
    } else {
        values.version = shortFormVersion(image);
        values.rangeStart = bcdFromDigits(area + kShortRangeStartOffset);
        values.rangeEnd = bcdFromDigits(area + kShortRangeEndOffset);
    }
    return values;
}

} // namespace ImageHeader
