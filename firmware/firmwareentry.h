#pragma once
#include "engine/imageheader.h"
#include "engine/imagerules.h"

#include <QString>
#include <QStringList>
#include <cstdint>

// One built-in image in the window's catalogue. The buffer comes from malloc
// and is released by the catalogue's owner with releaseFirmwareEntries.
struct FirmwareEntry {
    unsigned char *bytes = nullptr;
    int32_t size = 0;
    QString displayText; // product name, two spaces, version label; null until parsed
    QString productName; // null until a header tagged "0.4" has been parsed
};

constexpr int kFirmwareCapacity = 100;

// The image of an entry, for ImageChoice::choose: null while the entry holds
// no whole header.
inline const unsigned char *imageBytes(const FirmwareEntry &entry)
{
    return entry.size >= ImageHeader::kHeaderSize ? entry.bytes : nullptr;
}

// Fills productName and displayText from entry.bytes (entry.size >= header).
void parseEntryHeader(FirmwareEntry &entry);

// 1 when the file was read whole and its CRC matches; -1 when it cannot be
// opened or its size is outside ImageHeader::isAcceptedSize (the entry is
// then left as it was), or when its CRC does not match (its buffer is then
// freed and the entry left empty: bytes null, size 0, null strings). A buffer
// the entry already held is released before the new one takes its place.
// A CRC-valid image not tagged "0.4" still gives 1, with null strings.
int readFirmwareEntry(const QString &path, FirmwareEntry &entry);

// readFirmwareEntry with the reason (ImageRules::examineImage): the entry is
// filled as that reader fills it, which gives 1 for Ok and UnsupportedTag
// and -1 for every other verdict.
ImageRules::FileVerdict readFirmwareEntryVerdict(const QString &path, FirmwareEntry &entry);

// Reads every "*.dfu" file of `folder` (any letter case), largest first, equal
// sizes by file name in code-unit order, into entries[0..capacity); a file that
// fails leaves its slot to the next one, and listing stops when the entries are
// full. Returns the number filled. With `fileNames`, it receives the file
// name of each filled entry, in entry order.
int loadFirmwareCatalog(const QString &folder, FirmwareEntry *entries, int capacity,
                        QStringList *fileNames = nullptr);

// The "*.dfu" files of `folder` in the catalogue's order (largest first, equal
// sizes by name), whether they pass their check or not.
QStringList catalogueFileNames(const QString &folder);

// First of the `count` entries whose productName equals `name` exactly
// (letter case and spacing count); entries with a null productName never match.
const FirmwareEntry *findFirmwareEntry(const FirmwareEntry *entries, int count, const QString &name);

// Frees the buffers of the first `count` entries and sets their size to 0.
void releaseFirmwareEntries(FirmwareEntry *entries, int count);
