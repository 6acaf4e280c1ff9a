#pragma once
#include <QString>

// One built-in image in the window's catalogue. The buffer comes from malloc
// and is released by the catalogue's owner with releaseFirmwareEntries.
struct FirmwareEntry {
    unsigned char *bytes = nullptr;
    int32_t size = 0;
    QString displayText; // product name, two spaces, version label; null until parsed
    QString productName; // null until a header tagged "0.4" has been parsed
};

constexpr int kFirmwareCapacity = 100;

// Fills productName and displayText from entry.bytes (entry.size >= header).
void parseEntryHeader(FirmwareEntry &entry);

// 1 when the file was read whole and its CRC matches; -1 when it cannot be
// opened, its size is outside the accepted range or its CRC does not match
// (its buffer is then freed and the entry left empty).
int readFirmwareEntry(const QString &path, FirmwareEntry &entry);

// Reads every "*.dfu" of `folder` (any letter case), largest first, equal
// sizes by file name, into entries[0..capacity); returns the number filled.
int loadFirmwareCatalog(const QString &folder, FirmwareEntry *entries, int capacity);

// First of the `count` entries whose productName equals `name` exactly.
const FirmwareEntry *findFirmwareEntry(const FirmwareEntry *entries, int count, const QString &name);

// Frees the buffers of the first `count` entries and sets their size to 0.
void releaseFirmwareEntries(FirmwareEntry *entries, int count);
