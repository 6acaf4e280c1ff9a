// Fuzz target: arbitrary bytes as a firmware image file, through the header
// helpers, the catalogue's file reader and the device link's image record.
//
// Input: byte 0 holds flags, the rest is the image file.
//   bit 0: seal the file with a correct CRC (so the fuzzer gets past the check)
//   bit 1: write the "0.4" tag (so the header is decoded)
//   bit 2: set byte 55 (long form) / bit 3: clear it (short form)
#include "device/usbhid.h"
#include "firmware/firmwareentry.h"
#include "firmware/firmwareimage.h"
#include "reference.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <vector>

namespace {

using namespace ImageHeader;

// The file is rewritten for every input: on a memory file system where there
// is one (on ext4 a truncate-and-rewrite forces a flush at every close).
QString scratchTemplate()
{
    const QString shared = QStringLiteral("/dev/shm");
    // The null string stands for "no shared memory folder" and sends Scratch to QTemporaryDir's
    // default place. QTemporaryDir replaces the six X's with random characters, so runs side by
    // side do not write over each other's file.
    return QDir(shared).exists() ? shared + QStringLiteral("/rxfuzz-XXXXXX") : QString();
}

// One folder, file path and device link shared by all inputs. dir must stay declared before path,
// as members are initialised in that order and path is built from dir. The link keeps its image
// record from one input to the next, which checkImageRecord takes into account.
struct Scratch
{
    QTemporaryDir dir;
    QString path;
    UsbHid link;
    Scratch()
        : dir(scratchTemplate().isEmpty() ? QTemporaryDir() : QTemporaryDir(scratchTemplate()))
        , path(dir.filePath(QStringLiteral("fuzz.dfu")))
    {
    }
};

Scratch &scratch()
{
    static Scratch instance; // its folder is removed when the run ends
    return instance;
}

// Works the check out separately from crcMatches: the first four bytes hold the CRC,
// little-endian, over the whole 32-bit words that follow. A size of 10 gives 10 / 4 - 1 = 1 word,
// so bytes 8 and 9 are not covered. The caller must pass at least 4 bytes, as the stored value is
// read even when no word follows.
bool referenceCrcMatches(const unsigned char *image, size_t size)
{
    const long words = long(size / 4) - 1;
    return TestSupport::bitwiseWordCrc(image + 4, words < 0 ? 0 : words) == Reference::le32(image);
}

void checkHeaderHelpers(const unsigned char *image, size_t size)
{
    const bool accepted = isAcceptedSize(qint64(size));
    FUZZ_REQUIRE(accepted == (size >= size_t(kHeaderSize) + 1 && size <= size_t(kHeaderSize) + kMaxPayloadSize),
                 "size %zu", size);
    if (size >= 8) {
        FUZZ_REQUIRE(crcMatches(image, qint64(size)) == referenceCrcMatches(image, size), "size %zu", size);
        FUZZ_REQUIRE(hasVersionTag(image) == (std::memcmp(image + 4, "0.4", 4) == 0), "tag");
    }
    if (size < size_t(kHeaderSize))
        return;
    const Values header = decode(image);
    FUZZ_REQUIRE(header.longForm == (image[kFormSelectorOffset] != 0), "form selector");
    FUZZ_REQUIRE(header.productName.size() <= 32 && header.productName.find('\0') == std::string::npos, "product name");
    FUZZ_REQUIRE(header.versionText.size() <= 31 && header.versionText.find('\0') == std::string::npos, "version text");
    FUZZ_REQUIRE(header.versionLabel.size() <= 31 && header.versionLabel.find('\0') == std::string::npos, "label");
    FUZZ_REQUIRE(header.hasLabel == (image[kLongLabelOffset] != 0), "label selector");
    if (!header.hasLabel)
        FUZZ_REQUIRE(header.versionLabel == header.versionText, "label falls back to the version text");
    char digits[9] = {};
    if (header.longForm) {
        std::memcpy(digits, image + kLongStampOffset, 8);
        FUZZ_REQUIRE(header.rangeStart == Reference::bcdFromDigits(digits), "long range start");
        std::memcpy(digits, image + kLongTimeOffset, 8);
        FUZZ_REQUIRE(header.rangeEnd == Reference::bcdFromDigits(digits), "long range end");
    } else {
        std::memcpy(digits, image + kShortRangeStartOffset, 8);
        FUZZ_REQUIRE(header.rangeStart == Reference::bcdFromDigits(digits), "short range start");
        std::memcpy(digits, image + kShortRangeEndOffset, 8);
        FUZZ_REQUIRE(header.rangeEnd == Reference::bcdFromDigits(digits), "short range end");
    }
}

void checkCatalogueReader(const unsigned char *image, size_t size)
{
    Scratch &s = scratch();
    QFile file(s.path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(reinterpret_cast<const char *>(image), qint64(size));
    // The close writes out what QFile still buffers; without it the reader, which goes by the
    // path, could find a short file.
    file.close();

    FirmwareEntry entry;
    const int result = readFirmwareEntry(s.path, entry);
    // The size test has to come first, as it keeps referenceCrcMatches from reading the CRC of a
    // file shorter than four bytes. The "0.4" tag is no condition: an untagged file is read too,
    // but with null texts.
    const bool shouldRead = isAcceptedSize(qint64(size)) && referenceCrcMatches(image, size);
    FUZZ_REQUIRE(result == (shouldRead ? 1 : -1), "result %d for size %zu", result, size);
    if (result == 1) {
        FUZZ_REQUIRE(entry.bytes && entry.size == int32_t(size), "entry holds the file");
        FUZZ_REQUIRE(std::memcmp(entry.bytes, image, size) == 0, "entry bytes equal the file");
        const bool tagged = std::memcmp(image + 4, "0.4", 4) == 0;
        // isNull and not isEmpty: a tagged image whose name field is blank must give an empty text
        // that is not null.
        FUZZ_REQUIRE(entry.productName.isNull() == !tagged, "product name null exactly when untagged");
        FUZZ_REQUIRE(entry.displayText.isNull() == !tagged, "display text null exactly when untagged");
    } else {
        FUZZ_REQUIRE(!entry.bytes && entry.size == 0, "a refused file leaves the entry empty");
    }
    // Runs for a refused file too, so the release has to cope with an entry that holds no bytes.
    releaseFirmwareEntries(&entry, 1);
}

void checkImageRecord(const unsigned char *image, size_t size)
{
    UsbHid &link = scratch().link;
    const uint32_t lengthBefore = link.imageLength;
    const QString nameBefore = link.imageProductName;
    const uint16_t versionBefore = link.imageVersion;

    const int result = link.loadImageRecord(image, int32_t(size));
    const bool supported = isAcceptedSize(qint64(size)) && std::memcmp(image + 4, "0.4", 4) == 0;
    FUZZ_REQUIRE(result == (supported ? 0 : -3), "result %d for size %zu", result, size);
    if (result == 0) {
        const uint32_t payload = uint32_t(size) - kHeaderSize;
        FUZZ_REQUIRE(link.imageLength == payload, "length");
        FUZZ_REQUIRE(link.blockSize == 1024 && link.packetsPerBlock == 19, "geometry");
        FUZZ_REQUIRE(link.blockCount == (payload + 1023) / 1024, "block count %u", link.blockCount);
        FUZZ_REQUIRE(link.packetCount == uint16_t(link.blockCount * 19), "packet count");
        FUZZ_REQUIRE(std::memcmp(link.imageData, image + kHeaderSize, payload) == 0, "payload copied whole");
        FUZZ_REQUIRE(strnlen(link.imageVersionText, UsbHid::kVersionTextSize) < size_t(UsbHid::kVersionTextSize),
                     "version text terminated");
        const Values header = decode(image);
        FUZZ_REQUIRE(link.imageRangeStart == header.rangeStart && link.imageRangeEnd == header.rangeEnd,
                     "range values agree with the catalogue's decoding");
        FUZZ_REQUIRE(link.imageVersion == header.version, "version agrees");
    } else {
        FUZZ_REQUIRE(link.imageLength == lengthBefore && link.imageProductName == nameBefore
                         && link.imageVersion == versionBefore,
                     "a refused image leaves the record as it was");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // An input of one byte leaves an empty image, which the checks below must see refused.
    const uint8_t flags = data[0];
    // An exactly sized heap copy: any read past the file's end is an ASan report.
    std::vector<unsigned char> image(data + 1, data + size);
    const size_t imageSize = image.size();
    if ((flags & 2) && imageSize >= 8)
        std::memcpy(image.data() + 4, "0.4", 4);
    if (imageSize > size_t(kFormSelectorOffset)) {
        // With both flags set the clearing comes last and wins, giving the short form.
        if (flags & 4)
            image[kFormSelectorOffset] = '4';
        if (flags & 8)
            image[kFormSelectorOffset] = 0;
    }
    // Sealing must stay the last change, since the CRC covers everything from byte 4 on, the tag
    // and the form selector included.
    if ((flags & 1) && imageSize >= 8)
        Reference::putLe32(image.data(), TestSupport::bitwiseWordCrc(image.data() + 4, long(imageSize / 4) - 1));

    checkHeaderHelpers(image.data(), imageSize);
    checkCatalogueReader(image.data(), imageSize);
    checkImageRecord(image.data(), imageSize);
    return 0;
}
