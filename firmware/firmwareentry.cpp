#include "firmware/firmwareentry.h"

#include "engine/imagecatalogue.h"
#include "engine/imageheader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

void emptyEntry(FirmwareEntry &entry)
{
    std::free(entry.bytes);
    entry.bytes = nullptr;
    entry.size = 0;
    entry.productName = QString();
    entry.displayText = QString();
}

} // namespace

void parseEntryHeader(FirmwareEntry &entry)
{
    if (!entry.bytes || entry.size < ImageHeader::kHeaderSize)
        return;
    if (!ImageHeader::hasVersionTag(entry.bytes))
        return;
    const ImageHeader::Values header = ImageHeader::decode(entry.bytes);
    entry.productName = QString::fromStdString(header.productName);
    entry.displayText = QString::fromStdString(ImageHeader::entryDisplayText(header));
}

ImageRules::FileVerdict readFirmwareEntryVerdict(const QString &path, FirmwareEntry &entry)
{
    using ImageRules::FileVerdict;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return FileVerdict::CannotOpen;
    const qint64 fileSize = file.size();
    // A file outside the accepted sizes could not be sent: the transfer's
    // storage holds 2 MiB and a header without payload has nothing to send.
    const FileVerdict size = ImageRules::sizeVerdict(fileSize);
    if (size != FileVerdict::Ok)
        return size;

    unsigned char *buffer = static_cast<unsigned char *>(std::malloc(size_t(fileSize)));
    if (!buffer)
        return FileVerdict::CannotOpen;
    qint64 bytesRead = file.read(reinterpret_cast<char *>(buffer), fileSize);
    file.close();
    if (bytesRead < 0)
        bytesRead = 0;
    // A short read is judged by the bytes that arrived; the rest of the buffer
    // is zeroed so that nothing later reads memory that was never written.
    if (bytesRead < fileSize)
        std::memset(buffer + bytesRead, 0, size_t(fileSize - bytesRead));

    emptyEntry(entry);
    entry.bytes = buffer;
    entry.size = int32_t(fileSize);
    const FileVerdict verdict = ImageRules::examineImage(buffer, fileSize, bytesRead);
    if (!ImageRules::catalogueKeeps(verdict)) {
        emptyEntry(entry);
        return verdict;
    }
    parseEntryHeader(entry);
    return verdict;
}

int readFirmwareEntry(const QString &path, FirmwareEntry &entry)
{
    return ImageRules::catalogueKeeps(readFirmwareEntryVerdict(path, entry)) ? 1 : -1;
}

QStringList catalogueFileNames(const QString &folder)
{
    QDir dir(folder);
    if (!dir.exists())
        return {};
    dir.setNameFilters({QStringLiteral("*.dfu")});
    dir.setFilter(QDir::Files);
    // Largest first, equal sizes by file name in code-unit order; sorted here
    // rather than by QDir so the order does not hang on its sort flags.
    QFileInfoList files = dir.entryInfoList();
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        return ImageCatalogue::ordersBefore(a.size(), a.fileName(), b.size(), b.fileName());
    });
    QStringList names;
    for (const QFileInfo &file : files)
        names.append(file.fileName());
    return names;
}

int loadFirmwareCatalog(const QString &folder, FirmwareEntry *entries, int capacity, QStringList *fileNames)
{
    if (fileNames)
        fileNames->clear();
    if (!entries || capacity <= 0)
        return 0;
    int count = 0;
    for (const QString &name : catalogueFileNames(folder)) {
        if (count >= capacity)
            break;
        if (readFirmwareEntry(folder + QLatin1Char('/') + name, entries[count]) > 0) {
            ++count;
            if (fileNames)
                fileNames->append(name);
        }
    }
    return count;
}

const FirmwareEntry *findFirmwareEntry(const FirmwareEntry *entries, int count, const QString &name)
{
    // Plain QString equality: an untagged entry (null name) matches only a
    // unit that reports no product name, whose update is then refused.
    return ImageCatalogue::findByProductName(entries, count, name);
}

void releaseFirmwareEntries(FirmwareEntry *entries, int count)
{
    if (!entries)
        return;
    for (int i = 0; i < count; ++i) {
        std::free(entries[i].bytes);
        entries[i].bytes = nullptr;
        entries[i].size = 0;
    }
}
