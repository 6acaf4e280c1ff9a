#include "verdicts.h"

#include "ctl.h"
#include "output.h"
#include "platform.h"
#include "device/deviceaccess.h"
#include "engine/hidpacket.h"
#include "engine/linkresult.h"

namespace Ctl {

QString openFailureText(const DeviceAccess::Diagnosis &diagnosis)
{
    const QString path = QString::fromLocal8Bit(diagnosis.path);
    switch (diagnosis.failure) {
    case DeviceAccess::OpenFailure::Denied:
        return QString::fromUtf8(CtlPlatform::deniedTextFormat()).arg(path);
    case DeviceAccess::OpenFailure::InUse:
        return QStringLiteral("busy: %1 is open in another program that keeps it for itself; close that program, "
                              "then plug the unit in again")
            .arg(path);
    case DeviceAccess::OpenFailure::Failed:
        break;
    }
    return QStringLiteral("cannot open %1: the unit may have left, or another program holds it").arg(path);
}

} // namespace Ctl

namespace Verdicts {

namespace {

int codeOf(UnitJob::Access access)
{
    switch (access) {
    case UnitJob::Access::Denied:
        return LinkResult::kDenied;
    case UnitJob::Access::Busy: // busy units are left alone and tried again later (the bench loop)
        return LinkResult::kBusy;
    case UnitJob::Access::Ok:
    case UnitJob::Access::Failed:
        break;
    }
    return LinkResult::kOpenFailed;
}

} // namespace

Verdict busy()
{
    return {LinkResult::kBusy, QString::fromLatin1(kBusyText)};
}

Verdict openFailure(const DeviceAccess::Diagnosis &diagnosis)
{
    return notOpened(UnitJob::accessAfter(diagnosis), Ctl::openFailureText(diagnosis));
}

Verdict notOpened(UnitJob::Access access, const QString &reason)
{
    return {codeOf(access), reason};
}

Verdict noBuiltInImage(const QString &unitProduct)
{
    return {LinkResult::kImageRefused, QStringLiteral("image refused: no built-in image for product \"%1\"").arg(unitProduct)};
}

Verdict otherProduct(const QString &imagePath, const QString &imageProduct, const QString &unitProduct)
{
    return {LinkResult::kImageRefused,
            QStringLiteral("image refused: %1 is for %2, the unit is %3").arg(imagePath, imageProduct, unitProduct)};
}

Verdict older(const QString &imageName, const QString &firmwareStamp)
{
    return {LinkResult::kImageRefused,
            QStringLiteral("image refused: %1 is older than the unit's firmware %2 (--allow-older sends it anyway)")
                .arg(imageName, Ctl::stampText(firmwareStamp))};
}

Verdict upToDate(const QString &imageName, const QString &firmwareStamp)
{
    return {LinkResult::kUpToDate, QStringLiteral("already up to date: %1 equals the unit's firmware %2; "
                                                  "not sent (--allow-reinstall sends it anyway)")
                                       .arg(imageName, Ctl::stampText(firmwareStamp))};
}

Verdict notSupported(const QString &imageName)
{
    return {LinkResult::kImageRefused, QStringLiteral("image refused: %1 is not supported").arg(imageName)};
}

Verdict dryRun(const QString &imageName, int blocks)
{
    return {LinkResult::kOk, QStringLiteral("dry run: would send %1 (%2 blocks, %3 packets); nothing sent")
                                 .arg(imageName)
                                 .arg(blocks)
                                 .arg(blocks * HidPacket::kPacketsPerBlock)};
}

Verdict declined()
{
    return {LinkResult::kDeclined, QStringLiteral("not sent: declined")};
}

Verdict notStarted()
{
    return {LinkResult::kNotStarted, QString()};
}

Verdict transferEnded(const char *reportText, int value)
{
    return {TransferReport::resultCodeOf(reportText, value), QString::fromLatin1(reportText)};
}

int exitCode(const std::vector<int> &codes)
{
    bool denied = false;
    bool refused = false;
    bool busy = false;
    bool declined = false;
    for (const int code : codes) {
        if (code == LinkResult::kDenied)
            denied = true;
        else if (code == LinkResult::kImageRefused)
            refused = true;
        else if (code == LinkResult::kBusy)
            busy = true;
        else if (code == LinkResult::kDeclined)
            declined = true;
        else if (code != LinkResult::kOk && code != LinkResult::kUpToDate)
            return Ctl::kExitFailed;
    }
    if (denied)
        return Ctl::kExitDenied;
    if (refused)
        return Ctl::kExitImageRefused;
    if (busy)
        return Ctl::kExitBusy;
    if (declined)
        return Ctl::kExitDeclined;
    return Ctl::kExitOk;
}

} // namespace Verdicts
