#include "firmware/imagecheck.h"

#include "firmware/firmwareimage.h"

#include <QFileInfo>

namespace ImageCheck {

ImageAge compareWithUnit(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd)
{
    const uint64_t unit = dateTimeValue(unitDate, unitTime);
    const uint64_t image = dateTimeValue(imageRangeStart, imageRangeEnd);
    if (image > unit)
        return ImageAge::Newer;
    return image == unit ? ImageAge::Same : ImageAge::Older;
}

Suitability suitability(const QString &imageProduct, uint32_t imageRangeStart, uint32_t imageRangeEnd,
                        const QString &unitProduct, uint32_t unitDate, uint32_t unitTime, bool allowOlder)
{
    if (imageProduct.isNull() || imageProduct != unitProduct)
        return Suitability::OtherProduct;
    if (!allowOlder && compareWithUnit(unitDate, unitTime, imageRangeStart, imageRangeEnd) == ImageAge::Older)
        return Suitability::Older;
    return Suitability::Suitable;
}

const char *ageText(ImageAge age)
{
    switch (age) {
    case ImageAge::Newer:
        return "newer";
    case ImageAge::Same:
        return "same";
    case ImageAge::Older:
        break;
    }
    return "older";
}

QString unitStampText(uint32_t fwDate, uint32_t fwTime)
{
    if (fwDate == 0 && fwTime == 0)
        return QString();
    // The BCD digits read as YYYYMMDDhhmm when printed in hexadecimal.
    const quint64 stamp = dateTimeValue(fwDate, fwTime) >> 16;
    return QStringLiteral("%1").arg(stamp, 2, 16, QLatin1Char(' '));
}

QString dateText(uint32_t bcdDate)
{
    if (bcdDate == 0)
        return QString();
    const QString digits = QStringLiteral("%1").arg(bcdDate, 8, 16, QLatin1Char('0'));
    return digits.left(4) + QLatin1Char('-') + digits.mid(4, 2) + QLatin1Char('-') + digits.mid(6, 2);
}

QString timeText(uint32_t bcdTimeUpperHalf)
{
    if (bcdTimeUpperHalf == 0)
        return QString();
    const QString digits = QStringLiteral("%1").arg(bcdTimeUpperHalf >> 16, 4, 16, QLatin1Char('0'));
    return digits.left(2) + QLatin1Char(':') + digits.mid(2, 2);
}

FileVerdict examineFile(const QString &path, FirmwareEntry &entry)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return FileVerdict::CannotOpen;
    if (info.size() < FirmwareImage::kHeaderSize + 1)
        return FileVerdict::TooShort;
    if (info.size() > qint64(FirmwareImage::kHeaderSize) + FirmwareImage::kMaxPayloadSize)
        return FileVerdict::TooLong;
    // Opening and the size are settled above: what the reader still refuses is the CRC.
    if (readFirmwareEntry(path, entry) < 0)
        return FileVerdict::BadCrc;
    return entry.productName.isNull() ? FileVerdict::UnsupportedTag : FileVerdict::Ok;
}

QString verdictText(FileVerdict verdict)
{
    switch (verdict) {
    case FileVerdict::Ok:
        return QStringLiteral("ok");
    case FileVerdict::CannotOpen:
        return QStringLiteral("cannot be read");
    case FileVerdict::TooShort:
        return QStringLiteral("too short: no payload after the %1-byte header").arg(FirmwareImage::kHeaderSize);
    case FileVerdict::TooLong:
        return QStringLiteral("too long: the payload exceeds %1 bytes").arg(FirmwareImage::kMaxPayloadSize);
    case FileVerdict::BadCrc:
        return QStringLiteral("bad CRC");
    case FileVerdict::UnsupportedTag:
        return QStringLiteral("version tag is not \"0.4\": not supported");
    }
    return QString();
}

} // namespace ImageCheck
