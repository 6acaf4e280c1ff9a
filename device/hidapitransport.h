#pragma once
#include "engine/hidtransport.h"

#include <hidapi.h>

// The engine's transport on the desktop: hidapi on the link's handle (opened
// non-blocking, so a read with timeout 0 returns at once) and a sleep that
// lasts what it says on every platform (precisesleep.h).
// A failed write or read loses the link: from then on the transport writes
// and reads nothing, as on a closed handle, and the link's owner closes the
// handle once the engine's call has returned (takeLoss), before it passes
// the failure on.
class HidApiTransport : public HidTransport
{
public:
    // `linkHandle`: where the link keeps its handle (null while closed).
    explicit HidApiTransport(hid_device *const *linkHandle) : handle(linkHandle) {}

    int writeReport(const unsigned char *report, int length) override;
    // Reads without waiting whatever the timeout: the engine's polling does the waiting.
    int readReport(unsigned char *packet, int length, int timeoutMs) override;
    void sleepMs(unsigned long durationMs) override;

    // True once when a write or read failed since the last call (or since
    // the handle was opened, which calls it to start afresh).
    bool takeLoss()
    {
        const bool was = lost;
        lost = false;
        return was;
    }

private:
    hid_device *const *handle;
    bool lost = false;
};
