// rximage: builds, checks and shows firmware images (.dfu).
//
//   rximage pack --form long --product NAME --stamp YYYYMMDDhhmm [--label TEXT]
//                (--payload FILE | --size N --seed S) --out FILE
//   rximage pack --form short --product NAME --version TEXT
//                [--range-start YYYYMMDD] [--range-end YYYYMMDD]
//                (--payload FILE | --size N --seed S) --out FILE
//   rximage verify FILE
//   rximage info FILE
//   rximage payload --size N --seed S --out FILE
//
// Deterministic payloads come from xorshift32 (x ^= x << 13; x ^= x >> 17;
// x ^= x << 5), started from the seed (0 is replaced by 0x2545F491, since
// xorshift never leaves 0); each step gives four bytes, least significant
// first, and the last step is cut to the size asked for.
//
// Every failure prints one line on stderr and exits non-zero; files are
// written through a temporary file that is renamed only when all is well,
// so a failed command leaves no output behind.

#include "engine/littleendian.h"
#include "firmware/firmwareimage.h"
#include "engine/imagerules.h"

#include <QByteArray>
#include <QCommandLineParser>
#include <QFile>
#include <QMap>
#include <QSaveFile>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
constexpr uint32_t kZeroSeedReplacement = 0x2545F491u;
constexpr qint64 kMaxGeneratedSize = 64 * 1024 * 1024;
constexpr qint64 kMaxImageFileSize = qint64(ImageHeader::kHeaderSize) + ImageHeader::kMaxPayloadSize;

const char kUsage[] =
    "usage: rximage pack|verify|info|payload ...  (see the head of tools/rximage.cpp)";

// The helpers below report trouble by filling this in and returning false; the run functions then
// hand both members to fail(). It means nothing while the helpers return true.
struct Failure {
    int code = kExitFailure;
    QString message;
};

// Returns the code it was given, so that a command can print its one line and leave with "return
// fail(...)".
int fail(const QString &message, int code = kExitFailure)
{
    std::fprintf(stderr, "rximage: %s\n", qPrintable(message));
    return code;
}

// The size must not be negative and must fit in int. Seed 1 turns the state into 0x00042021 in the
// first step, so the payload starts with the bytes 21 20 04 00. Changing the shifts or their order
// would change every payload generated from a known seed.
QByteArray xorshiftPayload(qint64 size, uint32_t seed)
{
    QByteArray bytes(int(size), '\0');
    uint32_t state = seed ? seed : kZeroSeedReplacement;
    for (qint64 offset = 0; offset < size; offset += 4) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        unsigned char word[4];
        LittleEndian::putLe32(word, state);
        // The min keeps the last copy inside the buffer: with size 6 the second round starts at
        // offset 4 and copies only 2 of its 4 bytes.
        std::memcpy(bytes.data() + offset, word, size_t(std::min<qint64>(4, size - offset)));
    }
    return bytes;
}

// "--name value" pairs, each name one of `known` and given at most once.
bool parseOptions(const QStringList &args, const QStringList &known, QMap<QString, QString> *options,
                  Failure *failure)
{
    QCommandLineParser parser;
    for (const QString &name : known)
        parser.addOption(QCommandLineOption(name, QString(), QStringLiteral("value")));
    // The parser skips the first entry as the program name, and main has already dropped that, so
    // a name is put back in front. parse() is used because process() would print its own message
    // and end the program, bypassing fail().
    if (!parser.parse(QStringList{QStringLiteral("rximage")} + args)) {
        *failure = {kExitUsage, parser.errorText()};
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *failure = {kExitUsage, QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first())};
        return false;
    }
    // The parser itself accepts a repeated option and collects its values, so repeats are caught
    // here. Only options that were given enter the map, which lets callers tell a missing option
    // from an empty value with contains().
    for (const QString &name : known) {
        const QStringList values = parser.values(name);
        if (values.size() > 1) {
            *failure = {kExitUsage, QStringLiteral("option '--%1' given twice").arg(name)};
            return false;
        }
        if (!values.isEmpty())
            options->insert(name, values.first());
    }
    return true;
}

// Both bounds are inclusive, and *value is left alone on failure. Base 0 lets the prefix choose
// the base: "0x10" is 16 and "010" is octal, so 8.
bool parseNumber(const QString &text, qint64 min, qint64 max, const char *what, qint64 *value,
                 Failure *failure)
{
    bool ok = false;
    const qint64 number = text.toLongLong(&ok, 0);
    // ok is false for empty text, trailing characters and numbers beyond 64 bits, so the range
    // test only decides about numbers that were really parsed.
    if (!ok || number < min || number > max) {
        *failure = {kExitUsage, QStringLiteral("%1 must be a number from %2 to %3, not '%4'")
                                    .arg(QLatin1String(what)).arg(min).arg(max).arg(text)};
        return false;
    }
    *value = number;
    return true;
}

// Reads at most `limit` bytes; a file larger than that is refused unread.
bool readFile(const QString &path, qint64 limit, const char *tooLarge, QByteArray *bytes, Failure *failure)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = {kExitFailure, QStringLiteral("cannot open '%1': %2").arg(path, file.errorString())};
        return false;
    }
    // The test comes before readAll so that a huge file is never loaded into memory. A file of
    // exactly `limit` bytes is accepted.
    if (file.size() > limit) {
        *failure = {kExitFailure, QStringLiteral("'%1' is %2 bytes: %3")
                                      .arg(path).arg(file.size()).arg(QLatin1String(tooLarge))};
        return false;
    }
    *bytes = file.readAll();
    // readAll has no error result of its own and returns what it got, so a read that broke off
    // shows only as a size that differs.
    if (bytes->size() != file.size()) {
        *failure = {kExitFailure, QStringLiteral("cannot read '%1' whole").arg(path)};
        return false;
    }
    return true;
}

bool writeFile(const QString &path, const QByteArray &bytes, Failure *failure)
{
    QSaveFile file(path);
    // commit() is last in the chain, so a failed open or a short write never reaches it. The
    // QSaveFile then discards its temporary file, and a file already at `path` keeps its old
    // content.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *failure = {kExitFailure, QStringLiteral("cannot write '%1': %2").arg(path, file.errorString())};
        return false;
    }
    return true;
}

// Payload from --payload FILE or from --size N --seed S, never both.
bool payloadFromOptions(const QMap<QString, QString> &options, QByteArray *payload, Failure *failure)
{
    const bool fromFile = options.contains(QStringLiteral("payload"));
    const bool generated = options.contains(QStringLiteral("size")) || options.contains(QStringLiteral("seed"));
    if (fromFile == generated) {
        *failure = {kExitUsage, QStringLiteral("give either --payload FILE or --size N --seed S")};
        return false;
    }
    if (fromFile)
        return readFile(options.value(QStringLiteral("payload")), ImageHeader::kMaxPayloadSize,
                        "a payload holds at most 2 MiB (2097152 bytes)", payload, failure);
    if (!options.contains(QStringLiteral("size")) || !options.contains(QStringLiteral("seed"))) {
        *failure = {kExitUsage, QStringLiteral("--size and --seed go together")};
        return false;
    }
    qint64 size = 0;
    qint64 seed = 0;
    if (!parseNumber(options.value(QStringLiteral("size")), 1, kMaxGeneratedSize, "--size", &size, failure)
        || !parseNumber(options.value(QStringLiteral("seed")), 0, UINT32_MAX, "--seed", &seed, failure))
        return false;
    *payload = xorshiftPayload(size, uint32_t(seed));
    return true;
}

// "payload" is missing from the accepted options, so payloadFromOptions can only take its
// generating branch here.
int runPayload(const QStringList &args)
{
    Failure failure;
    QMap<QString, QString> options;
    if (!parseOptions(args, {QStringLiteral("size"), QStringLiteral("seed"), QStringLiteral("out")}, &options,
                      &failure))
        return fail(failure.message, failure.code);
    if (!options.contains(QStringLiteral("size")) || !options.contains(QStringLiteral("seed"))
        || !options.contains(QStringLiteral("out")))
        return fail(QStringLiteral("payload needs --size, --seed and --out"), kExitUsage);
    QByteArray payload;
    if (!payloadFromOptions(options, &payload, &failure)
        || !writeFile(options.value(QStringLiteral("out")), payload, &failure))
        return fail(failure.message, failure.code);
    return 0;
}

int runPack(const QStringList &args)
{
    Failure failure;
    QMap<QString, QString> options;
    const QStringList known = {QStringLiteral("form"),        QStringLiteral("product"),
                               QStringLiteral("stamp"),       QStringLiteral("label"),
                               QStringLiteral("version"),     QStringLiteral("range-start"),
                               QStringLiteral("range-end"),   QStringLiteral("payload"),
                               QStringLiteral("size"),        QStringLiteral("seed"),
                               QStringLiteral("out")};
    if (!parseOptions(args, known, &options, &failure))
        return fail(failure.message, failure.code);
    for (const char *required : {"form", "product", "out"})
        if (!options.contains(QLatin1String(required)))
            return fail(QStringLiteral("pack needs --%1").arg(QLatin1String(required)), kExitUsage);

    ImageHeader::Fields fields;
    const QString form = options.value(QStringLiteral("form"));
    if (form == QLatin1String("long")) {
        fields.longForm = true;
        for (const char *other : {"version", "range-start", "range-end"})
            if (options.contains(QLatin1String(other)))
                return fail(QStringLiteral("--%1 belongs to the short form").arg(QLatin1String(other)), kExitUsage);
        if (!options.contains(QStringLiteral("stamp")))
            return fail(QStringLiteral("the long form needs --stamp YYYYMMDDhhmm"), kExitUsage);
        fields.stamp = options.value(QStringLiteral("stamp")).toUtf8().toStdString();
        fields.label = options.value(QStringLiteral("label")).toUtf8().toStdString();
    } else if (form == QLatin1String("short")) {
        fields.longForm = false;
        for (const char *other : {"stamp", "label"})
            if (options.contains(QLatin1String(other)))
                return fail(QStringLiteral("--%1 belongs to the long form").arg(QLatin1String(other)), kExitUsage);
        if (!options.contains(QStringLiteral("version")))
            return fail(QStringLiteral("the short form needs --version TEXT"), kExitUsage);
        fields.versionText = options.value(QStringLiteral("version")).toUtf8().toStdString();
        fields.rangeStart = options.value(QStringLiteral("range-start")).toUtf8().toStdString();
        fields.rangeEnd = options.value(QStringLiteral("range-end")).toUtf8().toStdString();
    } else {
        return fail(QStringLiteral("--form must be long or short, not '%1'").arg(form), kExitUsage);
    }
    // Texts go in as UTF-8 so that anything beyond ASCII is refused by the encoder.
    fields.productName = options.value(QStringLiteral("product")).toUtf8().toStdString();

    QByteArray payload;
    if (!payloadFromOptions(options, &payload, &failure))
        return fail(failure.message, failure.code);
    QString error;
    const QByteArray image = FirmwareImage::encodeImage(fields, payload, &error);
    if (image.isEmpty())
        return fail(error);
    if (!writeFile(options.value(QStringLiteral("out")), image, &failure))
        return fail(failure.message, failure.code);
    return 0;
}

uint32_t payloadLengthField(const unsigned char *image)
{
    return LittleEndian::getLe32(image + ImageHeader::kPayloadLengthOffset);
}

// Why the readers refuse an image (the firmware rules give the reason, the
// tool its own words), then the field that only the builder writes and this
// tool checks; empty when the image passes.
QString imageFault(const QByteArray &image)
{
    using namespace ImageHeader;
    using ImageRules::FileVerdict;
    const auto *bytes = reinterpret_cast<const unsigned char *>(image.constData());
    // Refused in the engine's words, which every reader of images shares.
    const FileVerdict verdict = ImageRules::examineImage(bytes, image.size(), image.size());
    if (verdict != FileVerdict::Ok)
        return QString::fromStdString(ImageRules::verdictText(verdict));
    const uint32_t lengthField = payloadLengthField(bytes);
    if (lengthField != uint32_t(image.size() - kHeaderSize))
        return QStringLiteral("payload length field %1 differs from the %2 bytes of payload")
            .arg(lengthField).arg(image.size() - kHeaderSize);
    return QString();
}

// Only fetches the bytes; whether they form an image is left to the caller. On success args holds
// exactly one entry, which is why the callers may use args.first().
bool readImage(const QStringList &args, const char *command, QByteArray *image, Failure *failure)
{
    QCommandLineParser parser;
    // No options are registered, so anything that looks like an option is an error here. A lone
    // "--" does parse but yields no positional argument, so the next test counts both lists.
    if (!parser.parse(QStringList{QStringLiteral("rximage")} + args)) {
        *failure = {kExitUsage, parser.errorText()};
        return false;
    }
    // The file is args.first() from here on, so no "--" before it either.
    if (args.size() != 1 || parser.positionalArguments().size() != 1) {
        *failure = {kExitUsage, QStringLiteral("%1 takes exactly one file").arg(QLatin1String(command))};
        return false;
    }
    // One byte more than the largest image, so an oversized file is still seen as one.
    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        *failure = {kExitFailure, QStringLiteral("cannot open '%1': %2").arg(args.first(), file.errorString())};
        return false;
    }
    *image = file.read(kMaxImageFileSize + 1);
    return true;
}

int runVerify(const QStringList &args)
{
    Failure failure;
    QByteArray image;
    if (!readImage(args, "verify", &image, &failure))
        return fail(failure.message, failure.code);
    const QString fault = imageFault(image);
    if (!fault.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(args.first(), fault));
    std::printf("%s: ok, %d bytes, payload %d bytes\n", qPrintable(args.first()), int(image.size()),
                int(image.size() - ImageHeader::kHeaderSize));
    return 0;
}

QString printableTag(const unsigned char *tag)
{
    QString text;
    for (int i = 0; i < ImageHeader::kTagSize; ++i) {
        if (tag[i] >= 0x20 && tag[i] < 0x7F)
            text += QLatin1Char(char(tag[i]));
        else if (tag[i] == 0)
            text += QLatin1String("\\0");
        else
            text += QStringLiteral("\\x%1").arg(tag[i], 2, 16, QLatin1Char('0'));
    }
    return text;
}

int runInfo(const QStringList &args)
{
    using namespace ImageHeader;
    Failure failure;
    QByteArray image;
    if (!readImage(args, "info", &image, &failure))
        return fail(failure.message, failure.code);
    if (image.size() < kHeaderSize)
        return fail(QStringLiteral("%1: %2 bytes is too short: the header is %3 bytes")
                        .arg(args.first()).arg(image.size()).arg(kHeaderSize));
    const auto *bytes = reinterpret_cast<const unsigned char *>(image.constData());
    const ImageHeader::Values header = ImageHeader::decode(bytes);
    const uint32_t lengthField = payloadLengthField(bytes);
    const bool crcOk = crcMatches(bytes, image.size());
    std::printf("file:           %s\n", qPrintable(args.first()));
    std::printf("size:           %d bytes\n", int(image.size()));
    std::printf("tag:            %s\n", qPrintable(printableTag(bytes + kTagOffset)));
    std::printf("product name:   %s\n", header.productName.c_str());
    std::printf("form:           %s\n", header.longForm ? "long" : "short");
    std::printf("version text:   %s\n", header.versionText.c_str());
    std::printf("label:          %s%s\n", header.versionLabel.c_str(),
                header.hasLabel ? "" : " (the version text)");
    std::printf("version:        0x%04X\n", unsigned(header.version));
    std::printf("range start:    0x%08X\n", unsigned(header.rangeStart));
    std::printf("range end:      0x%08X\n", unsigned(header.rangeEnd));
    std::printf("payload length: %u (field), %d (file)\n", unsigned(lengthField), int(image.size() - kHeaderSize));
    std::printf("crc:            %s (0x%08X)\n", crcOk ? "ok" : "BAD", unsigned(computeCrc(bytes, image.size())));
    std::fflush(stdout);
    const QString fault = imageFault(image);
    if (!fault.isEmpty())
        return fail(QStringLiteral("%1: %2").arg(args.first(), fault));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // This has to come before takeFirst(), which must not be called on an empty list.
    if (args.isEmpty())
        return fail(QLatin1String(kUsage), kExitUsage);
    // Removing the command leaves the run functions with only their own arguments, as parseOptions
    // and the one-file count in readImage expect.
    const QString command = args.takeFirst();
    if (command == QLatin1String("pack"))
        return runPack(args);
    if (command == QLatin1String("verify"))
        return runVerify(args);
    if (command == QLatin1String("info"))
        return runInfo(args);
    if (command == QLatin1String("payload"))
        return runPayload(args);
    return fail(QStringLiteral("unknown command '%1'; %2").arg(command, QLatin1String(kUsage)), kExitUsage);
}
