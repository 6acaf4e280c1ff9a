#pragma once
#include "engine/hidtransport.h"

// The engine's link over WebHID. The page's script (HidLink in page.js)
// owns the device: it queues input reports as they arrive and answers the
// three calls; writes and waits suspend the engine through ASYNCIFY while
// the browser works, so the engine's exchanges stay the synchronous ones
// the desktop runs.
class WebHidTransport : public HidTransport
{
public:
    int writeReport(const unsigned char *report, int length) override;
    int readReport(unsigned char *packet, int length, int timeoutMs) override;
    void sleepMs(unsigned long durationMs) override;
};
