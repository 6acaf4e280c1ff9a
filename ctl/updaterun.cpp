// One update run: the units chosen, their images, the prompt, the transfers
// side by side and the exit code.
#include "verbs.h"

#include "output.h"
#include "platform.h"
#include "progressprinter.h"
#include "resultlog.h"
#include "verdicts.h"

#include "engine/hidpacket.h"
#include "engine/unitnames.h"

#include <QElapsedTimer>
#include <QThread>

#include <algorithm>

namespace Ctl {

namespace {

// Decides when --wait may end. A path must match exactly and takes precedence over serials; with
// serials, each one must be attached, so asking for two while one is present keeps waiting. With
// neither, a single attached unit is enough.
bool selectorWouldChoose(const Selector &selector, const std::vector<HidUnitEntry> &units)
{
    // Without this, a selector with no path or serials would reach the final `true` on an empty
    // list and end the wait with no unit.
    if (units.empty())
        return false;
    if (!selector.path.isNull())
        return std::any_of(units.begin(), units.end(), [&](const HidUnitEntry &unit) {
            return QString::fromLocal8Bit(unit.path) == selector.path;
        });
    for (const QString &serial : selector.serials)
        if (std::none_of(units.begin(), units.end(), [&](const HidUnitEntry &unit) {
                return unit.serialText.compare(serial, Qt::CaseInsensitive) == 0;
            }))
            return false;
    return true;
}

// Runs the transfers of `jobs` at the same time and reports them. Returns
// when every unit has its verdict.
void runTransfers(ProgressPrinter &printer, std::vector<UnitJob *> &jobs)
{
    QElapsedTimer clock;
    clock.start();
    CtlPlatform::installInterruptCounter();
    CtlPlatform::setTransfersRunning(true);
    for (UnitJob *job : jobs)
        job->startTransfer(clock);

    int interruptsSeen = 0;
    for (;;) {
        bool allDone = true;
        for (UnitJob *job : jobs)
            allDone = job->waitDone(allDone ? kEventWaitMs : 0) && allDone;

        const int interrupts = CtlPlatform::interruptCount();
        if (interrupts != interruptsSeen) {
            if (interruptsSeen == 0)
                printer.notice(QStringLiteral("rx330ctl: interrupted: letting the running transfers finish (a few "
                                              "seconds), so no unit is left with half an image; press Ctrl-C again "
                                              "to stop every transfer at the next block boundary"));
            if (interrupts >= 2 && interruptsSeen < 2) {
                printer.notice(QStringLiteral("rx330ctl: stopping every transfer at the next block boundary; a "
                                              "stopped unit stays in update mode until it is updated again"));
                for (UnitJob *job : jobs)
                    job->requestStop();
            }
            interruptsSeen = interrupts;
        }
        printer.report(jobs, clock.elapsed(), QString(), allDone);
        if (allDone)
            break;
    }
    for (UnitJob *job : jobs)
        job->join();
    CtlPlatform::setTransfersRunning(false);
    printer.finish(jobs);
    // Only now: a closed console window ends the program as soon as the
    // counter lets go, and the verdicts and log records are written above.
    CtlPlatform::removeInterruptCounter();
}

} // namespace

int listUnitsWaiting(Output &output, DeviceLink &lister, std::vector<HidUnitEntry> &units, const Selector *selector,
                     const WaitOption &wait)
{
    if (lister.hidListUnits(UnitNames::kVendorId, UnitNames::kProductId, units) < 0)
        return -1;
    if (!wait.given)
        return int(units.size());
    const Selector any;
    QElapsedTimer waited;
    waited.start();
    bool told = false;
    while (!selectorWouldChoose(selector ? *selector : any, units)) {
        if (wait.seconds >= 0 && waited.elapsed() >= qint64(wait.seconds) * 1000)
            break;
        if (!told) {
            told = true;
            output.err(QStringLiteral("rx330ctl: waiting for a unit in update mode: connect it by USB while holding "
                                      "[MODE] as you switch it on"));
        }
        QThread::msleep(kUnitPollMs);
        if (lister.hidListUnits(UnitNames::kVendorId, UnitNames::kProductId, units) < 0)
            return -1;
    }
    return int(units.size());
}

namespace {

int readUserImage(Output &output, const UpdateOptions &options, UserImage &image)
{
    if (options.imageFile.isNull())
        return kExitOk;
    image.path = options.imageFile;
    image.verdict = ImageCheck::examineFile(options.imageFile, image.entry);
    if (image.verdict == ImageRules::FileVerdict::Ok)
        return kExitOk;
    output.err(QStringLiteral("rx330ctl: image %1 refused: %2")
                   .arg(options.imageFile, ImageCheck::verdictText(image.verdict)));
    return kExitImageRefused;
}

} // namespace

int prepareRun(Output &output, const UpdateOptions &options, UserImage &image, ResultLog &log)
{
    // The image is read before the log is opened, so a refused image leaves the log file
    // untouched.
    const int imageRead = readUserImage(output, options, image);
    if (imageRead != kExitOk)
        return imageRead;
    QString logError;
    if (!options.logFile.isNull() && !log.open(options.logFile, logError)) {
        output.err(QStringLiteral("rx330ctl: %1").arg(logError));
        return kExitFailed;
    }
    return kExitOk;
}

bool chooseImage(UnitJob &job, const Catalogue &catalogue, const UserImage &userImage, const UpdateOptions &options)
{
    if (job.access != UnitJob::Access::Ok) {
        job.finishWithout(Verdicts::notOpened(job.access, job.reason));
        return false;
    }
    // The engine's choice: among the built-in images, or of the one image the
    // user gave (which must then be of the unit's product).
    const bool given = !userImage.path.isNull();
    const ImageChoice::Choice<FirmwareEntry> choice =
        given ? ImageChoice::choose(&userImage.entry, 1, job.productName, job.fwDate, job.fwTime)
              : catalogue.choose(job.productName, job.fwDate, job.fwTime);
    if (!choice.entry) {
        job.finishWithout(given ? Verdicts::otherProduct(userImage.path, userImage.entry.productName, job.productName)
                                : Verdicts::noBuiltInImage(job.productName));
        return false;
    }
    const FirmwareEntry *image = choice.entry;
    const QString imageName = given ? userImage.path : catalogue.fileNameOf(image);
    const ImageHeader::Values &header = choice.header;
    job.imageName = imageName;
    job.imageVersion = QString::fromStdString(header.versionLabel);
    job.imageStamp = ImageCheck::unitStampText(header.rangeStart, header.rangeEnd);
    if (choice.verdict == ImageChoice::Verdict::Older && !options.allowOlder) {
        job.finishWithout(Verdicts::older(imageName, ImageCheck::unitStampText(job.fwDate, job.fwTime)));
        return false;
    }
    job.imageIs = QLatin1String(ImageChoice::ageText(choice.verdict));
    if (choice.verdict == ImageChoice::Verdict::UpToDate && !options.allowReinstall) {
        job.finishWithout(Verdicts::upToDate(imageName, ImageCheck::unitStampText(job.fwDate, job.fwTime)));
        return false;
    }
    if (job.prepare(*image, imageName) != 0) {
        job.finishWithout(Verdicts::notSupported(imageName));
        return false;
    }
    return true;
}

int updateVerb(Output &output, bool json, const UpdateOptions &options, const WaitOption &wait)
{
    // Bad input first, before any unit is touched.
    UserImage userImage;
    ResultLog log;
    const int prepared = prepareRun(output, options, userImage, log);
    if (prepared != kExitOk)
        return prepared;

    DeviceLink lister;
    std::vector<HidUnitEntry> units;
    if (listUnitsWaiting(output, lister, units, &options.selector, wait) < 0) {
        output.err(QStringLiteral("rx330ctl: ") + hidLibraryFailure());
        return kExitFailed;
    }
    std::vector<HidUnitEntry> chosen;
    const int selected = selectUnits(output, units, options.selector, true, chosen);
    if (selected != kExitOk)
        return selected;

    const std::vector<std::unique_ptr<UnitJob>> jobs = identifiedJobs(output, chosen);

    const Catalogue catalogue;
    std::vector<UnitJob *> ready;
    for (auto &job : jobs)
        if (chooseImage(*job, catalogue, userImage, options))
            ready.push_back(job.get());

    if (options.dryRun) {
        for (UnitJob *job : ready)
            job->finishWithout(Verdicts::dryRun(job->imageName, job->blockCount()));
        ready.clear();
    }

    if (!ready.empty() && output.io.inIsTerminal && !options.yes) {
        // Each unit by name, so the user knows what a "y" sends where.
        for (const UnitJob *job : ready) {
            const QString firmware = stampText(ImageCheck::unitStampText(job->fwDate, job->fwTime));
            output.err(QStringLiteral("  %1 (serial %2): firmware %3 -> %4, %5")
                           .arg(QString::fromLocal8Bit(job->entry.path),
                                job->entry.serialText.isEmpty() ? QStringLiteral("none") : job->entry.serialText,
                                firmware.isEmpty() ? QStringLiteral("none reported") : firmware, job->imageName,
                                job->imageIs));
        }
        output.io.err->write(QStringLiteral("Send firmware to %1 unit(s)? [y/N] ").arg(ready.size()).toUtf8());
        const QString answer = output.io.readAnswer ? output.io.readAnswer().trimmed().toLower() : QString();
        if (answer != QLatin1String("y") && answer != QLatin1String("yes")) {
            for (UnitJob *job : ready)
                job->finishWithout(Verdicts::declined());
            ready.clear();
        }
    }

    ProgressPrinter printer(output, json, log.isOpen() ? &log : nullptr, ProgressPrinter::Verdicts::AfterBars);
    // Units that end before any transfer get their verdict first.
    for (auto &job : jobs)
        if (job->isDone())
            printer.verdict(*job);
    if (!ready.empty())
        runTransfers(printer, ready);
    for (const UnitJob *job : ready) // opened again for the transfer
        output.noteLockFailure(job->lockFailure);

    std::vector<int> codes;
    for (const auto &job : jobs)
        codes.push_back(job->resultCode);
    const int code = Verdicts::exitCode(codes);
    return code == kExitOk && !printer.logHealthy() ? kExitFailed : code;
}

} // namespace Ctl
