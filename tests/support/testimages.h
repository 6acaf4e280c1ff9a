#pragma once
// Firmware images made by tests: valid unless a test breaks them (tag "0.4",
// matching CRC), with a payload whose bytes differ from block to block and
// packet to packet, so that a block sent twice or out of place shows.
#include "firmware/firmwareimage.h"

#include <QByteArray>

namespace TestSupport {

// Inline, as the fuzz targets compile the core themselves and link no
// support library.
inline QByteArray patternPayload(int size)
{
    QByteArray payload(size, '\0');
    for (int i = 0; i < size; ++i)
        payload[i] = char((i * 7 + i / 1024 * 13 + 1) & 0xFF);
    return payload;
}

inline const unsigned char *bytesOf(const QByteArray &bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.constData());
}

ImageHeader::Fields longFields(const QByteArray &product, const QByteArray &label = "V109",
                                      const QByteArray &stamp = "202207121354");
ImageHeader::Fields shortFields(const QByteArray &product, const QByteArray &versionText = "0109");

QByteArray makeImage(const ImageHeader::Fields &fields, int payloadSize);
// Long form: stamp 202207121354, label V109; short form: version 0109.
QByteArray makeImage(const QByteArray &product, int payloadSize, bool longForm = true);
// The two forms as the device link's tests use them: "RX330A--2018" long,
// "RX330A-2018" short.
QByteArray longImage(int payloadSize);
QByteArray shortImage(int payloadSize);

// After a test changed an image's bytes: the CRC made right again, so that
// only the change under test is wrong.
void resealCrc(QByteArray &image);
// The image with another version tag, sealed again.
QByteArray retagImage(QByteArray image, const char tag[4]);

} // namespace TestSupport
