#include "usbhid.h"

#include "keepawake.h"

void UsbHid::hidLoadSlot(QString info)
{
    const auto report = [this](const char *text, int value) {
        emit hidLoadEndSignal(QString::fromLatin1(text), value);
    };
    // The system stays up until the final report is out (both programs
    // transfer here, each transfer on its own thread).
    const KeepAwake awake;
    // Any other command text sends the image without the "start" report.
    runTransfer(report, info == QLatin1String(TransferReport::kStart));
}
