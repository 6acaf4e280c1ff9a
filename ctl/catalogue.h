#pragma once
#include "firmware/firmwareentry.h"
#include "engine/imageheader.h"
#include "firmware/imagecheck.h"

#include <QString>
#include <QStringList>

#include <memory>

namespace Ctl {

// The built-in images, loaded from the resource folder the window uses.
struct Catalogue
{
    Catalogue();
    ~Catalogue() { releaseFirmwareEntries(entries.get(), count); }
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    // The window's rule: the first entry whose product name equals the unit's.
    int find(const QString &productName) const;

    std::unique_ptr<FirmwareEntry[]> entries {new FirmwareEntry[kFirmwareCapacity]};
    int count = 0;
    QStringList fileNames;
};

// An image file given by the user, read by the catalogue's reader.
struct UserImage
{
    ~UserImage() { releaseFirmwareEntries(&entry, 1); }
    QString path;
    FirmwareEntry entry;
    ImageRules::FileVerdict verdict = ImageRules::FileVerdict::CannotOpen;
};

inline ImageHeader::Values headerOf(const FirmwareEntry &entry)
{
    return ImageHeader::decode(entry.bytes);
}

} // namespace Ctl
