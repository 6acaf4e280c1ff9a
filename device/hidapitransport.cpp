#include "device/hidapitransport.h"

#include "device/precisesleep.h"
#include "device/usbhid.h"

int HidApiTransport::writeReport(const unsigned char *report, int length)
{
    const int written = link.hidHandle ? hid_write(link.hidHandle, report, size_t(length)) : -1;
    if (written < 0) {
        link.hidClose();
        return -1;
    }
    return written;
}

int HidApiTransport::readReport(unsigned char *packet, int length, int /*timeoutMs*/)
{
    // Nothing waits on a link that is not open, and hidapi's backends must
    // never get a null handle; the request that follows fails on its write.
    if (!link.hidHandle)
        return 0;
    const int result = hid_read(link.hidHandle, packet, size_t(length));
    if (result < 0) {
        link.hidClose();
        return -1;
    }
    return result;
}

void HidApiTransport::sleepMs(unsigned long durationMs)
{
    PreciseSleep::sleepMs(durationMs);
}
