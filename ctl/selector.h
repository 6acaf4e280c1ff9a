#pragma once
#include "device/devicelink.h"
#include "unitjob.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace Ctl {

class Output;

// Which units a verb works on: --path, --serial (a list) or --all.
struct Selector
{
    QString path;
    QStringList serials; // compared without regard to letter case
    bool all = false;
    bool given() const { return !path.isNull() || !serials.isEmpty() || all; }
};

// Lists the maker units; -1 when the HID library cannot be initialised. The
// caller keeps `lister` for the whole run, so the library stays initialised
// from the listing through every unit's link instead of ending in between.
int listUnits(DeviceLink &lister, std::vector<HidUnitEntry> &units);

// A job per unit, every unit identified at the same time, each through its own
// link; a unit identified without its lock is said once (Output::lockNotice).
std::vector<std::unique_ptr<UnitJob>> identifiedJobs(Output &output, const std::vector<HidUnitEntry> &units);

// The units the selector names, or an exit code (with its line on stderr).
int selectUnits(Output &output, const std::vector<HidUnitEntry> &units, const Selector &selector,
                bool allowAll, std::vector<HidUnitEntry> &chosen);

// The line that says no unit is attached, and how to attach one.
QString noUnitText();

} // namespace Ctl
