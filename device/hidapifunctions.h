#pragma once
#include <hidapi.h>

// The hidapi functions that the device link calls, each by address (the
// table is defined beside UsbHid): a backend without one of them, the system
// library or the emulated unit, fails to link the core.
struct HidApiFunctions
{
    int (*init)(void);
    int (*exit)(void);
    hid_device_info *(*enumerate)(unsigned short, unsigned short);
    void (*freeEnumeration)(hid_device_info *);
    hid_device *(*open)(unsigned short, unsigned short, const wchar_t *);
    hid_device *(*openPath)(const char *);
    int (*setNonblocking)(hid_device *, int);
    int (*read)(hid_device *, unsigned char *, size_t);
    int (*write)(hid_device *, const unsigned char *, size_t);
    void (*close)(hid_device *);
};

extern const HidApiFunctions kHidApiFunctions;
