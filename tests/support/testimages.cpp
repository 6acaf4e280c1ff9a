/*
 * Builds test images in layers: the field helpers fill an ImageFields, one makeImage encodes it
 * with a patterned payload, and the shorter overloads feed that one. Bytes altered afterwards need
 * resealCrc last, as retagImage does, since the checksum is taken over the image as it then
 * stands.
 */
#include "testimages.h"

#include <cstring>

namespace TestSupport {

FirmwareImage::ImageFields longFields(const QByteArray &product, const QByteArray &label, const QByteArray &stamp)
{
    FirmwareImage::ImageFields fields;
    fields.productName = product;
    fields.longForm = true;
    fields.stamp = stamp;
    fields.label = label;
    return fields;
}

FirmwareImage::ImageFields shortFields(const QByteArray &product, const QByteArray &versionText)
{
    FirmwareImage::ImageFields fields;
    fields.productName = product;
    fields.longForm = false;
    fields.versionText = versionText;
    return fields;
}

QByteArray makeImage(const FirmwareImage::ImageFields &fields, int payloadSize)
{
    return FirmwareImage::encodeImage(fields, patternPayload(payloadSize));
}

QByteArray makeImage(const QByteArray &product, int payloadSize, bool longForm)
{
    return makeImage(longForm ? longFields(product) : shortFields(product), payloadSize);
}

QByteArray longImage(int payloadSize)
{
    return makeImage("RX330A--2018", payloadSize, true);
}

QByteArray shortImage(int payloadSize)
{
    return makeImage("RX330A-2018", payloadSize, false);
}

void resealCrc(QByteArray &image)
{
    const uint32_t crc = FirmwareImage::computeCrc(bytesOf(image), image.size());
    // Least significant byte first: 0x11223344 goes in as 44 33 22 11.
    for (int i = 0; i < 4; ++i)
        image[FirmwareImage::kCrcOffset + i] = char((crc >> (8 * i)) & 0xFF);
}

QByteArray retagImage(QByteArray image, const char tag[4])
{
    // The parameter is a copy, so the caller's image keeps its own tag.
    std::memcpy(image.data() + FirmwareImage::kTagOffset, tag, 4);
    resealCrc(image);
    return image;
}

} // namespace TestSupport
