#include "device/hidapitransport.h"

#include "device/precisesleep.h"

int HidApiTransport::writeReport(const unsigned char *report, int length)
{
    if (!*handle || lost)
        return -1;
    const int written = hid_write(*handle, report, size_t(length));
    if (written < 0) {
        lost = true;
        return -1;
    }
    return written;
}

int HidApiTransport::readReport(unsigned char *packet, int length, int /*timeoutMs*/)
{
    // Nothing waits on a link that is not open (or lost), and hidapi's
    // backends must never get a null handle; the request that follows fails
    // on its write.
    if (!*handle || lost)
        return 0;
    const int result = hid_read(*handle, packet, size_t(length));
    if (result < 0) {
        lost = true;
        return -1;
    }
    return result;
}

void HidApiTransport::sleepMs(unsigned long durationMs)
{
    PreciseSleep::sleepMs(durationMs);
}
