#pragma once
#include "engine/hidtransport.h"

class UsbHid;

// The engine's transport on the desktop: hidapi on the link's handle (opened
// non-blocking, so a read with timeout 0 returns at once) and a sleep that
// lasts what it says on every platform (precisesleep.h).
// A failed write or read closes the link, as it always has: the handle is
// gone before the failure is reported.
class HidApiTransport : public HidTransport
{
public:
    explicit HidApiTransport(UsbHid &usbHid) : link(usbHid) {}

    int writeReport(const unsigned char *report, int length) override;
    // Reads without waiting whatever the timeout: the engine's polling does the waiting.
    int readReport(unsigned char *packet, int length, int timeoutMs) override;
    void sleepMs(unsigned long durationMs) override;

private:
    UsbHid &link;
};
