#pragma once

// The HID library's process-wide state (hid_init, hid_exit, the global error
// text) with one owner per process. Every device link registers when it is
// created and releases when it is destroyed; the library is ended only when
// the last link is gone, so one link never frees what another link's open
// handle still uses (on hidapi's libusb backend hid_exit frees the context of
// every handle). Everything that touches the process-wide state runs under
// one lock: hid_init and hid_exit, and the enumeration and the opens, which
// call hid_init themselves and, on the Windows backend, free and replace the
// global error text that hid_error(NULL) returns. So links in different
// threads never race on that state, and the reason for a failed open is read
// from that open's own error text.
#include <hidapi.h>

namespace HidLibrary {

// A new link: counts it. Touches nothing in the library.
void registerLink();

// A link is gone: hid_exit when it was the last one. Returns true when the
// library was ended.
bool releaseLink();

// hid_init under the lock: 0 on success, -1 on failure.
int init();

// hid_enumerate under the lock. The caller frees the list with
// hid_free_enumeration, which touches nothing process-wide.
hid_device_info *enumerate(unsigned short vendorId, unsigned short productId);

// The device at `path` opened under the lock (DeviceAccess::openDevice):
// null on failure, with the system's reason in `openError`, read before the
// lock is let go (0 when unknown, and after a success).
hid_device *openPath(const char *path, int &openError);

// hid_open (the first device with these ids) under the lock.
hid_device *open(unsigned short vendorId, unsigned short productId, const wchar_t *serialNumber);

// Links registered right now.
int linkCount();

// Whether this system is older than the library needs, so that hid_init
// fails whatever else is right: hidapi's Windows backend needs Windows 8
// (CM_Get_Device_Interface_PropertyW), so on Windows 7 it never starts.
// Always false elsewhere.
bool systemTooOld();

} // namespace HidLibrary
