#include "testimages.h"

#include <cstring>

namespace TestSupport {

ImageHeader::Fields longFields(const QByteArray &product, const QByteArray &label, const QByteArray &stamp)
{
    ImageHeader::Fields fields;
    fields.productName = product.toStdString();
    fields.longForm = true;
    fields.stamp = stamp.toStdString();
    fields.label = label.toStdString();
    return fields;
}

ImageHeader::Fields shortFields(const QByteArray &product, const QByteArray &versionText)
{
    ImageHeader::Fields fields;
    fields.productName = product.toStdString();
    fields.longForm = false;
    fields.versionText = versionText.toStdString();
    return fields;
}

QByteArray makeImage(const ImageHeader::Fields &fields, int payloadSize)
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
    const uint32_t crc = ImageHeader::computeCrc(bytesOf(image), image.size());
    for (int i = 0; i < 4; ++i)
        image[ImageHeader::kCrcOffset + i] = char((crc >> (8 * i)) & 0xFF);
}

QByteArray retagImage(QByteArray image, const char tag[4])
{
    std::memcpy(image.data() + ImageHeader::kTagOffset, tag, 4);
    resealCrc(image);
    return image;
}

} // namespace TestSupport
