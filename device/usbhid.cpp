#include "usbhid.h"

void UsbHid::hidLoadSlot(QString info)
{
    const auto report = [this](const char *text, int value) {
        emit hidLoadEndSignal(QString::fromLatin1(text), value);
    };
    // Any other command text sends the image without the "start" report.
    runTransfer(report, info == QLatin1String(TransferReport::kStart));
}
