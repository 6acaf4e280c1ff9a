#include "device/deviceaccess.h"

#include <QtGlobal>
#include <cerrno>

#if defined(Q_OS_LINUX)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace DeviceAccess {

hid_device *openDevice(const char *path, int &openError)
{
    errno = 0;
    hid_device *device = hid_open_path(path);
    openError = device ? 0 : errno; // before anything else can overwrite it
    return device;
}

Diagnosis diagnoseOpenFailure(const QByteArray &path, int openError)
{
    Diagnosis diagnosis;
    diagnosis.path = path;
    bool denied = openError == EACCES || openError == EPERM;
#if defined(Q_OS_LINUX)
    struct stat node;
    // Only a path that names a file is a device node; other backends' paths
    // (libusb's "1-2:1.0") are opaque and give Failed.
    if (!path.isEmpty() && ::stat(path.constData(), &node) == 0 && S_ISCHR(node.st_mode))
        denied = denied || ::access(path.constData(), R_OK | W_OK) != 0;
#endif
    if (denied)
        diagnosis.failure = OpenFailure::Denied;
    else if (openError == EBUSY)
        diagnosis.failure = OpenFailure::InUse;
    return diagnosis;
}

} // namespace DeviceAccess
