// A test-only cfgmgr32.dll for running the shipped Windows programs under
// Wine 8.0 against a unit on the QEMU guest's USB gadget. Wine 8.0's own
// cfgmgr32 lacks CM_Get_Device_Interface_PropertyW, so hidapi's hid_init
// fails, and its two device-interface list functions are stubs that fail,
// so hidapi's enumeration finds nothing. This stand-in gives hidapi what it
// resolves: the two list functions written over SetupDi, which Wine
// implements; the device-node functions forwarded to Wine's setupapi
// (cfgmgr32.def), which implements them; and the interface property
// function answering "no such value" (hidapi then leaves the bus type
// unknown; the strings still come from HidD_Get*String).
// Loaded with WINEDLLOVERRIDES=cfgmgr32=n,b from the guest prefix's system32.
#include <windows.h>
#include <setupapi.h>
#include <wchar.h>

typedef DWORD CONFIGRET;
typedef const void *DevPropKeyPointer;

enum {
    kCrSuccess = 0x00,
    kCrInvalidPointer = 0x03,
    kCrInvalidFlag = 0x04,
    kCrFailure = 0x13,
    kCrBufferSmall = 0x1A,
    kCrNoSuchValue = 0x25,
};

enum {
    kListPresent = 0x0,
    kListAllDevices = 0x1,
};

// Walks the interfaces of one class; writes their paths as a double-NUL
// list into buffer (when there is room) and returns the number of WCHARs the
// whole list takes, the final NUL included. Returns 0 on a SetupDi failure.
static ULONG interfaceList(const GUID *guid, const WCHAR *deviceId, ULONG flags, WCHAR *buffer, ULONG capacity)
{
    DWORD setFlags = DIGCF_DEVICEINTERFACE | (flags == kListPresent ? DIGCF_PRESENT : 0);
    HDEVINFO set = SetupDiGetClassDevsW(guid, deviceId, NULL, setFlags);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    ULONG used = 0;
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, NULL, guid, index, &data); ++index) {
        DWORD size = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &data, NULL, 0, &size, NULL);
        if (size == 0)
            continue;
        SP_DEVICE_INTERFACE_DETAIL_DATA_W *detail = HeapAlloc(GetProcessHeap(), 0, size);
        if (!detail)
            break;
        detail->cbSize = sizeof(*detail);
        if (SetupDiGetDeviceInterfaceDetailW(set, &data, detail, size, NULL, NULL)) {
            ULONG length = (ULONG)wcslen(detail->DevicePath) + 1;
            if (buffer && used + length < capacity)
                memcpy(buffer + used, detail->DevicePath, length * sizeof(WCHAR));
            used += length;
        }
        HeapFree(GetProcessHeap(), 0, detail);
    }
    SetupDiDestroyDeviceInfoList(set);
    if (buffer && used < capacity)
        buffer[used] = 0;
    return used + 1;
}

__declspec(dllexport) CONFIGRET WINAPI CM_Get_Device_Interface_List_SizeW(PULONG length, LPGUID guid,
                                                                          WCHAR *deviceId, ULONG flags)
{
    if (!length || !guid)
        return kCrInvalidPointer;
    if (flags & ~kListAllDevices)
        return kCrInvalidFlag;
    ULONG needed = interfaceList(guid, deviceId, flags, NULL, 0);
    if (needed == 0)
        return kCrFailure;
    *length = needed;
    return kCrSuccess;
}

__declspec(dllexport) CONFIGRET WINAPI CM_Get_Device_Interface_ListW(LPGUID guid, WCHAR *deviceId, WCHAR *buffer,
                                                                     ULONG capacity, ULONG flags)
{
    if (!guid || !buffer || capacity == 0)
        return kCrInvalidPointer;
    if (flags & ~kListAllDevices)
        return kCrInvalidFlag;
    ULONG needed = interfaceList(guid, deviceId, flags, buffer, capacity);
    if (needed == 0)
        return kCrFailure;
    if (needed > capacity) {
        buffer[0] = 0;
        return kCrBufferSmall;
    }
    return kCrSuccess;
}

// Windows 7's cfgmgr32 has no such function (built with RX_CFGMGR32_WINDOWS7).
#ifndef RX_CFGMGR32_WINDOWS7
__declspec(dllexport) CONFIGRET WINAPI CM_Get_Device_Interface_PropertyW(const WCHAR *interfacePath,
                                                                         DevPropKeyPointer key, ULONG *type,
                                                                         BYTE *buffer, PULONG size, ULONG flags)
{
    (void)interfacePath; (void)key; (void)type; (void)buffer; (void)flags;
    if (!size)
        return kCrInvalidPointer;
    return kCrNoSuchValue;
}
#endif

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    (void)instance; (void)reason; (void)reserved;
    return TRUE;
}
