#pragma once
#include "engine/imagerules.h"

#include <cstdint>
#include <string>
#include <vector>

// The catalogue's rules in plain C++, for any front-end: its order (largest
// first, equal sizes by file name), its check (ImageRules::examineImage) and
// its look-up (the first entry whose product name equals the unit's, which
// ImageChoice::choose makes the choice of an image).
// ImageCatalogue holds images in memory, as the web page does; the desktop's
// readers (firmwareentry.h) apply the same two templates to its files.
class ImageCatalogue
{
public:
    static constexpr int kCapacity = 100;
    struct Entry {
        std::string fileName;
        std::vector<unsigned char> bytes;
        bool tagged = false;     // header tagged "0.4"; untagged entries carry empty names
        std::string productName; // the header's product name
        std::string displayText; // ImageHeader::entryDisplayText
    };

    // The catalogue's order: true when (sizeA, nameA) comes before (sizeB, nameB).
    template <typename Name>
    static bool ordersBefore(int64_t sizeA, const Name &nameA, int64_t sizeB, const Name &nameB)
    {
        if (sizeA != sizeB)
            return sizeA > sizeB;
        return nameA < nameB;
    }

    // The first of `count` entries whose `productName` equals `name` (plain
    // equality: letter case and spacing count), or null.
    template <typename EntryType, typename Name>
    static const EntryType *findByProductName(const EntryType *entries, int count, const Name &name)
    {
        if (!entries)
            return nullptr;
        for (int i = 0; i < count; ++i)
            if (entries[i].productName == name)
                return &entries[i];
        return nullptr;
    }

    // Checks one image file and, when the catalogue keeps it (Ok or
    // UnsupportedTag), puts it at its place in the order; a full catalogue
    // keeps the kCapacity entries that come first. Returns the verdict.
    ImageRules::FileVerdict add(const std::string &fileName, const unsigned char *bytes, int64_t size);

    const std::vector<Entry> &entries() const { return list; }

private:
    std::vector<Entry> list;
};

// The image of an entry, for ImageChoice::choose.
inline const unsigned char *imageBytes(const ImageCatalogue::Entry &entry)
{
    return entry.bytes.data();
}
