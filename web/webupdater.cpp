// The web updater's WebAssembly side: the built-in catalogue, the protocol
// engine over WebHID and the texts, exported to the page's script as plain C
// functions that answer in JSON. The page draws, fetches and waits; every
// rule (which images are the built-in ones, which image, whether it may go,
// how the transfer runs and what it reports) is the engine's and the
// catalogue's, as on the desktop.

#include "builtinimages.h"
#include "webhidtransport.h"

#include "engine/linkresult.h"
#include "device/udevrule.h"
#include "engine/littleendian.h"
#include "engine/unitengine.h"
#include "engine/unitnames.h"
#include "engine/imagecatalogue.h"
#include "engine/imagechoice.h"
#include "engine/imageheader.h"
#include "engine/imagerules.h"
#include "ui/texts.h"

#include <emscripten.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {

WebHidTransport transport;
std::unique_ptr<UnitEngine> engine;
ImageCatalogue catalogue;
std::string unitProduct; // the product name of the unit last identified
std::string answer;      // the last JSON answer, valid until the next call

void appendJsonString(std::string &out, const std::string &text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += char(c);
            }
        }
    }
    out += '"';
}

// Appends "key":"value" (with a comma before it unless first).
void field(std::string &out, const char *key, const std::string &value)
{
    if (out.back() != '{')
        out += ',';
    appendJsonString(out, key);
    out += ':';
    appendJsonString(out, value);
}

void field(std::string &out, const char *key, long long value)
{
    if (out.back() != '{')
        out += ',';
    appendJsonString(out, key);
    out += ':';
    out += std::to_string(value);
}

void field(std::string &out, const char *key, bool value)
{
    if (out.back() != '{')
        out += ',';
    appendJsonString(out, key);
    out += value ? ":true" : ":false";
}

// The catalogue's entries as a JSON array, in catalogue order.
std::string entriesJson()
{
    std::string list = "[";
    for (const ImageCatalogue::Entry &entry : catalogue.entries()) {
        std::string item = "{";
        field(item, "file", entry.fileName);
        field(item, "product", entry.productName);
        field(item, "displayText", entry.displayText);
        field(item, "tagged", entry.tagged);
        list += (list.size() > 1 ? "," : "") + item + "}";
    }
    return list + "]";
}

// Why `bytes` are not the images file this build wrote, or empty when they
// are; each image that matches goes into `into`, checked as the catalogue
// checks any image. `refused` gets the image that fails that check.
std::string examineImagesFile(const unsigned char *bytes, int64_t size, ImageCatalogue &into, std::string &refused)
{
    int64_t expected = 0;
    for (int i = 0; i < kBuiltInImageCount; ++i)
        expected += kBuiltInImages[i].size;
    const std::string name = kImagesFileName;
    if (size != expected)
        return name + ": " + std::to_string(size) + " bytes, this build's has " + std::to_string(expected);
    int64_t at = 0;
    for (int i = 0; i < kBuiltInImageCount; ++i) {
        const BuiltInImage &image = kBuiltInImages[i];
        const unsigned char *start = bytes + at;
        at += image.size;
        if (image.size < ImageHeader::kCrcOffset + 4
            || LittleEndian::getLe32(start + ImageHeader::kCrcOffset) != image.crc)
            return name + ": " + image.fileName + " is not this build's image";
        const ImageRules::FileVerdict verdict = into.add(image.fileName, start, image.size);
        if (!ImageRules::catalogueKeeps(verdict)) {
            refused = "{";
            field(refused, "file", std::string(image.fileName));
            field(refused, "verdict", ImageRules::verdictText(verdict));
            refused += "}";
            return name + ": " + image.fileName + ": " + ImageRules::verdictText(verdict);
        }
    }
    return std::string();
}

// The engine's choice for the unit identified last.
ImageChoice::Choice<ImageCatalogue::Entry> unitChoice()
{
    return ImageChoice::choose(catalogue.entries().data(), int(catalogue.entries().size()), unitProduct,
                               engine->fwDate, engine->fwTime);
}

// For the unit identified last: {"entry","displayText","suitable"}, the
// catalogue entry the window would choose (-1 for none) and whether it may
// go (same product, not older), without its "}" so that callers may add to it.
std::string choiceJson()
{
    const auto choice = unitChoice();
    std::string out = "{";
    field(out, "entry", (long long)(choice.entry ? choice.entry - catalogue.entries().data() : -1));
    field(out, "displayText", choice.displayText);
    field(out, "suitable", ImageChoice::offered(choice.verdict));
    return out;
}

// 1 while the page follows an attached unit.
EM_JS(int, webHidLinkOpen, (), {
    return Module.rxLink.isOpen() ? 1 : 0;
});

// Hands one transfer report to the page.
EM_JS(void, webReport, (const char *text, int value), {
    Module.rxLink.report(UTF8ToString(text), value);
});

// The identification's answer: the choice, then "result", "product",
// "stamp" and "owed" (the product information did not come yet: look again
// with rx_look_again).
std::string identificationJson(int result)
{
    std::string out = choiceJson();
    field(out, "result", (long long)result);
    field(out, "product", unitProduct);
    field(out, "stamp", ImageRules::unitStampText(engine->fwDate, engine->fwTime));
    field(out, "owed", engine->productInfoOwed());
    return out + "}";
}

} // namespace

extern "C" {

// Starts the engine with an empty catalogue (rx_load_images fills it) and
// answers {"images":[],"refused":[],"imagesFile"}: the catalogue, and the
// name of the images file beside the page. Also "reports" (the texts
// "start", "loading", "ok"), "results" (rx_update's codes noImageForUnit,
// imageNotSupported, imageRefused) by name, "link" (maxWaitingReports: the
// most input reports the engine discards before one request; lookAgainMs:
// the pause before each rx_look_again) and "unit" (vendorId, productId: the
// USB ids of a unit in update mode).
EMSCRIPTEN_KEEPALIVE const char *rx_init()
{
    engine = std::make_unique<UnitEngine>(transport);
    catalogue = ImageCatalogue();
    answer = "{\"images\":" + entriesJson() + ",\"refused\":[]";
    answer += ",\"imagesFile\":";
    appendJsonString(answer, kImagesFileName);
    // The report texts and result codes the page tells apart, so that it
    // spells none of them again.
    std::string reports = "{";
    field(reports, "start", std::string(TransferReport::kStart));
    field(reports, "loading", std::string(TransferReport::kLoading));
    field(reports, "ok", std::string(TransferReport::kOk));
    std::string results = "{";
    field(results, "noImageForUnit", (long long)LinkResult::kNoImageForUnit);
    field(results, "imageNotSupported", (long long)LinkResult::kImageNotSupported);
    field(results, "imageRefused", (long long)LinkResult::kImageRefused);
    // How many waiting reports the engine discards before a request: the
    // page's queue keeps no more.
    std::string link = "{";
    field(link, "maxWaitingReports", (long long)UnitEngine::kMaxDiscardedReports);
    // How far apart the page looks again for a product information still owed.
    field(link, "lookAgainMs", (long long)UnitEngine::kLookAgainIntervalMs);
    // The USB ids a unit in update mode has, for the page's device filter.
    std::string unit = "{";
    field(unit, "vendorId", (long long)UnitNames::kVendorId);
    field(unit, "productId", (long long)UnitNames::kProductId);
    answer += ",\"reports\":" + reports + "},\"results\":" + results + "},\"link\":" + link + "},\"unit\":" + unit
        + "}}";
    return answer.c_str();
}

// Fills the catalogue from the `size` bytes of the images file the page
// fetched, in place of what it held. The file is taken only whole and
// exactly as this build wrote it (its size, each image's size and CRC word in
// its place), and each image is checked as the catalogue checks any; else
// the catalogue stays empty, so that no update goes with a part of the
// images. Answers {"loaded","problem","images","refused"}: whether it was
// taken, why not (the file name first), the catalogue, the image refused.
EMSCRIPTEN_KEEPALIVE const char *rx_load_images(const unsigned char *bytes, int size)
{
    ImageCatalogue loaded;
    std::string refused;
    const std::string problem = bytes == nullptr && size != 0 ? std::string(kImagesFileName) + ": no bytes"
                                                              : examineImagesFile(bytes, size, loaded, refused);
    catalogue = problem.empty() ? std::move(loaded) : ImageCatalogue();
    answer = "{";
    field(answer, "loaded", problem.empty());
    field(answer, "problem", problem);
    answer += ",\"images\":" + entriesJson() + ",\"refused\":[" + refused + "]}";
    return answer.c_str();
}

// Every text of the page in one language (1 English, 0 Chinese), as JSON.
EMSCRIPTEN_KEEPALIVE const char *rx_texts(int isEnglish)
{
    using namespace Texts;
    answer = "{";
    const struct {
        const char *key;
        const TextPair &pair;
    } pairs[] = {
        {"loadButton", kLoadButton}, {"aboutButton", kAboutButton}, {"title", kTitle},
        {"deviceCaption", kDeviceCaption}, {"firmwareCaption", kFirmwareCaption},
        {"notConnected", kNotConnected}, {"notSpecified", kNotSpecified}, {"linkCaption", kLinkCaption},
        {"aboutTitle", kAboutTitle}, {"updating", kUpdating}, {"updated", kUpdated},
        {"updateFailed", kUpdateFailed}, {"warningTitle", kWarningTitle}, {"errorTitle", kErrorTitle},
        {"noDevice", kNoDevice}, {"noFirmware", kNoFirmware}, {"notSupported", kNotSupported},
        {"checkUsb", kCheckUsb}, {"appName", kAppName}, {"company", kCompany},
        {"connectButton", kConnectButton}, {"noWebHid", kNoWebHid}, {"leaveDuringUpdate", kLeaveDuringUpdate},
        {"unitBusy", kUnitBusy}, {"imagesLoading", kImagesLoading}, {"imagesFailed", kImagesFailed},
        {"noWebHidWindows", kNoWebHidWindows}, {"noWebHidMac", kNoWebHidMac},
        {"noWebHidChromeOs", kNoWebHidChromeOs}, {"noWebHidLinux", kNoWebHidLinux},
        {"noWebHidPhone", kNoWebHidPhone}, {"needsHttps", kNeedsHttps}, {"openDenied", kOpenDenied},
        {"openDeniedRuleFile", kOpenDeniedRuleFile}, {"openDeniedReload", kOpenDeniedReload},
        {"shortName", kShortName}, {"guideCaption", kGuideCaption}, {"progressCaption", kProgressCaption},
        {"newVersion", kNewVersion}, {"reloadButton", kReloadButton}, {"description", kDescription},
    };
    for (const auto &text : pairs)
        field(answer, text.key, std::string(choose(text.pair, isEnglish)));
    field(answer, "guide", std::string(isEnglish == 1 ? kEnglishGuide : kChineseGuide));
    field(answer, "makerUrl", std::string(kMakerUrl));
    // The udev rule the package installs, and where it goes, as rx330ctl words them.
    field(answer, "udevRule", std::string(UdevRule::kRuleLine));
    field(answer, "udevRulePath", std::string(UdevRule::kRulesFolder) + UdevRule::kFileName);
    field(answer, "udevReload", std::string(UdevRule::kReload));
    answer += "}";
    return answer.c_str();
}

// Identifies the unit the page has just opened, from the product string its
// USB descriptor gives (WebHID's productName). Answers
// {"result","product","stamp","owed","entry","displayText","suitable"}: the
// product-information result code, the unit's product name and firmware
// stamp as the window shows them, whether its product information is still
// owed, and the catalogue entry the window would choose (-1 for none) with
// whether it may go (same product, not older).
EMSCRIPTEN_KEEPALIVE const char *rx_identify(const char *usbProductString)
{
    unitProduct = UnitEngine::unitProductName(usbProductString ? usbProductString : "");
    // WebHID gives no serial number, so the application information is never asked.
    answer = identificationJson(engine->identify(0));
    return answer.c_str();
}

// A later look for the product information of the unit identified last
// (while rx_identify's "owed"), within the exchange's own polling; answers
// as rx_identify does.
EMSCRIPTEN_KEEPALIVE const char *rx_look_again()
{
    answer = identificationJson(engine->lookAgain());
    return answer.c_str();
}

// The choice for the unit identified last, again (after the images came):
// {"entry","displayText","suitable"} as rx_identify gives them.
EMSCRIPTEN_KEEPALIVE const char *rx_choice()
{
    answer = choiceJson() + "}";
    return answer.c_str();
}

// Sends the unit identified last its image. Reports go to the page as they
// happen ("start", "loading" with the percent after each block, then "ok" or
// one failure text with its code; "hidHandle is NULL" when no unit is open). Returns 0 or the transfer's negative result
// code, or before any traffic LinkResult::kNoImageForUnit,
// kImageNotSupported (the engine cannot load the image) or kImageRefused
// (older than the unit's firmware).
EMSCRIPTEN_KEEPALIVE int rx_update()
{
    const auto choice = unitChoice();
    if (!choice.entry)
        return LinkResult::kNoImageForUnit;
    if (!ImageChoice::offered(choice.verdict))
        return LinkResult::kImageRefused;
    const std::vector<unsigned char> &bytes = choice.entry->bytes;
    if (engine->loadImageRecord(bytes.data(), int32_t(bytes.size())) != LinkResult::kOk)
        return LinkResult::kImageNotSupported;
    return engine->startTransfer(webHidLinkOpen() != 0, [](const char *text, int value) { webReport(text, value); });
}

} // extern "C"
