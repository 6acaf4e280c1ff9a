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
