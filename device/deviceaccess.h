#pragma once
#include <QByteArray>

// Why a unit's device could not be opened, as far as the platform can tell.
// hidapi reports a failed open as a null handle only; on Linux the usual
// cause is a hidraw node that the user may not read or write (the udev rule
// of packaging/ is missing), which deserves a precise answer instead of
// "device not found". This reports what it found; the programs word it.
namespace DeviceAccess {

enum class OpenFailure {
    Denied, // the user may not open the device node
    Failed, // any other reason, or a platform that cannot tell
};

struct Diagnosis {
    OpenFailure failure = OpenFailure::Failed;
    QByteArray path; // the unit's path that was looked at (the device node when Denied)
};

// `path` is the unit's HID path as the library reported it; `openErrno` the
// errno seen right after the failed open (0 when unknown). On Linux a path
// that names an existing file (the hidraw backend's /dev/hidrawN) is checked
// for read and write access; other path forms and other platforms give Failed.
Diagnosis diagnoseOpenFailure(const QByteArray &path, int openErrno);

} // namespace DeviceAccess
