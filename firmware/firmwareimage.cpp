#include "firmware/firmwareimage.h"

#include "base/crc.h"

#include <QString>
#include <cstring>

namespace FirmwareImage {

namespace {

constexpr int kRangeDigits = 8;
constexpr int kMaxProductNameLength = kProductNameSize - 1;
constexpr int kMaxVersionTextLength = 31;       // what the readers keep of the text at 44
constexpr int kMaxShortVersionLength = 11;      // leaves byte 55 at 0 (short form)
constexpr int kMaxLabelLength = 17;             // label and its NUL end before byte 75
constexpr int kShortVersionScanLength = 5;
constexpr int kVersionNibbles = 4;

uint32_t readLe32(const unsigned char *bytes)
{
    return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
        | uint32_t(bytes[3]) << 24;
}

void writeLe32(unsigned char *bytes, uint32_t value)
{
    bytes[0] = uchar(value);
    bytes[1] = uchar(value >> 8);
    bytes[2] = uchar(value >> 16);
    bytes[3] = uchar(value >> 24);
}

// A NUL-terminated text that may fill its field: never reads past maxLength bytes.
QByteArray boundedText(const unsigned char *text, int maxLength)
{
    const char *chars = reinterpret_cast<const char *>(text);
    return QByteArray(chars, int(qstrnlen(chars, uint(maxLength))));
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool allDigits(const QByteArray &text)
{
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// Texts go into NUL-terminated ASCII fields: a NUL would cut them short.
bool isPrintableAscii(const QByteArray &text)
{
    for (char c : text)
        if (uchar(c) < 0x20 || uchar(c) > 0x7E)
            return false;
    return true;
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

QByteArray refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return QByteArray();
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

bool isAcceptedSize(qint64 fileSize)
{
    return fileSize >= kHeaderSize + 1 && fileSize <= qint64(kHeaderSize) + kMaxPayloadSize;
}

uint32_t computeCrc(const unsigned char *image, qint64 size)
{
    const qint64 wordCount = size / 4 - 1;
    if (wordCount <= 0)
        return crc32WordBytes(image, 0);
    const int32_t covered = wordCount > INT32_MAX ? INT32_MAX : int32_t(wordCount);
    return crc32WordBytes(image + kTagOffset, covered);
}

bool crcMatches(const unsigned char *image, qint64 size)
{
    if (size < kTagOffset + kTagSize)
        return false;
    return computeCrc(image, size) == readLe32(image + kCrcOffset);
}

bool hasVersionTag(const unsigned char *image)
{
    return std::memcmp(image + kTagOffset, kVersionTag, kTagSize) == 0;
}

HeaderValues decodeHeader(const unsigned char *image)
{
    HeaderValues values;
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

QByteArray encodeImage(const ImageFields &fields, const QByteArray &payload, QString *error)
{
    if (fields.productName.size() > kMaxProductNameLength)
        return refuse(error, QStringLiteral("product name longer than %1 characters").arg(kMaxProductNameLength));
    if (!isPrintableAscii(fields.productName))
        return refuse(error, QStringLiteral("product name is not printable ASCII"));
    if (payload.isEmpty())
        return refuse(error, QStringLiteral("empty payload"));
    if (payload.size() > kMaxPayloadSize)
        return refuse(error, QStringLiteral("payload of %1 bytes is over the %2 bytes of 2 MiB")
                                 .arg(payload.size()).arg(kMaxPayloadSize));

    QByteArray image(kHeaderSize, '\0');
    unsigned char *header = reinterpret_cast<unsigned char *>(image.data());
    std::memcpy(header + kTagOffset, kVersionTag, kTagSize);
    writeLe32(header + kPayloadLengthOffset, uint32_t(payload.size()));
    std::memcpy(header + kProductNameOffset, fields.productName.constData(), size_t(fields.productName.size()));

    if (fields.longForm) {
        if (fields.stamp.size() != kLongStampSize || !allDigits(fields.stamp))
            return refuse(error, QStringLiteral("stamp must be %1 digits YYYYMMDDhhmm").arg(kLongStampSize));
        if (fields.label.size() > kMaxLabelLength)
            return refuse(error, QStringLiteral("label longer than %1 characters").arg(kMaxLabelLength));
        if (!isPrintableAscii(fields.label))
            return refuse(error, QStringLiteral("label is not printable ASCII"));
        std::memcpy(header + kLongStampOffset, fields.stamp.constData(), kLongStampSize);
        std::memcpy(header + kLongLabelOffset, fields.label.constData(), size_t(fields.label.size()));
    } else {
        if (fields.versionText.size() > kMaxShortVersionLength)
            return refuse(error, QStringLiteral("version text longer than %1 characters").arg(kMaxShortVersionLength));
        for (char c : fields.versionText)
            if (!isDigit(c) && c != '.')
                return refuse(error, QStringLiteral("version text may hold only digits and '.'"));
        const QByteArray *ranges[] = {&fields.rangeStart, &fields.rangeEnd};
        for (const QByteArray *range : ranges)
            if (!range->isEmpty() && (range->size() != kRangeDigits || !allDigits(*range)))
                return refuse(error, QStringLiteral("range values must be %1 digits or empty").arg(kRangeDigits));
        std::memcpy(header + kShortVersionOffset, fields.versionText.constData(), size_t(fields.versionText.size()));
        std::memcpy(header + kShortRangeStartOffset, fields.rangeStart.constData(), size_t(fields.rangeStart.size()));
        std::memcpy(header + kShortRangeEndOffset, fields.rangeEnd.constData(), size_t(fields.rangeEnd.size()));
    }

    image.append(payload);
    unsigned char *bytes = reinterpret_cast<unsigned char *>(image.data());
    writeLe32(bytes + kCrcOffset, computeCrc(bytes, image.size()));
    if (error)
        error->clear();
    return image;
}

} // namespace FirmwareImage
