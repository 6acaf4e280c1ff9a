#pragma once
// Images and emulated units shared by the device link's tests.
#include "device/usbhid.h"
#include "firmware/firmwareimage.h"
#include "simbus.h"

#include <QByteArray>
#include <QString>
#include <QtTest>

namespace DeviceTest {

constexpr uint16_t kMakerId = 0x0250;

// A payload whose bytes differ from block to block and packet to packet.
inline QByteArray patternPayload(int size)
{
    QByteArray payload(size, '\0');
    for (int i = 0; i < size; ++i)
        payload[i] = char((i * 7 + i / 1024 * 13 + 1) & 0xFF);
    return payload;
}

// Long form: "RX330A--2018", stamp 202207121354, label V109.
inline QByteArray longImage(int payloadSize)
{
    FirmwareImage::ImageFields fields;
    fields.productName = "RX330A--2018";
    fields.longForm = true;
    fields.stamp = "202207121354";
    fields.label = "V109";
    return FirmwareImage::encodeImage(fields, patternPayload(payloadSize));
}

// Short form: "RX330A-2018", version 0109, no ranges.
inline QByteArray shortImage(int payloadSize)
{
    FirmwareImage::ImageFields fields;
    fields.productName = "RX330A-2018";
    fields.longForm = false;
    fields.versionText = "0109";
    return FirmwareImage::encodeImage(fields, patternPayload(payloadSize));
}

inline const unsigned char *bytesOf(const QByteArray &image)
{
    return reinterpret_cast<const unsigned char *>(image.constData());
}

// Loads `image` into `hid` and opens the unit by its path.
inline void loadAndOpen(UsbHid &hid, const QByteArray &image, const char *path = "sim:unit-1")
{
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), 0);
    QCOMPARE(hid.hidOpenPath(path), 0);
}

inline bool imageStorageEmpty(const UsbHid &hid)
{
    for (int i = 0; i < UsbHid::kImageCapacity; ++i)
        if (hid.imageData[i] != 0)
            return false;
    return hid.imageLength == 0 && hid.blockCount == 0 && hid.packetCount == 0
        && hid.blockSize == 0 && hid.packetsPerBlock == 0;
}

} // namespace DeviceTest
