#pragma once
#include "firmware/firmwareentry.h"
#include "engine/imagechoice.h"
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

    // The engine's choice (ImageChoice::choose) among the built-in images.
    ImageChoice::Choice<FirmwareEntry> choose(const QString &productName, uint32_t fwDate, uint32_t fwTime) const
    {
        return ImageChoice::choose(entries.get(), count, productName, fwDate, fwTime);
    }
    // The file name of a chosen entry.
    QString fileNameOf(const FirmwareEntry *entry) const { return fileNames.at(int(entry - entries.get())); }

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
