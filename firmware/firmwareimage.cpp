#include "firmware/firmwareimage.h"

#include "engine/littleendian.h"

#include <QString>
#include <cstring>

namespace FirmwareImage {

namespace {

constexpr int kRangeDigits = 8;
constexpr int kMaxProductNameLength = kProductNameSize - 1;
constexpr int kMaxShortVersionLength = 11;      // leaves byte 55 at 0 (short form)
constexpr int kMaxLabelLength = 17;             // label and its NUL end before byte 75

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

QByteArray refuse(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return QByteArray();
}

QByteArray toBytes(const std::string &text)
{
    return QByteArray(text.data(), int(text.size()));
}

} // namespace

HeaderValues decodeHeader(const unsigned char *image)
{
    const ImageHeader::Values header = ImageHeader::decode(image);
    HeaderValues values;
    values.longForm = header.longForm;
    values.productName = toBytes(header.productName);
    values.versionText = toBytes(header.versionText);
    values.versionLabel = toBytes(header.versionLabel);
    values.hasLabel = header.hasLabel;
    values.version = header.version;
    values.rangeStart = header.rangeStart;
    values.rangeEnd = header.rangeEnd;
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
    LittleEndian::putLe32(header + kPayloadLengthOffset, uint32_t(payload.size()));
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
    LittleEndian::putLe32(bytes + kCrcOffset, computeCrc(bytes, image.size()));
    if (error)
        error->clear();
    return image;
}

} // namespace FirmwareImage
