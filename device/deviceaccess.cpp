#include "device/deviceaccess.h"

#include <QtGlobal>
#include <cerrno>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DeviceAccess {

Diagnosis diagnoseOpenFailure(const QByteArray &path, int openErrno)
{
    Diagnosis diagnosis;
    diagnosis.path = path;
#if defined(Q_OS_LINUX)
    bool denied = openErrno == EACCES || openErrno == EPERM;
    struct stat node;
    // Only a path that names a file is a device node; other backends' paths
    // (libusb's "1-2:1.0") are opaque and give Failed.
    if (!path.isEmpty() && ::stat(path.constData(), &node) == 0 && S_ISCHR(node.st_mode))
        denied = denied || ::access(path.constData(), R_OK | W_OK) != 0;
    if (denied)
        diagnosis.failure = OpenFailure::Denied;
#else
    Q_UNUSED(openErrno)
#endif
    return diagnosis;
}

} // namespace DeviceAccess
