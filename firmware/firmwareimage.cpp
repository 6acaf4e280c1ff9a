#include "firmware/firmwareimage.h"

namespace FirmwareImage {

QByteArray encodeImage(const ImageHeader::Fields &fields, const QByteArray &payload, QString *error)
{
    std::string fault;
    const std::vector<unsigned char> image = ImageHeader::encode(
        fields, reinterpret_cast<const unsigned char *>(payload.constData()), size_t(payload.size()), &fault);
    if (error)
        *error = QString::fromStdString(fault);
    return QByteArray(reinterpret_cast<const char *>(image.data()), int(image.size()));
}

} // namespace FirmwareImage
