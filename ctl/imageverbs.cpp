// The image verbs: images and verify.
#include "verbs.h"

#include "catalogue.h"
#include "output.h"

#include "engine/unitnames.h"

#include <QFileInfo>
#include <QJsonArray>

namespace Ctl {

namespace {

// A verdict as a word that never changes, for scripts (the text may).
const char *verdictWord(ImageRules::FileVerdict verdict)
{
    switch (verdict) {
    case ImageRules::FileVerdict::Ok:
        return "ok";
    case ImageRules::FileVerdict::CannotOpen:
        return "cannot-open";
    case ImageRules::FileVerdict::TooShort:
        return "too-short";
    case ImageRules::FileVerdict::TooLong:
        return "too-long";
    case ImageRules::FileVerdict::BadCrc:
        return "bad-crc";
    case ImageRules::FileVerdict::UnsupportedTag:
        return "unsupported-tag";
    case ImageRules::FileVerdict::NotAnImage:
        return "not-an-image";
    }
    return "cannot-open";
}

QJsonObject imageJson(const QString &file, const FirmwareEntry &entry, ImageRules::FileVerdict verdict)
{
    QJsonObject object;
    object.insert(QStringLiteral("file"), file);
    const bool readable = ImageRules::catalogueKeeps(verdict);
    if (verdict == ImageRules::FileVerdict::Ok) {
        const ImageHeader::Values header = headerOf(entry);
        object.insert(QStringLiteral("product"), QString::fromStdString(header.productName));
        object.insert(QStringLiteral("version"), QString::fromStdString(header.versionLabel));
        object.insert(QStringLiteral("date"), ImageCheck::dateText(header.rangeStart));
        object.insert(QStringLiteral("time"), ImageCheck::timeText(header.rangeEnd));
        object.insert(QStringLiteral("stamp"), ImageCheck::unitStampText(header.rangeStart, header.rangeEnd));
    } else {
        object.insert(QStringLiteral("stamp"), QJsonValue());
        object.insert(QStringLiteral("product"), QJsonValue());
        object.insert(QStringLiteral("version"), QJsonValue());
        object.insert(QStringLiteral("date"), QJsonValue());
        object.insert(QStringLiteral("time"), QJsonValue());
    }
    // The size of every file there is, refused or not.
    const QFileInfo info(file);
    object.insert(QStringLiteral("size"), info.exists() ? QJsonValue(double(info.size())) : QJsonValue());
    // A file that is no image was read whole too: its CRC is wrong as well.
    if (verdict == ImageRules::FileVerdict::BadCrc || verdict == ImageRules::FileVerdict::NotAnImage)
        object.insert(QStringLiteral("crc"), QStringLiteral("bad"));
    else if (readable)
        object.insert(QStringLiteral("crc"), QStringLiteral("ok"));
    else
        object.insert(QStringLiteral("crc"), QJsonValue());
    object.insert(QStringLiteral("verdict"), ImageCheck::verdictText(verdict));
    object.insert(QStringLiteral("verdictWord"), QLatin1String(verdictWord(verdict)));
    return object;
}

// Prints from the JSON record rather than from the entry, which has been released by then; both
// output forms therefore show the same values.
void printImageText(Output &output, const QJsonObject &image)
{
    if (image.value(QLatin1String("verdict")).toString() != QLatin1String("ok")) {
        output.line(QStringLiteral("%1: refused: %2")
                        .arg(image.value(QLatin1String("file")).toString(),
                             image.value(QLatin1String("verdict")).toString()));
        return;
    }
    // A null value and an empty string both come out of toString() empty, so either is shown as
    // "-".
    auto text = [&](const char *name) {
        const QString value = image.value(QLatin1String(name)).toString();
        return value.isEmpty() ? QStringLiteral("-") : value;
    };
    // Tested for emptiness here so that a missing stamp prints as "-" without going through
    // stampText.
    const QString stamp = image.value(QLatin1String("stamp")).toString();
    output.line(QStringLiteral("%1: %2  version %3  date %4  %5 bytes  CRC %6")
                    .arg(text("file"), text("product"), text("version"),
                         stamp.isEmpty() ? QStringLiteral("-") : stampText(stamp))
                    .arg(image.value(QLatin1String("size")).toInt())
                    .arg(text("crc")));
}

} // namespace

int imagesVerb(Output &output, bool json)
{
    const QString folder = QString::fromLatin1(UnitNames::kBuiltInImageFolder);
    QJsonArray array;
    for (const QString &name : catalogueFileNames(folder)) {
        FirmwareEntry entry;
        const ImageRules::FileVerdict verdict = ImageCheck::examineFile(folder + QLatin1Char('/') + name, entry);
        QJsonObject object = imageJson(folder + QLatin1Char('/') + name, entry, verdict);
        object.insert(QStringLiteral("file"), name);
        array.append(object);
        releaseFirmwareEntries(&entry, 1);
    }
    if (json) {
        output.json(QJsonObject {{QStringLiteral("images"), array}}, false);
    } else {
        for (const QJsonValue &image : array)
            printImageText(output, image.toObject());
    }
    return kExitOk;
}

int verifyVerb(Output &output, bool json, const QStringList &files)
{
    if (files.isEmpty()) {
        output.err(QStringLiteral("rx330ctl: verify needs at least one FILE (see rx330ctl --help)"));
        return kExitUsage;
    }
    QJsonArray array;
    bool refused = false;
    for (const QString &file : files) {
        FirmwareEntry entry;
        const ImageRules::FileVerdict verdict = ImageCheck::examineFile(file, entry);
        refused = refused || verdict != ImageRules::FileVerdict::Ok;
        array.append(imageJson(file, entry, verdict));
        releaseFirmwareEntries(&entry, 1);
    }
    if (json) {
        output.json(QJsonObject {{QStringLiteral("files"), array}}, false);
    } else {
        for (const QJsonValue &image : array)
            printImageText(output, image.toObject());
    }
    return refused ? kExitImageRefused : kExitOk;
}

} // namespace Ctl
