#include "catalogue.h"

#include "engine/unitnames.h"

namespace Ctl {

Catalogue::Catalogue()
{
    count = loadFirmwareCatalog(QString::fromLatin1(UnitNames::kBuiltInImageFolder), entries.get(),
                                kFirmwareCapacity, &fileNames);
}

int Catalogue::find(const QString &productName) const
{
    const FirmwareEntry *entry = findFirmwareEntry(entries.get(), count, productName);
    return entry ? int(entry - entries.get()) : -1;
}

} // namespace Ctl
