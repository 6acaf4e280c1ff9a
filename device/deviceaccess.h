#pragma once
#include <QByteArray>
#include <hidapi.h>

// Why a unit's device could not be opened, as far as the platform can tell.
// hidapi reports a failed open as a null handle only; on Linux the usual
// cause is a hidraw node that the user may not read or write (the udev rule
// of packaging/ is missing), on Windows a device that another program has
// open for itself. Each deserves a precise answer instead of "device not
// found". This reports what it found; the programs word it. One file per
// platform: deviceaccess.cpp (Linux and the rest), deviceaccess_windows.cpp.
namespace DeviceAccess {

enum class OpenFailure {
    Denied, // the user may not open the device
    InUse,  // another program has the device open for itself (Windows' sharing violation)
    Failed, // any other reason, or a platform that cannot tell
};

struct Diagnosis {
    OpenFailure failure = OpenFailure::Failed;
    QByteArray path; // the unit's path that was looked at (the device node when Denied)
};

// Opens the device at `path` with hidapi's hid_open_path; on failure
// `openError` receives the system's reason (0 when unknown, and after a
// success): errno on POSIX; on Windows the error code in hidapi's own error
// text (hid_error(NULL)), since the backend's clean-up overwrites
// GetLastError before it returns. On Windows a device that another program
// keeps for itself is refused here with ERROR_SHARING_VIOLATION (see
// deviceaccess_windows.cpp). Called only under the HID library's lock
// (HidLibrary::openPath), which keeps other threads off the error text.
hid_device *openDevice(const char *path, int &openError);

// `path` is the unit's HID path as the library reported it; `openError` what
// openDevice gave for the failed open. On Linux a path that names
// an existing file (the hidraw backend's /dev/hidrawN) is also checked for
// read and write access; on Windows the code alone tells.
Diagnosis diagnoseOpenFailure(const QByteArray &path, int openError);

} // namespace DeviceAccess
