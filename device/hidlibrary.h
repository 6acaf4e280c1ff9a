#pragma once

// The HID library's process-wide state (hid_init, hid_exit) with one owner per
// process. Every device link registers when it is created and releases when it
// is destroyed; the library is ended only when the last link is gone, so one
// link never frees what another link's open handle still uses (on hidapi's
// libusb backend hid_exit frees the context of every handle). hid_init and
// hid_exit run under one lock, so links in different threads never race on them.
namespace HidLibrary {

// A new link: counts it. Touches nothing in the library.
void registerLink();

// A link is gone: hid_exit when it was the last one. Returns true when the
// library was ended.
bool releaseLink();

// hid_init under the lock: 0 on success, -1 on failure.
int init();

// Links registered right now.
int linkCount();

} // namespace HidLibrary
