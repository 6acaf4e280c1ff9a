#pragma once
#include "engine/imagecatalogue.h"
#include "engine/imageheader.h"

#include <cstdint>

// The one image choice of every front-end (the window, rx330ctl, the page):
// for a unit's product name and firmware date and time, the first catalogue
// entry whose product name equals the unit's exactly, how the entry's stamp
// stands to the unit's firmware, and the entry's display text.
namespace ImageChoice {

enum class Verdict {
    NoImage,  // no entry of the unit's product
    Newer,    // the image's stamp is later than the unit's firmware
    Same,     // equal stamps, but the unit reports no firmware date or time
    Older,    // the image's stamp is earlier: not offered unless asked for
    UpToDate, // equal stamps on a unit that reports its firmware: nothing to send
};

// The verdict of an image of the unit's product: its stamp (range start and
// end, BCD) against the unit's firmware date and time, as one unsigned 64-bit
// value each. A unit that reports no firmware date is never up to date.
Verdict verdictFor(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd);

// How the image's stamp compares, as rx330ctl's JSON and the page write it:
// "newer", "same" (Same and UpToDate) or "older"; empty for NoImage.
const char *ageText(Verdict verdict);

// Whether the image is offered for the unit: there is one and it is not older.
inline bool offered(Verdict verdict)
{
    return verdict != Verdict::NoImage && verdict != Verdict::Older;
}

template <typename Entry>
struct Choice {
    const Entry *entry = nullptr; // null with NoImage
    Verdict verdict = Verdict::NoImage;
    decltype(Entry::displayText) displayText {}; // the entry's, empty with NoImage
    ImageHeader::Values header;                  // the entry's header, read once here
};

// The choice among the first `count` entries. An entry type gives its
// product name and display text as members and its image's bytes (the whole
// header at least) through imageBytes(entry), so that the window's and
// rx330ctl's FirmwareEntry and the page's ImageCatalogue::Entry are chosen
// by this one function. Names are compared exactly: an untagged entry, whose
// name is empty, is chosen only for a unit that reports no name either, and
// the engine then refuses to load it (UnitEngine::loadImageRecord).
template <typename Entry, typename Name>
Choice<Entry> choose(const Entry *entries, int count, const Name &unitProduct, uint32_t unitDate, uint32_t unitTime)
{
    Choice<Entry> choice;
    const Entry *entry = ImageCatalogue::findByProductName(entries, count, unitProduct);
    if (!entry)
        return choice;
    const unsigned char *bytes = imageBytes(*entry);
    if (bytes)
        choice.header = ImageHeader::decode(bytes);
    choice.entry = entry;
    choice.verdict = verdictFor(unitDate, unitTime, choice.header.rangeStart, choice.header.rangeEnd);
    choice.displayText = entry->displayText;
    return choice;
}

} // namespace ImageChoice
