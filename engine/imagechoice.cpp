#include "engine/imagechoice.h"

#include "engine/imagerules.h"

namespace ImageChoice {

Verdict verdictFor(uint32_t unitDate, uint32_t unitTime, uint32_t imageRangeStart, uint32_t imageRangeEnd)
{
    switch (ImageRules::compareWithUnit(unitDate, unitTime, imageRangeStart, imageRangeEnd)) {
    case ImageRules::ImageAge::Newer:
        return Verdict::Newer;
    case ImageRules::ImageAge::Older:
        return Verdict::Older;
    case ImageRules::ImageAge::Same:
        break;
    }
    const bool stamped = unitDate != 0 || unitTime != 0;
    return stamped ? Verdict::UpToDate : Verdict::Same;
}

const char *ageText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Newer:
        return "newer";
    case Verdict::Same:
    case Verdict::UpToDate:
        return "same";
    case Verdict::Older:
        return "older";
    case Verdict::NoImage:
        break;
    }
    return "";
}

} // namespace ImageChoice
