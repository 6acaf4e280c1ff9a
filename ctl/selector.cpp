#include "selector.h"

#include "output.h"

#include "engine/unitnames.h"

#include <algorithm>
#include <thread>

namespace Ctl {

QString noUnitText()
{
    return QStringLiteral("rx330ctl: no unit found (vendor and product 0x%1, maker %2); connect the unit by USB "
                          "while holding [MODE] as you switch it on")
        .arg(UnitNames::kVendorId, 4, 16, QLatin1Char('0'))
        .arg(QLatin1String(UnitNames::kMakerName));
}

int listUnits(DeviceLink &lister, std::vector<HidUnitEntry> &units)
{
    return lister.hidListUnits(UnitNames::kVendorId, UnitNames::kProductId, units);
}

std::vector<std::unique_ptr<UnitJob>> identifiedJobs(Output &output, const std::vector<HidUnitEntry> &units)
{
    std::vector<std::unique_ptr<UnitJob>> jobs;
    for (const HidUnitEntry &unit : units)
        jobs.push_back(std::make_unique<UnitJob>(unit));
    // Each thread holds a reference to an element of jobs, so the vector is filled completely
    // before the first thread starts; growing it later would move the elements away.
    std::vector<std::thread> threads;
    for (auto &job : jobs)
        threads.emplace_back([&job] { job->identify(); });
    for (std::thread &thread : threads)
        thread.join();
    // Notices wait until every thread has been joined: lockFailure is then settled, and Output,
    // which has no locking, is used from this thread alone.
    for (const auto &job : jobs)
        output.noteLockFailure(job->lockFailure);
    return jobs;
}

namespace {

void listCandidates(Output &output, const std::vector<HidUnitEntry> &units)
{
    // The path is decoded just as selectUnits decodes it for its comparison, so a printed path
    // given back as --path matches.
    for (const HidUnitEntry &unit : units)
        output.err(QStringLiteral("  --path %1   (%2, serial %3)")
                       .arg(QString::fromLocal8Bit(unit.path), unit.productName,
                            unit.serialText.isEmpty() ? QStringLiteral("none") : unit.serialText));
}

} // namespace

// The first rule that applies decides: all, then path, then serials, then a sole attached unit. On
// any code but kExitOk, chosen is empty and the reason has been printed.
int selectUnits(Output &output, const std::vector<HidUnitEntry> &units, const Selector &selector,
                bool allowAll, std::vector<HidUnitEntry> &chosen)
{
    chosen.clear();
    if (units.empty()) {
        output.err(noUnitText());
        return kExitNoUnit;
    }
    // Without allowAll the flag has no effect and the rules below decide.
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
    // Each serial must name exactly one unit: a missing one or one that
    // several units report ends the run before anything is sent.
    for (const QString &serial : selector.serials) {
        std::vector<HidUnitEntry> matching;
        for (const HidUnitEntry &unit : units)
            if (unit.serialText.compare(serial, Qt::CaseInsensitive) == 0)
                matching.push_back(unit);
        if (matching.empty()) {
            output.err(QStringLiteral("rx330ctl: no unit with serial %1; attached:").arg(serial));
            listCandidates(output, units);
            // Earlier serials may have added units already: if the first is found and the second
            // is missing, the first is dropped too.
            chosen.clear();
            return kExitNoUnit;
        }
        if (matching.size() > 1) {
            output.err(QStringLiteral("rx330ctl: %1 units report serial %2; pick one with --path:")
                           .arg(matching.size())
                           .arg(serial));
            listCandidates(output, matching);
            chosen.clear();
            return kExitUsage;
        }
        // A serial given twice, or as ab1 and AB1, finds the same unit again; comparing paths
        // keeps it in chosen once.
        if (std::none_of(chosen.begin(), chosen.end(),
                         [&](const HidUnitEntry &unit) { return unit.path == matching.front().path; }))
            chosen.push_back(matching.front());
    }
    if (!selector.serials.isEmpty())
        return kExitOk;
    // Nothing was picked: a single unit is taken without asking, but two or more are listed and
    // refused rather than guessed at.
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

} // namespace Ctl
