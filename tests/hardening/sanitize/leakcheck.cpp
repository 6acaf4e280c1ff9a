// Proof for the asan build that the LeakSanitizer suppressions (lsan.supp)
// cover only what Qt and the system libraries keep: this program starts a GUI
// application on its platform plug-in, reads the built-in catalogue and
// drops its buffers on purpose. The test passes only when LeakSanitizer
// reports those buffers, allocated by the catalogue reader.
#include <QGuiApplication>

#include "firmware/firmwareentry.h"

int main(int argc, char *argv[])
{
    QGuiApplication application(argc, argv);
    auto *entries = new FirmwareEntry[kFirmwareCapacity];
    const int count = loadFirmwareCatalog(QStringLiteral(RX_FIRMWARE_DIR), entries, kFirmwareCapacity);
    entries = nullptr; // the leak: neither the array nor the image buffers are released
    return count > 0 ? 0 : 1;
}
