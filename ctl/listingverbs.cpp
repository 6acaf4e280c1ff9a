// The listing verbs: list and info.
#include "verbs.h"

#include "catalogue.h"
#include "output.h"
#include "selector.h"
#include "unitjob.h"

#include <QJsonArray>

namespace Ctl {

namespace {

QJsonObject unitJson(const UnitJob &job, const Catalogue &catalogue)
{
    QJsonObject object;
    object.insert(QStringLiteral("path"), QString::fromLocal8Bit(job.entry.path));
    object.insert(QStringLiteral("product"), job.opened ? job.productName : job.entry.productName);
    object.insert(QStringLiteral("serial"), job.entry.serialText);
    object.insert(QStringLiteral("firmware"), ImageCheck::unitStampText(job.fwDate, job.fwTime));
    object.insert(QStringLiteral("appInfoWord"), job.appInfoQueried ? QJsonValue(int(job.appInfoWord)) : QJsonValue());
    const auto choice = job.opened ? catalogue.choose(job.productName, job.fwDate, job.fwTime)
                                   : ImageChoice::Choice<FirmwareEntry>();
    if (choice.entry) {
        const ImageHeader::Values &header = choice.header;
        object.insert(QStringLiteral("image"), catalogue.fileNameOf(choice.entry));
        object.insert(QStringLiteral("imageVersion"), QString::fromStdString(header.versionLabel));
        object.insert(QStringLiteral("imageIs"), QLatin1String(ImageChoice::ageText(choice.verdict)));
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
    // Turns a value into display text: null or empty becomes "-", and a number becomes at least
    // four hex digits, so 26 prints as 0x001a. The app info word is the only number in the record;
    // another numeric field would come out in hex too.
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
    output.line(QStringLiteral("  firmware: %1").arg(stampText(field("firmware"))));
    // An unqueried word drops the whole line instead of showing "-".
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
// another reason, else 4 when a unit's node was not the user's, else 7 when
// another program was using a unit.
int accessExitCode(const std::vector<std::unique_ptr<UnitJob>> &jobs)
{
    // The result does not depend on the order of the units. Busy is recorded only while nothing
    // else is, Denied overwrites it, and Failed ends the search: Busy then Denied gives 7, then 4,
    // and Denied then Busy stays at 4.
    int code = kExitOk;
    for (const auto &job : jobs) {
        if (job->access == UnitJob::Access::Failed)
            return kExitFailed;
        if (job->access == UnitJob::Access::Denied)
            code = kExitDenied;
        else if (job->access == UnitJob::Access::Busy && code == kExitOk)
            code = kExitBusy;
    }
    return code;
}

} // namespace

int listVerb(Output &output, bool json, const Selector *selector, const WaitOption &wait)
{
    DeviceLink lister;
    std::vector<HidUnitEntry> units;
    if (listUnitsWaiting(output, lister, units, selector, wait) < 0) {
        output.err(QStringLiteral("rx330ctl: ") + hidLibraryFailure());
        return kExitFailed;
    }
    std::vector<HidUnitEntry> chosen = units;
    if (selector) {
        const int selected = selectUnits(output, units, *selector, false, chosen);
        if (selected != kExitOk)
            return selected;
    } else if (units.empty() && !json) {
        output.err(noUnitText());
        return kExitNoUnit;
    }
    const std::vector<std::unique_ptr<UnitJob>> jobs = identifiedJobs(output, chosen);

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

} // namespace Ctl
