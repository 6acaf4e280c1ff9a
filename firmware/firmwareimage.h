#pragma once
#include "engine/imageheader.h"

#include <QByteArray>
#include <QString>

// The engine's image writer (ImageHeader::encode) for Qt code: the payload
// and the image as byte arrays.
namespace FirmwareImage {

QByteArray encodeImage(const ImageHeader::Fields &fields, const QByteArray &payload, QString *error = nullptr);

} // namespace FirmwareImage
