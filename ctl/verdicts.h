#pragma once
#include "unitjob.h"

#include <QString>
#include <memory>
#include <vector>

namespace DeviceAccess {
struct Diagnosis;
}

// rx330ctl's words for the system's result codes (engine/linkresult.h): the
// verdict each unit ends with, its code and its text, made here and nowhere
// else; and the program's exit code for the verdicts of a run.
namespace Verdicts {

// The verdict of a unit whose lock another program holds: it is left alone.
constexpr char kBusyText[] = "busy: another program is using this unit";

struct Verdict {
    int code = 0;
    QString text;
};

// Before the transfer.
Verdict busy(); // another program holds the unit's lock
Verdict openFailure(const DeviceAccess::Diagnosis &diagnosis);
// A unit identify() could not open: its access and the reason it gave.
Verdict notOpened(UnitJob::Access access, const QString &reason);
Verdict noBuiltInImage(const QString &unitProduct);
Verdict otherProduct(const QString &imagePath, const QString &imageProduct, const QString &unitProduct);
// `firmwareStamp`: the unit's firmware as YYYYMMDDhhmm (ImageCheck::unitStampText).
Verdict older(const QString &imageName, const QString &firmwareStamp);
Verdict upToDate(const QString &imageName, const QString &firmwareStamp);
Verdict notSupported(const QString &imageName);
Verdict dryRun(const QString &imageName, int blocks);
Verdict declined();
Verdict notStarted(); // the bench loop: Ctrl-C came before the unit's start

// The transfer's final report: its text, and 0 for "ok" or its failure's code.
Verdict transferEnded(const char *reportText, int value);

// The exit code of a run whose units ended with these verdicts' codes: a
// failed transfer first, then denied, refused, busy and declined.
int exitCode(const std::vector<int> &codes);

} // namespace Verdicts
