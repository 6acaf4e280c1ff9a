#include "ctl.h"

#include "platform.h"
#include "unitjob.h"

#include "device/usbhid.h"
#include "firmware/firmwareentry.h"
#include "firmware/firmwareimage.h"
#include "firmware/imagecheck.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

namespace Ctl {

namespace {

constexpr uint16_t kUnitVendorId = 0x0250;
constexpr uint16_t kUnitProductId = 0x0250;
const char kFirmwareFolder[] = ":/fms";
constexpr int kEventWaitMs = 50;      // how often the main thread looks at Ctrl-C and the units
constexpr qint64 kRedrawEveryMs = 100; // terminal progress bars
constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr int kMinPathWidth = 12;          // a shorter path is cut, not elided
constexpr int kDefaultColumns = 80;        // a terminal that does not tell its width

const char kUsage[] =
    "Usage: rx330ctl [--json] VERB [options]\n"
    "\n"
    "Verbs:\n"
    "  list                          every attached unit: path, product, serial, firmware,\n"
    "                                built-in image and whether it is newer, the same or older\n"
    "  info [--path P | --serial S]  one unit, the same fields\n"
    "  images                        the built-in images: file, product, version, date, time,\n"
    "                                size, CRC\n"
    "  verify FILE...                reads image files and prints their fields or why they\n"
    "                                are refused\n"
    "  update [--path P | --serial S | --all] [--image FILE] [--allow-older] [--dry-run] [--yes]\n"
    "                                sends the built-in image of the unit's product (or FILE,\n"
    "                                which must name the same product) to the unit\n"
    "\n"
    "Options:\n"
    "  --json          JSON on standard output (one document; for update one object per line)\n"
    "  --path P        the unit with this HID path\n"
    "  --serial S      the unit with this serial number\n"
    "  --all           every attached unit at the same time (update)\n"
    "  --image FILE    send this image file instead of the built-in one\n"
    "  --allow-older   send an image older than the unit's firmware\n"
    "  --dry-run       select, choose and check, but send nothing\n"
    "  --yes           do not ask before sending\n"
    "  -h, --help      this text\n"
    "  --version       the program's version\n"
    "\n"
    "With several units attached, update and info need --path or --serial (or --all):\n"
    "rx330ctl never guesses. Ctrl-C during an update lets the running transfers finish;\n"
    "a second Ctrl-C stops every transfer at the next block boundary (the unit then\n"
    "stays in update mode until it is updated again). SIGTERM and SIGHUP (a closed\n"
    "terminal) count as Ctrl-C. Each line reaches a pipe or a file when it is written.\n"
    "\n"
    "Exit codes:\n"
    "  0  all done\n"
    "  1  an operation failed (a unit's transfer did not end with \"ok\")\n"
    "  2  usage error\n"
    "  3  no unit found, or none matched the selector\n"
    "  4  permission denied on a unit's device node\n"
    "  5  image refused\n"
    "  6  standard output could not be written (its reader went away, a full disk);\n"
    "     the transfers still ran to their end, and each unit's verdict went to\n"
    "     standard error too\n"
    "When several apply to an update, the first of 1, 4, 5 is returned; 6 only when\n"
    "all else went right.\n";

// Everything rx330ctl prints goes through here. A write to standard output
// that fails (a reader gone, a full disk) is reported once on standard error;
// the run goes on, and its exit code says so (kExitOutputFailed).
class Output
{
public:
    explicit Output(const Io &io) : io(io) {}
    void out(const QString &text) { write(text.toUtf8()); }
    void line(const QString &text) { out(text + QLatin1Char('\n')); }
    void err(const QString &text) { io.err->write((text + QLatin1Char('\n')).toUtf8()); }
    void json(const QJsonObject &object, bool compact)
    {
        QByteArray bytes = QJsonDocument(object).toJson(compact ? QJsonDocument::Compact : QJsonDocument::Indented);
        if (compact)
            bytes += '\n';
        write(bytes);
    }
    bool outFailed() const { return failed; }
    const Io &io;

private:
    void write(const QByteArray &bytes)
    {
        if (io.out->write(bytes) == bytes.size() || failed)
            return;
        failed = true;
        err(QStringLiteral("rx330ctl: write error: %1").arg(io.out->errorString()));
    }

    bool failed = false;
};

QJsonValue textOrNull(const QString &text)
{
    return text.isNull() ? QJsonValue() : QJsonValue(text);
}

// ---- the built-in catalogue ----------------------------------------------

struct Catalogue
{
    Catalogue()
    {
        count = loadFirmwareCatalog(QString::fromLatin1(kFirmwareFolder), entries.get(), kFirmwareCapacity,
                                    &fileNames);
    }
    ~Catalogue() { releaseFirmwareEntries(entries.get(), count); }
    Catalogue(const Catalogue &) = delete;
    Catalogue &operator=(const Catalogue &) = delete;

    // The window's rule: the first entry whose product name equals the unit's.
    int find(const QString &productName) const
    {
        const FirmwareEntry *entry = findFirmwareEntry(entries.get(), count, productName);
        return entry ? int(entry - entries.get()) : -1;
    }

    std::unique_ptr<FirmwareEntry[]> entries {new FirmwareEntry[kFirmwareCapacity]};
    int count = 0;
    QStringList fileNames;
};

// An image file given by the user, read by the catalogue's reader.
struct UserImage
{
    ~UserImage() { releaseFirmwareEntries(&entry, 1); }
    QString path;
    FirmwareEntry entry;
    ImageCheck::FileVerdict verdict = ImageCheck::FileVerdict::CannotOpen;
};

FirmwareImage::HeaderValues headerOf(const FirmwareEntry &entry)
{
    return FirmwareImage::decodeHeader(entry.bytes);
}

// ---- units ------------------------------------------------------------------

// Lists the maker units; -1 when the HID library cannot be initialised. The
// caller keeps `lister` for the whole run, so the library stays initialised
// from the listing through every unit's link instead of ending in between.
int listUnits(UsbHid &lister, std::vector<HidUnitEntry> &units)
{
    return lister.hidListUnits(kUnitVendorId, kUnitProductId, units);
}

// A job per unit, every unit identified at the same time, each through its own link.
std::vector<std::unique_ptr<UnitJob>> identifiedJobs(const std::vector<HidUnitEntry> &units)
{
    std::vector<std::unique_ptr<UnitJob>> jobs;
    for (const HidUnitEntry &unit : units)
        jobs.push_back(std::make_unique<UnitJob>(unit));
    std::vector<std::thread> threads;
    for (auto &job : jobs)
        threads.emplace_back([&job] { job->identify(); });
    for (std::thread &thread : threads)
        thread.join();
    return jobs;
}

QJsonObject unitJson(const UnitJob &job, const Catalogue &catalogue)
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), QString::fromLocal8Bit(job.entry.path));
    object.insert(QStringLiteral("product"), job.opened ? job.productName : job.entry.productName);
    object.insert(QStringLiteral("serial"), job.entry.serialText);
    object.insert(QStringLiteral("firmware"), ImageCheck::unitStampText(job.fwDate, job.fwTime));
    object.insert(QStringLiteral("appInfoWord"), job.appInfoQueried ? QJsonValue(int(job.appInfoWord)) : QJsonValue());
    const int index = job.opened ? catalogue.find(job.productName) : -1;
    if (index >= 0) {
        const FirmwareImage::HeaderValues header = headerOf(catalogue.entries[index]);
        object.insert(QStringLiteral("image"), catalogue.fileNames.at(index));
        object.insert(QStringLiteral("imageVersion"), QString::fromUtf8(header.versionLabel));
        object.insert(QStringLiteral("imageIs"), QLatin1String(ImageCheck::ageText(ImageCheck::compareWithUnit(
                                                     job.fwDate, job.fwTime, header.rangeStart, header.rangeEnd))));
    } else {
        object.insert(QStringLiteral("image"), QJsonValue());
        object.insert(QStringLiteral("imageVersion"), QJsonValue());
        object.insert(QStringLiteral("imageIs"), QJsonValue());
    }
    object.insert(QStringLiteral("access"), QLatin1String(job.accessText()));
    object.insert(QStringLiteral("reason"), textOrNull(job.reason));
    return object;
}

void printUnitText(Output &output, const QJsonObject &unit)
{
    auto field = [&](const char *name) {
        const QJsonValue value = unit.value(QLatin1String(name));
        if (value.isNull())
            return QStringLiteral("-");
        if (value.isDouble())
            return QStringLiteral("0x%1").arg(value.toInt(), 4, 16, QLatin1Char('0'));
        const QString text = value.toString();
        return text.isEmpty() ? QStringLiteral("-") : text;
    };
    output.line(field("path"));
    output.line(QStringLiteral("  product:  %1").arg(field("product")));
    output.line(QStringLiteral("  serial:   %1").arg(field("serial")));
    output.line(QStringLiteral("  firmware: %1").arg(field("firmware")));
    if (!unit.value(QLatin1String("appInfoWord")).isNull())
        output.line(QStringLiteral("  app info: %1").arg(field("appInfoWord")));
    if (unit.value(QLatin1String("image")).isNull())
        output.line(QStringLiteral("  image:    none built in for this product"));
    else
        output.line(QStringLiteral("  image:    %1 (%2), %3 the unit's firmware")
                        .arg(field("image"), field("imageVersion"),
                             field("imageIs") == QLatin1String("same") ? QStringLiteral("the same as")
                                                                       : field("imageIs") + QStringLiteral(" than")));
    if (unit.value(QLatin1String("access")).toString() != QLatin1String("ok"))
        output.line(QStringLiteral("  access:   %1: %2").arg(field("access"), field("reason")));
}

// The access outcome of a listing: 1 when a unit could not be opened for
// another reason, else 4 when a unit's node was not the user's.
int accessExitCode(const std::vector<std::unique_ptr<UnitJob>> &jobs)
{
    int code = kExitOk;
    for (const auto &job : jobs) {
        if (job->access == UnitJob::Access::Failed)
            return kExitFailed;
        if (job->access == UnitJob::Access::Denied)
            code = kExitDenied;
    }
    return code;
}

// ---- selection ----------------------------------------------------------------

struct Selector
{
    QString path;
    QString serial;
    bool all = false;
    bool given() const { return !path.isNull() || !serial.isNull() || all; }
};

void listCandidates(Output &output, const std::vector<HidUnitEntry> &units)
{
    for (const HidUnitEntry &unit : units)
        output.err(QStringLiteral("  --path %1   (%2, serial %3)")
                       .arg(QString::fromLocal8Bit(unit.path), unit.productName,
                            unit.serialText.isEmpty() ? QStringLiteral("none") : unit.serialText));
}

// The units the selector names, or an exit code (with its line on stderr).
int selectUnits(Output &output, const std::vector<HidUnitEntry> &units, const Selector &selector,
                bool allowAll, std::vector<HidUnitEntry> &chosen)
{
    chosen.clear();
    if (units.empty()) {
        output.err(QStringLiteral("rx330ctl: no unit found (vendor and product 0x0250, maker TORVANE); "
                                  "switch the unit on while holding [MODE]"));
        return kExitNoUnit;
    }
    if (selector.all && allowAll) {
        chosen = units;
        return kExitOk;
    }
    if (!selector.path.isNull()) {
        for (const HidUnitEntry &unit : units)
            if (QString::fromLocal8Bit(unit.path) == selector.path)
                chosen.push_back(unit);
        if (chosen.empty()) {
            output.err(QStringLiteral("rx330ctl: no unit with path %1; attached:").arg(selector.path));
            listCandidates(output, units);
            return kExitNoUnit;
        }
        return kExitOk;
    }
    if (!selector.serial.isNull()) {
        for (const HidUnitEntry &unit : units)
            if (unit.serialText == selector.serial)
                chosen.push_back(unit);
        if (chosen.empty()) {
            output.err(QStringLiteral("rx330ctl: no unit with serial %1; attached:").arg(selector.serial));
            listCandidates(output, units);
            return kExitNoUnit;
        }
        if (chosen.size() > 1) {
            output.err(QStringLiteral("rx330ctl: %1 units report serial %2; pick one with --path:")
                           .arg(chosen.size())
                           .arg(selector.serial));
            listCandidates(output, chosen);
            chosen.clear();
            return kExitUsage;
        }
        return kExitOk;
    }
    if (units.size() > 1) {
        output.err(QStringLiteral("rx330ctl: %1 units attached; pick one with --path P or --serial S%2:")
                       .arg(units.size())
                       .arg(allowAll ? QStringLiteral(" (or update all with --all)") : QString()));
        listCandidates(output, units);
        return kExitUsage;
    }
    chosen = units;
    return kExitOk;
}

// ---- verbs ------------------------------------------------------------------

int listVerb(Output &output, bool json, const Selector *selector)
{
    UsbHid lister;
    std::vector<HidUnitEntry> units;
    if (listUnits(lister, units) < 0) {
        output.err(QStringLiteral("rx330ctl: the HID library cannot be initialised"));
        return kExitFailed;
    }
    std::vector<HidUnitEntry> chosen = units;
    if (selector) {
        const int selected = selectUnits(output, units, *selector, false, chosen);
        if (selected != kExitOk)
            return selected;
    } else if (units.empty() && !json) {
        output.err(QStringLiteral("rx330ctl: no unit found (vendor and product 0x0250, maker TORVANE); "
                                  "switch the unit on while holding [MODE]"));
        return kExitNoUnit;
    }
    const std::vector<std::unique_ptr<UnitJob>> jobs = identifiedJobs(chosen);

    const Catalogue catalogue;
    QJsonArray array;
    for (const auto &job : jobs)
        array.append(unitJson(*job, catalogue));
    if (json) {
        if (selector)
            output.json(QJsonObject {{QStringLiteral("unit"), array.at(0)}}, false);
        else
            output.json(QJsonObject {{QStringLiteral("units"), array}}, false);
    } else {
        for (const QJsonValue &unit : array)
            printUnitText(output, unit.toObject());
    }
    if (jobs.empty())
        return kExitNoUnit;
    return accessExitCode(jobs);
}

QJsonObject imageJson(const QString &file, const FirmwareEntry &entry, ImageCheck::FileVerdict verdict)
{
    QJsonObject object;
    object.insert(QStringLiteral("file"), file);
    const bool readable = verdict == ImageCheck::FileVerdict::Ok || verdict == ImageCheck::FileVerdict::UnsupportedTag;
    if (verdict == ImageCheck::FileVerdict::Ok) {
        const FirmwareImage::HeaderValues header = headerOf(entry);
        object.insert(QStringLiteral("product"), QString::fromUtf8(header.productName));
        object.insert(QStringLiteral("version"), QString::fromUtf8(header.versionLabel));
        object.insert(QStringLiteral("date"), ImageCheck::dateText(header.rangeStart));
        object.insert(QStringLiteral("time"), ImageCheck::timeText(header.rangeEnd));
    } else {
        object.insert(QStringLiteral("product"), QJsonValue());
        object.insert(QStringLiteral("version"), QJsonValue());
        object.insert(QStringLiteral("date"), QJsonValue());
        object.insert(QStringLiteral("time"), QJsonValue());
    }
    object.insert(QStringLiteral("size"), readable || verdict == ImageCheck::FileVerdict::BadCrc
                                              ? QJsonValue(double(QFileInfo(file).size()))
                                              : QJsonValue());
    if (verdict == ImageCheck::FileVerdict::BadCrc)
        object.insert(QStringLiteral("crc"), QStringLiteral("bad"));
    else if (readable)
        object.insert(QStringLiteral("crc"), QStringLiteral("ok"));
    else
        object.insert(QStringLiteral("crc"), QJsonValue());
    object.insert(QStringLiteral("verdict"), ImageCheck::verdictText(verdict));
    return object;
}

void printImageText(Output &output, const QJsonObject &image)
{
    if (image.value(QLatin1String("verdict")).toString() != QLatin1String("ok")) {
        output.line(QStringLiteral("%1: refused: %2")
                        .arg(image.value(QLatin1String("file")).toString(),
                             image.value(QLatin1String("verdict")).toString()));
        return;
    }
    auto text = [&](const char *name) {
        const QString value = image.value(QLatin1String(name)).toString();
        return value.isEmpty() ? QStringLiteral("-") : value;
    };
    output.line(QStringLiteral("%1: %2  version %3  date %4  time %5  %6 bytes  CRC %7")
                    .arg(text("file"), text("product"), text("version"), text("date"), text("time"))
                    .arg(image.value(QLatin1String("size")).toInt())
                    .arg(text("crc")));
}

int imagesVerb(Output &output, bool json)
{
    const QString folder = QString::fromLatin1(kFirmwareFolder);
    QJsonArray array;
    for (const QString &name : catalogFileNames(folder)) {
        FirmwareEntry entry;
        const ImageCheck::FileVerdict verdict = ImageCheck::examineFile(folder + QLatin1Char('/') + name, entry);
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
        const ImageCheck::FileVerdict verdict = ImageCheck::examineFile(file, entry);
        refused = refused || verdict != ImageCheck::FileVerdict::Ok;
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

// ---- update -------------------------------------------------------------------

struct UpdateOptions
{
    Selector selector;
    QString imageFile;
    bool allowOlder = false;
    bool dryRun = false;
    bool yes = false;
};

QString verdictLine(const UnitJob &job)
{
    QString line = QString::fromLocal8Bit(job.entry.path) + QStringLiteral(": ") + job.resultText;
    if (job.resultCode != 0)
        line += QStringLiteral(" (code %1)").arg(job.resultCode);
    return line;
}

QJsonObject resultJson(const UnitJob &job)
{
    return QJsonObject {{QStringLiteral("event"), QStringLiteral("result")},
                        {QStringLiteral("path"), QString::fromLocal8Bit(job.entry.path)},
                        {QStringLiteral("result"), job.resultText},
                        {QStringLiteral("code"), job.resultCode}};
}

// A unit's verdict on standard output; on standard error as well once that
// output has failed, so that the verdict still reaches the user.
void printVerdict(Output &output, bool json, const UnitJob &job)
{
    if (json)
        output.json(resultJson(job), true);
    else
        output.line(verdictLine(job));
    if (output.outFailed())
        output.err(verdictLine(job));
}

// One unit's bar, at most `columns` - 1 wide so that the terminal never
// wraps it (a wrapped bar would leave copies behind at each redraw). When the
// line is too wide the rate goes first, then the word "blocks", then the bar
// shrinks and the path loses its beginning; what is left is cut.
QString barLine(const UnitJob &job, qint64 nowMs, int columns)
{
    const UnitJob::Progress progress = job.progress();
    const qint64 elapsedMs = nowMs - progress.startedMs;
    const double rate = progress.started && elapsedMs > 0 ? 1000.0 * progress.block / double(elapsedMs) : 0.0;
    const int width = std::max(columns - 1, 1);
    QString path = QString::fromLocal8Bit(job.entry.path);
    const QString counts = QStringLiteral("%1/%2").arg(progress.block).arg(progress.blocks);
    const QString percent = QStringLiteral("%1%").arg(progress.percent, 3);
    const QString rateText = QStringLiteral(" %1 blocks/s").arg(rate, 0, 'f', 1);
    QString tail = QStringLiteral(" %1 blocks %2").arg(counts, percent) + rateText;
    auto barRoom = [&] { return width - int(path.size()) - 3 - int(tail.size()); }; // " [" and "]"
    if (barRoom() < kMinBarWidth)
        tail = QStringLiteral(" %1 blocks %2").arg(counts, percent);
    if (barRoom() < kMinBarWidth)
        tail = QStringLiteral(" %1 %2").arg(counts, percent);
    const int pathRoom = width - 3 - int(tail.size()) - kMinBarWidth;
    if (int(path.size()) > pathRoom && pathRoom >= kMinPathWidth)
        path = QStringLiteral("...") + path.right(pathRoom - 3);
    const int barWidth = std::min(kBarWidth, std::max(barRoom(), kMinBarWidth));
    const int filled = progress.blocks > 0 ? barWidth * progress.block / progress.blocks : 0;
    const QString line = path + QStringLiteral(" [") + QString(filled, QLatin1Char('#'))
                         + QString(barWidth - filled, QLatin1Char('.')) + QLatin1Char(']') + tail;
    return line.left(width);
}

// Runs the transfers of `jobs` at the same time and reports them. Returns
// when every unit has its verdict.
void runTransfers(Output &output, bool json, std::vector<UnitJob *> &jobs)
{
    const bool bars = !json && output.io.outIsTerminal;
    QElapsedTimer clock;
    clock.start();
    CtlPlatform::installInterruptCounter();
    for (UnitJob *job : jobs)
        job->startTransfer(clock);

    int interruptsSeen = 0;
    std::vector<int> tenthsShown(jobs.size(), 0);
    std::vector<bool> startShown(jobs.size(), false);
    std::vector<bool> verdictShown(jobs.size(), false);
    int linesDrawn = 0;
    qint64 lastDrawMs = -kRedrawEveryMs;

    // A notice goes above the bars: they are erased first and drawn again
    // below it at once, so no redraw ever moves the cursor over it.
    auto notice = [&](const QString &text) {
        if (bars && linesDrawn > 0) {
            output.out(QStringLiteral("\x1b[%1A\r\x1b[J").arg(linesDrawn)); // to the first bar, erase below
            linesDrawn = 0;
            lastDrawMs = -kRedrawEveryMs;
        }
        output.err(text);
    };

    for (;;) {
        bool allDone = true;
        for (UnitJob *job : jobs)
            allDone = job->waitDone(allDone ? kEventWaitMs : 0) && allDone;

        const int interrupts = CtlPlatform::interruptCount();
        if (interrupts != interruptsSeen) {
            if (interruptsSeen == 0)
                notice(QStringLiteral("rx330ctl: interrupted: letting the running transfers finish (a few "
                                      "seconds), so no unit is left with half an image; press Ctrl-C again "
                                      "to stop every transfer at the next block boundary"));
            if (interrupts >= 2 && interruptsSeen < 2) {
                notice(QStringLiteral("rx330ctl: stopping every transfer at the next block boundary; a stopped "
                                      "unit stays in update mode until it is updated again"));
                for (UnitJob *job : jobs)
                    job->requestStop();
            }
            interruptsSeen = interrupts;
        }

        const qint64 nowMs = clock.elapsed();
        for (size_t i = 0; i < jobs.size(); ++i) {
            const UnitJob &job = *jobs[i];
            const UnitJob::Progress progress = job.progress();
            if (progress.started && !startShown[i]) {
                startShown[i] = true;
                if (json)
                    output.json({{QStringLiteral("event"), QStringLiteral("start")},
                                 {QStringLiteral("path"), QString::fromLocal8Bit(job.entry.path)},
                                 {QStringLiteral("product"), job.productName},
                                 {QStringLiteral("image"), job.imageName},
                                 {QStringLiteral("blocks"), progress.blocks}},
                                true);
                else if (!bars)
                    output.line(QStringLiteral("%1: sending %2 (%3 blocks)")
                                    .arg(QString::fromLocal8Bit(job.entry.path), job.imageName)
                                    .arg(progress.blocks));
            }
            while (!bars && progress.started && tenthsShown[i] < int(progress.tenths.size())) {
                const std::pair<int, int> mark = progress.tenths.at(size_t(tenthsShown[i]));
                ++tenthsShown[i];
                if (json)
                    output.json({{QStringLiteral("event"), QStringLiteral("progress")},
                                 {QStringLiteral("path"), QString::fromLocal8Bit(job.entry.path)},
                                 {QStringLiteral("block"), mark.first},
                                 {QStringLiteral("blocks"), progress.blocks},
                                 {QStringLiteral("percent"), mark.second}},
                                true);
                else
                    output.line(QStringLiteral("%1: %2% (%3/%4 blocks)")
                                    .arg(QString::fromLocal8Bit(job.entry.path))
                                    .arg(mark.second)
                                    .arg(mark.first)
                                    .arg(progress.blocks));
            }
            if (!bars && job.isDone() && !verdictShown[i]) {
                verdictShown[i] = true;
                printVerdict(output, json, job);
            }
        }
        if (bars && (allDone || nowMs - lastDrawMs >= kRedrawEveryMs)) {
            lastDrawMs = nowMs;
            const int asked = output.io.outColumns ? output.io.outColumns() : 0;
            const int columns = asked > 0 ? asked : kDefaultColumns;
            QString frame;
            if (linesDrawn > 0)
                frame += QStringLiteral("\x1b[%1A").arg(linesDrawn); // back to the first bar
            for (UnitJob *job : jobs)
                frame += QStringLiteral("\r\x1b[2K") + barLine(*job, nowMs, columns) + QLatin1Char('\n');
            linesDrawn = int(jobs.size());
            output.out(frame);
        }
        if (allDone)
            break;
    }
    CtlPlatform::removeInterruptCounter();
    for (UnitJob *job : jobs)
        job->join();
    if (bars)
        for (UnitJob *job : jobs)
            printVerdict(output, json, *job);
}

int updateVerb(Output &output, bool json, const UpdateOptions &options)
{
    // Bad input first, before any unit is touched.
    UserImage userImage;
    if (!options.imageFile.isNull()) {
        userImage.path = options.imageFile;
        userImage.verdict = ImageCheck::examineFile(options.imageFile, userImage.entry);
        if (userImage.verdict != ImageCheck::FileVerdict::Ok) {
            output.err(QStringLiteral("rx330ctl: image %1 refused: %2")
                           .arg(options.imageFile, ImageCheck::verdictText(userImage.verdict)));
            return kExitImageRefused;
        }
    }

    UsbHid lister;
    std::vector<HidUnitEntry> units;
    if (listUnits(lister, units) < 0) {
        output.err(QStringLiteral("rx330ctl: the HID library cannot be initialised"));
        return kExitFailed;
    }
    std::vector<HidUnitEntry> chosen;
    const int selected = selectUnits(output, units, options.selector, true, chosen);
    if (selected != kExitOk)
        return selected;

    const std::vector<std::unique_ptr<UnitJob>> jobs = identifiedJobs(chosen);

    const Catalogue catalogue;
    std::vector<UnitJob *> ready;
    for (auto &job : jobs) {
        if (job->access != UnitJob::Access::Ok) {
            job->finishWithout(job->access == UnitJob::Access::Denied ? kCodeDenied : kCodeOpenFailed, job->reason);
            continue;
        }
        const FirmwareEntry *image = nullptr;
        QString imageName;
        if (!userImage.path.isNull()) {
            image = &userImage.entry;
            imageName = userImage.path;
        } else {
            const int index = catalogue.find(job->productName);
            if (index < 0) {
                job->finishWithout(kCodeImageRefused,
                                   QStringLiteral("image refused: no built-in image for product \"%1\"")
                                       .arg(job->productName));
                continue;
            }
            image = &catalogue.entries[index];
            imageName = catalogue.fileNames.at(index);
        }
        const FirmwareImage::HeaderValues header = headerOf(*image);
        switch (ImageCheck::suitability(image->productName, header.rangeStart, header.rangeEnd, job->productName,
                                        job->fwDate, job->fwTime, options.allowOlder)) {
        case ImageCheck::Suitability::OtherProduct:
            job->finishWithout(kCodeImageRefused, QStringLiteral("image refused: %1 is for %2, the unit is %3")
                                                      .arg(imageName, image->productName, job->productName));
            continue;
        case ImageCheck::Suitability::Older:
            job->finishWithout(kCodeImageRefused,
                               QStringLiteral("image refused: %1 is older than the unit's firmware %2 "
                                              "(--allow-older sends it anyway)")
                                   .arg(imageName, ImageCheck::unitStampText(job->fwDate, job->fwTime)));
            continue;
        case ImageCheck::Suitability::Suitable:
            break;
        }
        const int loaded = job->prepare(*image, imageName);
        if (loaded != 0) {
            job->finishWithout(kCodeImageRefused, QStringLiteral("image refused: %1 is not supported").arg(imageName));
            continue;
        }
        ready.push_back(job.get());
    }

    if (options.dryRun) {
        for (UnitJob *job : ready)
            job->finishWithout(0, QStringLiteral("dry run: would send %1 (%2 blocks, %3 packets); nothing sent")
                                      .arg(job->imageName)
                                      .arg(job->blockCount())
                                      .arg(job->blockCount() * 19));
        ready.clear();
    }

    if (!ready.empty() && output.io.inIsTerminal && !options.yes) {
        output.io.err->write(QStringLiteral("Send firmware to %1 unit(s)? [y/N] ").arg(ready.size()).toUtf8());
        const QString answer = output.io.readAnswer ? output.io.readAnswer().trimmed().toLower() : QString();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            for (UnitJob *job : ready)
                job->finishWithout(kCodeImageRefused, QStringLiteral("not sent: declined"));
            ready.clear();
        }
    }

    // Units that end before any transfer get their verdict first.
    for (auto &job : jobs)
        if (job->isDone())
            printVerdict(output, json, *job);
    if (!ready.empty())
        runTransfers(output, json, ready);

    int code = kExitOk;
    bool denied = false;
    bool refused = false;
    for (const auto &job : jobs) {
        if (job->resultCode == kCodeDenied)
            denied = true;
        else if (job->resultCode == kCodeImageRefused)
            refused = true;
        else if (job->resultCode != 0)
            code = kExitFailed;
    }
    if (code == kExitOk && denied)
        code = kExitDenied;
    if (code == kExitOk && refused)
        code = kExitImageRefused;
    return code;
}

} // namespace

QString version()
{
    return QStringLiteral(RX_PROJECT_VERSION);
}

namespace {

int runVerb(Output &output, const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    const QCommandLineOption pathOption(QStringLiteral("path"), QString(), QStringLiteral("P"));
    const QCommandLineOption serialOption(QStringLiteral("serial"), QString(), QStringLiteral("S"));
    const QCommandLineOption allOption(QStringLiteral("all"));
    const QCommandLineOption imageOption(QStringLiteral("image"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption olderOption(QStringLiteral("allow-older"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"));
    const QCommandLineOption yesOption(QStringLiteral("yes"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOptions({jsonOption, pathOption, serialOption, allOption, imageOption, olderOption, dryRunOption,
                       yesOption, helpOption, versionOption});

    auto usageError = [&](const QString &text) {
        output.err(QStringLiteral("rx330ctl: %1 (see rx330ctl --help)").arg(text));
        return kExitUsage;
    };
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        output.out(QString::fromLatin1(kUsage));
        return kExitOk;
    }
    if (parser.isSet(versionOption)) {
        output.line(QStringLiteral("rx330ctl ") + version());
        return kExitOk;
    }
    QStringList positional = parser.positionalArguments();
    if (positional.isEmpty())
        return usageError(QStringLiteral("no verb given"));
    const QString verb = positional.takeFirst();
    const bool json = parser.isSet(jsonOption);

    // A value or a switch given twice is a mistake, never a choice of the last one.
    for (const QCommandLineOption *option : {&pathOption, &serialOption, &imageOption, &allOption, &olderOption,
                                             &dryRunOption, &yesOption, &jsonOption}) {
        int seen = 0;
        for (const QString &name : parser.optionNames())
            seen += option->names().contains(name) ? 1 : 0;
        if (seen > 1)
            return usageError(QStringLiteral("--%1 given twice").arg(option->names().first()));
    }

    Selector selector;
    if (parser.isSet(pathOption))
        selector.path = parser.value(pathOption);
    if (parser.isSet(serialOption))
        selector.serial = parser.value(serialOption);
    selector.all = parser.isSet(allOption);
    const int selectors = int(!selector.path.isNull()) + int(!selector.serial.isNull()) + int(selector.all);
    if (selectors > 1)
        return usageError(QStringLiteral("--path, --serial and --all exclude each other"));

    auto onlyOptions = [&](const QList<const QCommandLineOption *> &allowed) -> QString {
        for (const QString &name : parser.optionNames()) {
            bool known = name == QLatin1String("json");
            for (const QCommandLineOption *option : allowed)
                known = known || option->names().contains(name);
            if (!known)
                return name;
        }
        return QString();
    };

    if (verb == QLatin1String("list") || verb == QLatin1String("images")) {
        const QString stray = onlyOptions({});
        if (!stray.isNull())
            return usageError(QStringLiteral("%1 takes no option --%2").arg(verb, stray));
        if (!positional.isEmpty())
            return usageError(QStringLiteral("%1 takes no argument").arg(verb));
        return verb == QLatin1String("list") ? listVerb(output, json, nullptr) : imagesVerb(output, json);
    }
    if (verb == QLatin1String("info")) {
        const QString stray = onlyOptions({&pathOption, &serialOption});
        if (!stray.isNull())
            return usageError(QStringLiteral("info takes no option --%1").arg(stray));
        if (!positional.isEmpty())
            return usageError(QStringLiteral("info takes no argument"));
        return listVerb(output, json, &selector);
    }
    if (verb == QLatin1String("verify")) {
        const QString stray = onlyOptions({});
        if (!stray.isNull())
            return usageError(QStringLiteral("verify takes no option --%1").arg(stray));
        return verifyVerb(output, json, positional);
    }
    if (verb == QLatin1String("update")) {
        const QString stray =
            onlyOptions({&pathOption, &serialOption, &allOption, &imageOption, &olderOption, &dryRunOption, &yesOption});
        if (!stray.isNull())
            return usageError(QStringLiteral("update takes no option --%1").arg(stray));
        if (!positional.isEmpty())
            return usageError(QStringLiteral("update takes no argument (the image goes with --image FILE)"));
        UpdateOptions options;
        options.selector = selector;
        if (parser.isSet(imageOption))
            options.imageFile = parser.value(imageOption);
        options.allowOlder = parser.isSet(olderOption);
        options.dryRun = parser.isSet(dryRunOption);
        options.yes = parser.isSet(yesOption);
        return updateVerb(output, json, options);
    }
    return usageError(QStringLiteral("unknown verb \"%1\"").arg(verb));
}

} // namespace

int run(const QStringList &arguments, const Io &io)
{
    Output output(io);
    const int code = runVerb(output, arguments);
    return code == kExitOk && output.outFailed() ? kExitOutputFailed : code;
}

} // namespace Ctl
