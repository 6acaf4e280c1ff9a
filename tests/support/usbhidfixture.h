#pragma once
// The device link in a test against the emulated bus (programs that link rxsim).
#include "device/usbhid.h"
#include "simbus.h"
#include "testimages.h"

#include <QByteArray>
#include <QtTest>

namespace TestSupport {

constexpr uint16_t kMakerId = 0x0250;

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

} // namespace TestSupport
