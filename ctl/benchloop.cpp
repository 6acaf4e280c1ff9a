// update --each: the bench loop. Every unit that appears is updated as soon
// as it is found, several side by side, each with its verdict; a unit that
// stays attached after its verdict is left alone until it is unplugged. Runs
// until Ctrl-C (or SIGTERM, SIGHUP), then ends with a summary.
#include "verbs.h"

#include "output.h"
#include "platform.h"
#include "progressprinter.h"
#include "resultlog.h"
#include "verdicts.h"

#include "engine/unitnames.h"

#include <QElapsedTimer>
#include <QJsonObject>

#include <map>
#include <thread>

namespace Ctl {

namespace {

// The end of a job that was identified but never started, because Ctrl-C
// came first: no verdict, like a unit plugged in after it.

// One unit the loop has met at a path: its job while it runs, and what was
// seen there, so that another unit at the same path counts as new.
struct BenchUnit
{
    QString serial;
    std::unique_ptr<UnitJob> job;
    std::thread worker; // identifies, chooses and sends: the main thread only reports
    bool finished = false;
};

struct Tally
{
    int ok = 0;
    int failed = 0;
    int skipped = 0;
    int units() const { return ok + failed + skipped; }
    QString text() const
    {
        return QStringLiteral("%1 ok, %2 failed, %3 skipped").arg(ok).arg(failed).arg(skipped);
    }
};

} // namespace

int benchLoop(Output &output, bool json, const UpdateOptions &options)
{
    UserImage userImage;
    ResultLog log;
    const int prepared = prepareRun(output, options, userImage, log);
    if (prepared != kExitOk)
        return prepared;
    const Catalogue catalogue;
    DeviceLink lister; // keeps the HID library up for the whole loop
    ProgressPrinter printer(output, json, log.isOpen() ? &log : nullptr, ProgressPrinter::Verdicts::AboveBars);
    std::map<QByteArray, BenchUnit> units; // by path
    Tally tally;
    QElapsedTimer clock;
    clock.start();

    output.err(QStringLiteral("rx330ctl: updating every unit that appears until Ctrl-C; connect each unit by USB "
                              "while holding [MODE] as you switch it on"));
    CtlPlatform::installInterruptCounter();
    CtlPlatform::turnOffConsoleSelection();
    int interruptsSeen = 0;
    bool looking = true;
    qint64 nextLookMs = 0;
    int code = kExitOk;
    for (;;) {
        const int interrupts = CtlPlatform::interruptCount();
        if (interrupts != interruptsSeen) {
            if (interruptsSeen == 0) {
                looking = false;
                printer.notice(QStringLiteral("rx330ctl: interrupted: no new unit is started; the running transfers "
                                              "finish; press Ctrl-C again to stop them at the next block boundary"));
            }
            if (interrupts >= 2 && interruptsSeen < 2) {
                printer.notice(QStringLiteral("rx330ctl: stopping every transfer at the next block boundary"));
                for (auto &entry : units)
                    if (!entry.second.finished)
                        entry.second.job->requestStop();
            }
            interruptsSeen = interrupts;
        }

        if (looking && clock.elapsed() >= nextLookMs) {
            nextLookMs = clock.elapsed() + kUnitPollMs;
            std::vector<HidUnitEntry> listed;
            if (lister.hidListUnits(UnitNames::kVendorId, UnitNames::kProductId, listed) < 0) {
                printer.notice(QStringLiteral("rx330ctl: ") + hidLibraryFailure());
                code = kExitFailed;
                looking = false;
            }
            // A unit that has left (or another at its path) may be updated when it comes again.
            for (auto it = units.begin(); it != units.end();) {
                const bool stillThere = std::any_of(listed.begin(), listed.end(), [&](const HidUnitEntry &unit) {
                    return unit.path == it->first && unit.serialText == it->second.serial;
                });
                it = it->second.finished && !stillThere ? units.erase(it) : std::next(it);
            }
            for (const HidUnitEntry &unit : listed) {
                if (units.count(unit.path))
                    continue;
                BenchUnit &added = units[unit.path];
                added.serial = unit.serialText;
                added.job = std::make_unique<UnitJob>(unit);
                UnitJob *job = added.job.get();
                added.worker = std::thread([job, &catalogue, &userImage, &options, &clock] {
                    job->identify();
                    if (!chooseImage(*job, catalogue, userImage, options))
                        return;
                    // The counter itself, not the main loop's look at it: an
                    // interrupt during the identification starts nothing.
                    if (CtlPlatform::interruptCount() > 0) {
                        job->finishWithout(Verdicts::notStarted());
                        return;
                    }
                    job->startTransfer(clock);
                    job->join();
                });
            }
        }

        std::vector<UnitJob *> running;
        for (auto it = units.begin(); it != units.end();) {
            BenchUnit &unit = it->second;
            if (!unit.finished && unit.job->isDone()) {
                unit.worker.join();
                printer.noteLockFailure(unit.job->lockFailure);
                if (unit.job->resultCode == LinkResult::kBusy || unit.job->resultCode == LinkResult::kNotStarted) {
                    // Another program has it: left alone, and tried again at
                    // the next look. Or Ctrl-C came before its start: left
                    // alone, as a unit plugged in after it.
                    printer.forget(unit.job.get());
                    it = units.erase(it);
                    continue;
                }
                unit.finished = true;
                printer.verdict(*unit.job);
                if (unit.job->resultCode == 0)
                    ++tally.ok;
                else if (unit.job->resultCode == LinkResult::kUpToDate)
                    ++tally.skipped;
                else
                    ++tally.failed;
                printer.forget(unit.job.get());
                unit.job.reset(); // its link and image storage go now, not at the unplug
            }
            if (!unit.finished)
                running.push_back(unit.job.get());
            ++it;
        }
        // The session's end is refused while a unit is in use (being
        // identified or updated), not while the loop only waits for one.
        CtlPlatform::setTransfersRunning(!running.empty());
        const QString status = QStringLiteral("%1 -- %2").arg(tally.text(), looking ? QStringLiteral("waiting for units (Ctrl-C ends)") : QStringLiteral("finishing"));
        printer.report(running, clock.elapsed(), status, false);
        if (!looking && running.empty())
            break;
        if (running.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(kEventWaitMs));
        else
            running.front()->waitDone(kEventWaitMs);
    }
    printer.report({}, clock.elapsed(), QString(), true); // the last frame goes

    if (json)
        output.json({{QStringLiteral("event"), QStringLiteral("summary")},
                     {QStringLiteral("units"), tally.units()},
                     {QStringLiteral("ok"), tally.ok},
                     {QStringLiteral("failed"), tally.failed},
                     {QStringLiteral("skipped"), tally.skipped}},
                    true);
    else
        output.line(QStringLiteral("summary: %1 (%2 in all)").arg(tally.text()).arg(tally.units()));
    // A closed console window ends the program as soon as the counter lets go.
    CtlPlatform::removeInterruptCounter();
    if (code == kExitOk && (tally.failed > 0 || !printer.logHealthy()))
        code = kExitFailed;
    return code;
}

} // namespace Ctl
