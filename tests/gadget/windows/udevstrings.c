// A test-only library preloaded into Wine's device process (winedevice.exe,
// which runs winebus.so, the only part of Wine that calls libudev) in the
// QEMU guest. Wine 8.0's udev bus reads the maker, product and serial of a
// hidraw device from the hidraw device itself, which has none of them, and
// otherwise takes the kernel's HID name ("MAKER PRODUCT") for the product: a
// Windows program then sees the maker "hidraw" and a product that is no USB
// string. Newer Wine reads them from the USB device. This library answers
// those three attributes of a hidraw device from its USB device, and leaves
// HID_NAME out of the HID device's uevent, so that Wine 8.0 reports the
// strings of the USB descriptors as Windows and Linux do; everything else
// goes to libudev unchanged.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

struct udev_device;

typedef const char *(*SysattrFunction)(struct udev_device *, const char *);
typedef const char *(*StringFunction)(struct udev_device *);
typedef struct udev_device *(*ParentFunction)(struct udev_device *, const char *, const char *);

// libudev's own functions. winebus.so is loaded with its libudev in a scope
// of its own, where RTLD_NEXT does not look; opening libudev by name gives
// the copy it uses.
static void *next(const char *name)
{
    static void *libudev;
    if (!libudev)
        libudev = dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
    return libudev ? dlsym(libudev, name) : NULL;
}

static int isUsbString(const char *attribute)
{
    return strcmp(attribute, "manufacturer") == 0 || strcmp(attribute, "product") == 0
        || strcmp(attribute, "serial") == 0;
}

// The HID devices' uevent texts without HID_NAME, one per device, kept for
// the life of the process as libudev keeps its own values.
struct StrippedUevent {
    char *syspath;
    char *text;
    struct StrippedUevent *next;
};
static struct StrippedUevent *strippedUevents;
static pthread_mutex_t strippedMutex = PTHREAD_MUTEX_INITIALIZER;

static const char *withoutHidName(const char *syspath, const char *uevent)
{
    pthread_mutex_lock(&strippedMutex);
    struct StrippedUevent *entry = strippedUevents;
    while (entry && strcmp(entry->syspath, syspath) != 0)
        entry = entry->next;
    if (!entry && (entry = calloc(1, sizeof(*entry))) != NULL) {
        entry->syspath = strdup(syspath);
        entry->next = strippedUevents;
        strippedUevents = entry;
    }
    if (entry) {
        free(entry->text);
        entry->text = malloc(strlen(uevent) + 1);
    }
    if (!entry || !entry->syspath || !entry->text) {
        pthread_mutex_unlock(&strippedMutex);
        return uevent;
    }
    char *out = entry->text;
    for (const char *line = uevent; *line;) {
        const char *end = strchr(line, '\n');
        size_t length = end ? (size_t)(end - line) + 1 : strlen(line);
        if (strncmp(line, "HID_NAME=", 9) != 0) {
            memcpy(out, line, length);
            out += length;
        }
        line += length;
    }
    *out = '\0';
    const char *text = entry->text;
    pthread_mutex_unlock(&strippedMutex);
    return text;
}

const char *udev_device_get_sysattr_value(struct udev_device *device, const char *attribute)
{
    static SysattrFunction sysattr;
    static StringFunction subsystemOf, syspathOf;
    static ParentFunction parentOf;
    if (!sysattr) {
        // (POSIX's way of taking a function from dlsym.)
        *(void **)&subsystemOf = next("udev_device_get_subsystem");
        *(void **)&syspathOf = next("udev_device_get_syspath");
        *(void **)&parentOf = next("udev_device_get_parent_with_subsystem_devtype");
        *(void **)&sysattr = next("udev_device_get_sysattr_value");
    }
    if (!sysattr || !device || !attribute)
        return NULL;
    const char *subsystem = subsystemOf ? subsystemOf(device) : NULL;
    if (subsystem && strcmp(subsystem, "hidraw") == 0 && isUsbString(attribute) && parentOf) {
        struct udev_device *usb = parentOf(device, "usb", "usb_device");
        if (usb)
            return sysattr(usb, attribute);
    }
    const char *value = sysattr(device, attribute);
    if (value && subsystem && strcmp(subsystem, "hid") == 0 && strcmp(attribute, "uevent") == 0 && syspathOf)
        return withoutHidName(syspathOf(device), value);
    return value;
}
