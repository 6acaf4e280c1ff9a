#include "webhidtransport.h"

#include <emscripten.h>

// Resolves with the bytes written, or -1 once the device is gone or the
// browser refused the report.
EM_ASYNC_JS(int, webHidWrite, (const unsigned char *report, int length), {
    return await Module.rxLink.write(HEAPU8.slice(report, report + length));
});

// Takes the oldest queued input report at once: the bytes copied, 0 when
// none is waiting, -1 once the device is gone. No suspension, so the
// desktop's polling costs nothing extra here.
EM_JS(int, webHidTakeReport, (unsigned char *packet, int length), {
    return Module.rxLink.take(HEAPU8.subarray(packet, packet + length));
});

// Waits up to timeoutMs for an input report, then takes it as above.
EM_ASYNC_JS(int, webHidAwaitReport, (int timeoutMs), {
    return await Module.rxLink.waitForReport(timeoutMs);
});

EM_ASYNC_JS(void, webHidSleep, (double durationMs), {
    await Module.rxLink.sleep(durationMs);
});

int WebHidTransport::writeReport(const unsigned char *report, int length)
{
    return webHidWrite(report, length);
}

int WebHidTransport::readReport(unsigned char *packet, int length, int timeoutMs)
{
    const int taken = webHidTakeReport(packet, length);
    if (taken != 0 || timeoutMs <= 0)
        return taken;
    const int waited = webHidAwaitReport(timeoutMs);
    if (waited <= 0)
        return waited;
    return webHidTakeReport(packet, length);
}

void WebHidTransport::sleepMs(unsigned long durationMs)
{
    webHidSleep(double(durationMs));
}
