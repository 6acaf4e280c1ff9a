// A test-only Windows program for the Windows group of the end-to-end test,
// run under Wine beside the shipped programs:
//
//   rxwinguest hold PATH SECONDS
//       opens the HID device PATH (as rx330ctl lists it) for reading and
//       writing without sharing it, the way another program may take a
//       unit for itself, prints "holding" and whether a second open that
//       shares is refused, and keeps the unit for SECONDS.
//   rxwinguest units COUNT SECONDS
//       waits up to SECONDS until COUNT units (HID interfaces of vendor and
//       product 0x0250) are present, prints "units COUNT" and stays until
//       it is ended: a program that keeps Wine's device services running
//       between the programs under test, which exchange no report with the
//       units before them.
//   rxwinguest window TITLE STEP...
//       waits for the top-level window TITLE and runs the steps in order
//       against its widgets, read through UI Automation (the widgets'
//       accessible names, which Qt gives as a label's or a button's text);
//       a widget is named by its object name, the last part of its
//       automation id. Each step waits up to RX_WINDOW_WAIT_S seconds
//       (default 120):
//         OBJECT=TEXT    until the widget's text is TEXT
//         OBJECT^=TEXT   until it starts with TEXT
//         OBJECT!=TEXT   until it is no longer TEXT
//         click:OBJECT   clicks the middle of the widget with the mouse
//         dump           prints every widget's id and text
//       Prints each step's outcome; exit 0 when every step held.
#define COBJMACROS
#include <windows.h>
#include <oleauto.h>
#include <setupapi.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

// --- hold

static int hold(const char *path, int seconds)
{
    wchar_t wide[1024];
    if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1024))
        return 2;
    HANDLE handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    if (handle == INVALID_HANDLE_VALUE) {
        printf("cannot open %s: error %lu\n", path, GetLastError());
        return 1;
    }
    // Whether Wine keeps others out: a second open for reading and writing
    // that shares both must fail with a sharing violation while this one
    // shares nothing.
    HANDLE second = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
    const DWORD secondError = second == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (second != INVALID_HANDLE_VALUE)
        CloseHandle(second);
    printf("holding; a second open is refused: %s (error %lu)\n", secondError == ERROR_SHARING_VIOLATION ? "yes" : "no",
           secondError);
    fflush(stdout);
    Sleep((DWORD)seconds * 1000);
    CloseHandle(handle);
    printf("released\n");
    return 0;
}

// --- units

static int countUnits(void)
{
    static const GUID hidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
    HDEVINFO set = SetupDiGetClassDevsW(&hidInterface, NULL, NULL, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE)
        return 0;
    int count = 0;
    SP_DEVICE_INTERFACE_DATA data;
    data.cbSize = sizeof(data);
    for (DWORD index = 0; SetupDiEnumDeviceInterfaces(set, NULL, &hidInterface, index, &data); ++index) {
        union {
            SP_DEVICE_INTERFACE_DETAIL_DATA_W detail;
            char bytes[2048];
        } buffer;
        buffer.detail.cbSize = sizeof(buffer.detail);
        if (!SetupDiGetDeviceInterfaceDetailW(set, &data, &buffer.detail, sizeof(buffer), NULL, NULL))
            continue;
        _wcslwr(buffer.detail.DevicePath);
        count += wcsstr(buffer.detail.DevicePath, L"vid_0250&pid_0250") != NULL;
    }
    SetupDiDestroyDeviceInfoList(set);
    return count;
}

static int waitForUnits(int wanted, int seconds)
{
    int count = 0;
    for (int tenths = seconds * 10; tenths > 0 && (count = countUnits()) < wanted; --tenths)
        Sleep(100);
    if (count < wanted) {
        printf("only %d of %d units after %d s\n", count, wanted, seconds);
        return 1;
    }
    printf("units %d\n", count);
    Sleep(INFINITE);
    return 0;
}

// --- UI Automation's client functions (uiautomationcore.dll; mingw-w64
// declares only the provider side)

typedef void *UiaNode;
struct UiaConditionHead {
    int type; // 0: true
};
struct UiaCacheRequestData {
    struct UiaConditionHead *viewCondition;
    int scope; // 1: the element itself
    int *properties;
    int propertyCount;
    int *patterns;
    int patternCount;
    int elementMode; // 1: full
};
enum { kNavigateNextSibling = 1, kNavigateFirstChild = 3 };
enum { kBoundingRectangleId = 30001, kNameId = 30005, kAutomationIdId = 30011 };

typedef HRESULT(WINAPI *NodeFromHandleFunction)(HWND, UiaNode *);
typedef BOOL(WINAPI *NodeReleaseFunction)(UiaNode);
typedef HRESULT(WINAPI *GetPropertyValueFunction)(UiaNode, int, VARIANT *);
typedef HRESULT(WINAPI *NavigateFunction)(UiaNode, int, struct UiaConditionHead *, struct UiaCacheRequestData *,
                                          SAFEARRAY **, BSTR *);
typedef HRESULT(WINAPI *NodeFromVariantFunction)(VARIANT *, UiaNode *);

static NodeFromHandleFunction nodeFromHandle;
static NodeReleaseFunction nodeRelease;
static GetPropertyValueFunction getPropertyValue;
static NavigateFunction navigate;
static NodeFromVariantFunction nodeFromVariant;

static int loadUia(void)
{
    HMODULE module = LoadLibraryW(L"uiautomationcore.dll");
    if (!module)
        return 0;
    nodeFromHandle = (NodeFromHandleFunction)(void (*)(void))GetProcAddress(module, "UiaNodeFromHandle");
    nodeRelease = (NodeReleaseFunction)(void (*)(void))GetProcAddress(module, "UiaNodeRelease");
    getPropertyValue = (GetPropertyValueFunction)(void (*)(void))GetProcAddress(module, "UiaGetPropertyValue");
    navigate = (NavigateFunction)(void (*)(void))GetProcAddress(module, "UiaNavigate");
    nodeFromVariant = (NodeFromVariantFunction)(void (*)(void))GetProcAddress(module, "UiaHUiaNodeFromVariant");
    return nodeFromHandle && nodeRelease && getPropertyValue && navigate && nodeFromVariant;
}

// A node's string property as UTF-8 (empty when it has none).
static void stringProperty(UiaNode node, int property, char *out, int size)
{
    out[0] = 0;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(getPropertyValue(node, property, &value)) && V_VT(&value) == VT_BSTR && V_BSTR(&value))
        WideCharToMultiByte(CP_UTF8, 0, V_BSTR(&value), -1, out, size, NULL, NULL);
    VariantClear(&value);
}

static UiaNode step(UiaNode node, int direction)
{
    struct UiaConditionHead all = {0};
    struct UiaCacheRequestData request = {&all, 1, NULL, 0, NULL, 0, 1};
    SAFEARRAY *data = NULL;
    BSTR structure = NULL;
    UiaNode found = NULL;
    if (SUCCEEDED(navigate(node, direction, &all, &request, &data, &structure)) && data) {
        LONG index[2] = {0, 0};
        SafeArrayGetLBound(data, 1, &index[0]);
        SafeArrayGetLBound(data, 2, &index[1]);
        VARIANT element;
        VariantInit(&element);
        if (SUCCEEDED(SafeArrayGetElement(data, index, &element)))
            nodeFromVariant(&element, &found);
        VariantClear(&element);
        SafeArrayDestroy(data);
    }
    SysFreeString(structure);
    return found;
}

// The widget names of the window, depth first: the object name (the last
// part of the automation id) and the text of each.
#define kMaxWidgets 256
struct Widget {
    char id[256];
    char text[512];
    UiaNode node;
};
static struct Widget widgets[kMaxWidgets];
static int widgetCount;

static void collect(UiaNode node, int depth)
{
    for (UiaNode child = step(node, kNavigateFirstChild); child && widgetCount < kMaxWidgets && depth < 16;) {
        struct Widget *widget = &widgets[widgetCount++];
        char id[256];
        stringProperty(child, kAutomationIdId, id, sizeof(id));
        const char *dot = strrchr(id, '.');
        snprintf(widget->id, sizeof(widget->id), "%s", dot ? dot + 1 : id);
        stringProperty(child, kNameId, widget->text, sizeof(widget->text));
        widget->node = child;
        collect(child, depth + 1);
        child = step(child, kNavigateNextSibling);
    }
}

static void releaseWidgets(void)
{
    for (int i = 0; i < widgetCount; ++i)
        nodeRelease(widgets[i].node);
    widgetCount = 0;
}

static HWND findWindow(const wchar_t *title, int seconds)
{
    for (int tenths = seconds * 10; tenths > 0; --tenths) {
        HWND window = FindWindowW(NULL, title);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(100);
    }
    return NULL;
}

static int snapshot(HWND window)
{
    releaseWidgets();
    UiaNode root = NULL;
    if (FAILED(nodeFromHandle(window, &root)) || !root)
        return 0;
    collect(root, 0);
    nodeRelease(root);
    return 1;
}

static struct Widget *widgetNamed(const char *id)
{
    for (int i = 0; i < widgetCount; ++i) {
        if (strcmp(widgets[i].id, id) == 0)
            return &widgets[i];
    }
    return NULL;
}

static int click(struct Widget *widget)
{
    VARIANT value;
    VariantInit(&value);
    if (FAILED(getPropertyValue(widget->node, kBoundingRectangleId, &value)) || V_VT(&value) != (VT_ARRAY | VT_R8)) {
        printf("no bounding rectangle for %s (type %d)\n", widget->id, V_VT(&value));
        VariantClear(&value);
        return 0;
    }
    double *rect = NULL;
    SafeArrayAccessData(V_ARRAY(&value), (void **)&rect);
    const int x = (int)(rect[0] + rect[2] / 2), y = (int)(rect[1] + rect[3] / 2);
    SafeArrayUnaccessData(V_ARRAY(&value));
    VariantClear(&value);
    SetCursorPos(x, y);
    Sleep(100);
    INPUT inputs[2];
    memset(inputs, 0, sizeof(inputs));
    inputs[0].type = inputs[1].type = INPUT_MOUSE;
    inputs[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    inputs[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &inputs[0], sizeof(INPUT));
    Sleep(100);
    SendInput(1, &inputs[1], sizeof(INPUT));
    printf("clicked %s at %d,%d\n", widget->id, x, y);
    return 1;
}

static int runWindowSteps(const char *title, int count, char **steps)
{
    if (!loadUia()) {
        printf("UI Automation's client functions are missing\n");
        return 2;
    }
    const char *waitText = getenv("RX_WINDOW_WAIT_S");
    const int waitSeconds = waitText ? atoi(waitText) : 120;
    wchar_t wideTitle[256];
    MultiByteToWideChar(CP_UTF8, 0, title, -1, wideTitle, 256);
    HWND window = findWindow(wideTitle, waitSeconds);
    if (!window) {
        printf("FAIL: no window \"%s\" within %d s\n", title, waitSeconds);
        return 1;
    }
    int failures = 0;
    for (int i = 0; i < count; ++i) {
        const char *action = steps[i];
        if (strcmp(action, "dump") == 0) {
            snapshot(window);
            for (int w = 0; w < widgetCount; ++w)
                printf("widget %s: \"%s\"\n", widgets[w].id, widgets[w].text);
            continue;
        }
        char id[256] = "", text[512] = "";
        int mode = 0; // 0 click, 1 equals, 2 starts with, 3 differs
        if (strncmp(action, "click:", 6) == 0) {
            snprintf(id, sizeof(id), "%s", action + 6);
        } else {
            const char *sign = strpbrk(action, "^!=");
            if (!sign || sign == action) {
                printf("unknown step \"%s\"\n", action);
                return 2;
            }
            snprintf(id, sizeof(id), "%.*s", (int)(sign - action), action);
            mode = *sign == '=' ? 1 : *sign == '^' ? 2 : 3;
            snprintf(text, sizeof(text), "%s", sign + (mode == 1 ? 1 : 2));
        }
        int held = 0;
        char seen[512] = "(no such widget)";
        for (int tenths = waitSeconds * 10; tenths > 0 && !held; --tenths) {
            if (!snapshot(window)) {
                Sleep(100);
                continue;
            }
            struct Widget *widget = widgetNamed(id);
            if (widget) {
                snprintf(seen, sizeof(seen), "%s", widget->text);
                held = mode == 0 ? click(widget)
                     : mode == 1 ? strcmp(widget->text, text) == 0
                     : mode == 2 ? strncmp(widget->text, text, strlen(text)) == 0
                                 : strcmp(widget->text, text) != 0;
            }
            if (!held)
                Sleep(100);
        }
        printf("%s: %s (\"%s\" shows \"%s\")\n", held ? "PASS" : "FAIL", action, id, seen);
        fflush(stdout);
        failures += !held;
    }
    releaseWidgets();
    return failures == 0 ? 0 : 1;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IONBF, 0);
    if (argc == 4 && strcmp(argv[1], "hold") == 0)
        return hold(argv[2], atoi(argv[3]));
    if (argc == 4 && strcmp(argv[1], "units") == 0)
        return waitForUnits(atoi(argv[2]), atoi(argv[3]));
    if (argc >= 4 && strcmp(argv[1], "window") == 0) {
        CoInitializeEx(NULL, COINIT_MULTITHREADED);
        const int status = runWindowSteps(argv[2], argc - 3, argv + 3);
        CoUninitialize();
        return status;
    }
    fprintf(stderr, "usage: rxwinguest hold PATH SECONDS | units COUNT SECONDS | window TITLE STEP...\n");
    return 2;
}
