#include "device/deviceaccess.h"

#include <QByteArray>
#include <cerrno>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DeviceAccess {

namespace {

constexpr char kRuleFile[] = "70-rx330-updater.rules";

QString neutralReason(const QByteArray &path)
{
    return QStringLiteral("cannot open %1: the unit may have left, or another program holds it")
        .arg(QString::fromLocal8Bit(path));
}

} // namespace

Diagnosis diagnoseOpenFailure(const QByteArray &path, int openErrno)
{
    Diagnosis diagnosis;
    diagnosis.reason = neutralReason(path);
#if defined(Q_OS_LINUX)
    bool denied = openErrno == EACCES || openErrno == EPERM;
    struct stat node;
    // Only a path that names a file is a device node; other backends' paths
    // (libusb's "1-2:1.0") are opaque and get the neutral text.
    if (!path.isEmpty() && ::stat(path.constData(), &node) == 0 && S_ISCHR(node.st_mode))
        denied = denied || ::access(path.constData(), R_OK | W_OK) != 0;
    if (denied) {
        diagnosis.failure = OpenFailure::Denied;
        diagnosis.reason = QStringLiteral(
            "permission denied on %1: the user may not read and write it; install the udev rule "
            "(as root: cp packaging/%2 /etc/udev/rules.d/ && udevadm control --reload-rules "
            "&& udevadm trigger, or /usr/lib/udev/rules.d/%2 from the package), then plug the unit in again")
            .arg(QString::fromLocal8Bit(path), QLatin1String(kRuleFile));
    }
#else
    Q_UNUSED(openErrno)
#endif
    return diagnosis;
}

} // namespace DeviceAccess
