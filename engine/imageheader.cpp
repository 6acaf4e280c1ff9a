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

constexpr int kRangeDigits = 8;
constexpr int kMaxProductNameLength = kProductNameSize - 1;
constexpr int kMaxShortVersionLength = 11; // leaves byte 55 at 0 (short form)
constexpr int kMaxLabelLength = 17;        // label and its NUL end before byte 75

bool allDigits(const std::string &text)
{
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// Texts go into NUL-terminated ASCII fields: a NUL would cut them short.
bool isPrintableAscii(const std::string &text)
{
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    return true;
}

std::vector<unsigned char> refuse(std::string *error, const std::string &text)
{
    if (error)
        *error = text;
    return {};
}

// Why a field does not fit, or empty.
std::string fieldFault(const Fields &fields, size_t payloadSize)
{
    if (fields.productName.size() > size_t(kMaxProductNameLength))
        return "product name longer than " + std::to_string(kMaxProductNameLength) + " characters";
    if (!isPrintableAscii(fields.productName))
        return "product name is not printable ASCII";
    if (payloadSize == 0)
        return "empty payload";
    if (payloadSize > size_t(kMaxPayloadSize))
        return "payload of " + std::to_string(payloadSize) + " bytes is over the "
               + std::to_string(kMaxPayloadSize) + " bytes of 2 MiB";
    if (fields.longForm) {
        if (fields.stamp.size() != size_t(kLongStampSize) || !allDigits(fields.stamp))
            return "stamp must be " + std::to_string(kLongStampSize) + " digits YYYYMMDDhhmm";
        if (fields.label.size() > size_t(kMaxLabelLength))
            return "label longer than " + std::to_string(kMaxLabelLength) + " characters";
        if (!isPrintableAscii(fields.label))
            return "label is not printable ASCII";
        return {};
    }
    if (fields.versionText.size() > size_t(kMaxShortVersionLength))
        return "version text longer than " + std::to_string(kMaxShortVersionLength) + " characters";
    for (char c : fields.versionText)
        if (!isDigit(c) && c != '.')
            return "version text may hold only digits and '.'";
    for (const std::string *range : {&fields.rangeStart, &fields.rangeEnd})
        if (!range->empty() && (range->size() != size_t(kRangeDigits) || !allDigits(*range)))
            return "range values must be " + std::to_string(kRangeDigits) + " digits or empty";
    return {};
}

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

std::vector<unsigned char> encode(const Fields &fields, const unsigned char *payload, size_t payloadSize,
                                  std::string *error)
{
    const std::string fault = fieldFault(fields, payloadSize);
    if (!fault.empty())
        return refuse(error, fault);

    std::vector<unsigned char> image(size_t(kHeaderSize) + payloadSize, 0);
    unsigned char *header = image.data();
    std::memcpy(header + kTagOffset, kVersionTag, kTagSize);
    LittleEndian::putLe32(header + kPayloadLengthOffset, uint32_t(payloadSize));
    std::memcpy(header + kProductNameOffset, fields.productName.data(), fields.productName.size());
    if (fields.longForm) {
        std::memcpy(header + kLongStampOffset, fields.stamp.data(), size_t(kLongStampSize));
        std::memcpy(header + kLongLabelOffset, fields.label.data(), fields.label.size());
    } else {
        std::memcpy(header + kShortVersionOffset, fields.versionText.data(), fields.versionText.size());
        std::memcpy(header + kShortRangeStartOffset, fields.rangeStart.data(), fields.rangeStart.size());
        std::memcpy(header + kShortRangeEndOffset, fields.rangeEnd.data(), fields.rangeEnd.size());
    }
    std::memcpy(header + kPayloadOffset, payload, payloadSize);
    LittleEndian::putLe32(header + kCrcOffset, computeCrc(header, int64_t(image.size())));
    if (error)
        error->clear();
    return image;
}

} // namespace ImageHeader
