#include "engine/imagecatalogue.h"

#include "engine/imageheader.h"

#include <algorithm>

ImageRules::FileVerdict ImageCatalogue::add(const std::string &fileName, const unsigned char *bytes, int64_t size)
{
    const ImageRules::FileVerdict verdict = ImageRules::examineImage(bytes, size, size);
    if (!ImageRules::catalogueKeeps(verdict))
        return verdict;
    const auto place = std::find_if(list.begin(), list.end(), [&](const Entry &entry) {
        return ordersBefore(size, fileName, int64_t(entry.bytes.size()), entry.fileName);
    });
    if (place == list.end() && list.size() >= size_t(kCapacity))
        return verdict; // comes after every entry of a full catalogue
    Entry entry;
    entry.fileName = fileName;
    entry.bytes.assign(bytes, bytes + size);
    entry.tagged = verdict == ImageRules::FileVerdict::Ok;
    if (entry.tagged) {
        const ImageHeader::Values header = ImageHeader::decode(bytes);
        entry.productName = header.productName;
        entry.displayText = ImageHeader::entryDisplayText(header);
    }
    list.insert(place, std::move(entry));
    if (list.size() > size_t(kCapacity))
        list.pop_back();
    return verdict;
}
