#include "catalogue.h"

#include "engine/unitnames.h"

namespace Ctl {

Catalogue::Catalogue()
{
    count = loadFirmwareCatalog(QString::fromLatin1(UnitNames::kBuiltInImageFolder), entries.get(),
                                kFirmwareCapacity, &fileNames);
}

} // namespace Ctl
