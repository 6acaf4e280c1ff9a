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
//       against its widgets as UI Automation's providers in the window give
//       them (the widgets' accessible names, which Qt gives as a label's or
//       a button's text). They are read with UI Automation's client API
//       (in this process, across to the window's), or, with
//       RX_UIA_DUMP set, through the stand-in uiautomationcore.dll in the
//       window (RX_UIA_DUMP: the file both name), for a Wine that cannot
//       carry the providers to another process. A widget is named by its
//       object name, the last part of its automation id. Each step waits up
//       to RX_WINDOW_WAIT_S seconds (default 120):
//         OBJECT=TEXT    until the widget's text is TEXT
//         OBJECT^=TEXT   until it starts with TEXT
//         OBJECT!=TEXT   until it is no longer TEXT
//         click:OBJECT   clicks the middle of the widget with the mouse
//         dump           prints every widget's id and text
//       Prints each step's outcome; exit 0 when every step held.
#include <windows.h>
#include <ole2.h>
#include <setupapi.h>
#include <uiautomationcore.h>
#include <uiautomationcoreapi.h>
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

// --- the window's widgets, as UI Automation's providers in the window
// give them: the stand-in uiautomationcore.dll loaded into the window
// (uiautomationcore.c) writes them into the file $RX_UIA_DUMP each time the
// window answers a WM_GETOBJECT for its root; wParam carries a sequence
// number that the file's first line repeats, so an older file is never
// taken for the answer.

#define kMaxWidgets 256
enum { kUiaRootObjectId = -25 }; // WM_GETOBJECT's lParam for the UI Automation root
struct Widget {
    char id[256];
    char text[2048];
    int left, top, width, height;
    int enabled;
};
static struct Widget widgets[kMaxWidgets];
static int widgetCount;
static unsigned long sequence;

// Undoes the stand-in's escapes (\t, \n, \\) in place.
static void unescape(char *text)
{
    char *out = text;
    for (const char *in = text; *in; ++in) {
        if (*in == '\\' && in[1]) {
            ++in;
            *out++ = *in == 't' ? '\t' : *in == 'n' ? '\n' : *in;
        } else {
            *out++ = *in;
        }
    }
    *out = 0;
}

static int readWidgets(const wchar_t *path, unsigned long wanted)
{
    FILE *in = _wfopen(path, L"rb");
    if (!in)
        return 0;
    char line[8192];
    unsigned long seen = 0;
    if (!fgets(line, sizeof(line), in) || sscanf(line, "seq %lu", &seen) != 1 || seen != wanted) {
        fclose(in);
        return 0;
    }
    widgetCount = 0;
    while (widgetCount < kMaxWidgets && fgets(line, sizeof(line), in)) {
        line[strcspn(line, "\r\n")] = 0;
        char *rect = strchr(line, '\t');
        char *enabled = rect ? strchr(rect + 1, '\t') : NULL;
        char *name = enabled ? strchr(enabled + 1, '\t') : NULL;
        if (!name)
            continue;
        *rect++ = *enabled++ = *name++ = 0;
        struct Widget *widget = &widgets[widgetCount];
        if (sscanf(rect, "%d %d %d %d", &widget->left, &widget->top, &widget->width, &widget->height) != 4)
            continue;
        snprintf(widget->id, sizeof(widget->id), "%s", line);
        snprintf(widget->text, sizeof(widget->text), "%s", name);
        unescape(widget->text);
        widget->enabled = atoi(enabled);
        ++widgetCount;
    }
    fclose(in);
    return 1;
}

static BOOL CALLBACK printWindow(HWND window, LPARAM unused)
{
    (void)unused;
    wchar_t title[256];
    char text[768];
    GetWindowTextW(window, title, 256);
    WideCharToMultiByte(CP_UTF8, 0, title, -1, text, sizeof(text), NULL, NULL);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    printf("  top-level window \"%s\" of process %lu%s\n", text, process, IsWindowVisible(window) ? ", visible" : "");
    return TRUE;
}

static HWND findWindow(const wchar_t *title, int seconds)
{
    for (int tenths = seconds * 10; tenths > 0; --tenths) {
        HWND window = FindWindowW(NULL, title);
        if (window && IsWindowVisible(window))
            return window;
        Sleep(100);
    }
    // What there is instead, to tell a window that never came from one
    // under another title.
    EnumWindows(printWindow, 0);
    return NULL;
}

// --- the same widgets through UI Automation's client API in this process,
// across to the providers in the window: the window's node and each
// descendant, depth first (UiaNodeFromHandle, UiaNavigate, UiaGetPropertyValue
// of uiautomationcore.dll, looked up at run time). Each property is asked
// for as the snapshot is taken (no cache), so a later one sees later texts.
// This is the core API that Windows' IUIAutomation sits on; Wine 10.0's
// IUIAutomationElement answers a widget's name and rectangle but not its
// automation id or enabled state (E_NOTIMPL from GetCurrentPropertyValue,
// get_CurrentAutomationId, get_CurrentIsEnabled), which the core API gives.
// The structures as uiautomationcoreapi.h declares them (mingw-w64 only
// from version 11).
struct RxUiaCondition {
    int type; // ConditionType_True: 0
};
struct RxUiaCacheRequest {
    struct RxUiaCondition *viewCondition;
    int scope; // TreeScope_Element: 1
    PROPERTYID *properties;
    int propertyCount;
    int *patterns;
    int patternCount;
    int elementMode; // AutomationElementMode_Full: 1
};
typedef HRESULT(WINAPI *NodeFromHandle)(HWND, HUIANODE *);
typedef HRESULT(WINAPI *Navigate)(HUIANODE, int, struct RxUiaCondition *, struct RxUiaCacheRequest *, SAFEARRAY **,
                                  BSTR *);
typedef HRESULT(WINAPI *GetPropertyValue)(HUIANODE, PROPERTYID, VARIANT *);
typedef HRESULT(WINAPI *NodeFromVariant)(VARIANT *, HUIANODE *);
typedef BOOL(WINAPI *NodeRelease)(HUIANODE);
static struct {
    NodeFromHandle fromHandle;
    Navigate navigate;
    GetPropertyValue property;
    NodeFromVariant fromVariant;
    NodeRelease release;
} uia;
enum {
    kNameProperty = 30005,
    kBoundingRectangleProperty = 30001,
    kIsEnabledProperty = 30010,
    kAutomationIdProperty = 30011,
    kNavigateNextSibling = 1,
    kNavigateFirstChild = 3,
};

static int loadUia(void)
{
    if (uia.fromHandle)
        return 1;
    HMODULE core = LoadLibraryW(L"uiautomationcore.dll");
    if (!core)
        return 0;
    uia.navigate = (Navigate)(void (*)(void))GetProcAddress(core, "UiaNavigate");
    uia.property = (GetPropertyValue)(void (*)(void))GetProcAddress(core, "UiaGetPropertyValue");
    uia.fromVariant = (NodeFromVariant)(void (*)(void))GetProcAddress(core, "UiaHUiaNodeFromVariant");
    uia.release = (NodeRelease)(void (*)(void))GetProcAddress(core, "UiaNodeRelease");
    uia.fromHandle = (NodeFromHandle)(void (*)(void))GetProcAddress(core, "UiaNodeFromHandle");
    if (!uia.navigate || !uia.property || !uia.fromVariant || !uia.release || !uia.fromHandle) {
        uia.fromHandle = NULL;
        return 0;
    }
    CoInitializeEx(NULL, COINIT_MULTITHREADED);
    return 1;
}

static void uiaString(HUIANODE node, PROPERTYID property, char *out, int size)
{
    out[0] = 0;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(uia.property(node, property, &value)) && V_VT(&value) == VT_BSTR && V_BSTR(&value))
        WideCharToMultiByte(CP_UTF8, 0, V_BSTR(&value), -1, out, size, NULL, NULL);
    VariantClear(&value);
}

// The node next to node in direction (first child, next sibling), or NULL.
static HUIANODE uiaNext(HUIANODE node, int direction)
{
    struct RxUiaCondition all = {0};
    struct RxUiaCacheRequest request = {&all, 1, NULL, 0, NULL, 0, 1};
    SAFEARRAY *found = NULL;
    BSTR tree = NULL;
    HUIANODE next = NULL;
    if (SUCCEEDED(uia.navigate(node, direction, &all, &request, &found, &tree)) && found) {
        LONG index[2] = {0, 0};
        VARIANT element;
        VariantInit(&element);
        if (SUCCEEDED(SafeArrayGetElement(found, index, &element)) && FAILED(uia.fromVariant(&element, &next)))
            next = NULL;
        VariantClear(&element);
    }
    if (found)
        SafeArrayDestroy(found);
    SysFreeString(tree);
    return next;
}

static void uiaWidget(HUIANODE node)
{
    struct Widget *widget = &widgets[widgetCount++];
    char id[512];
    uiaString(node, kAutomationIdProperty, id, sizeof(id));
    const char *dot = strrchr(id, '.');
    snprintf(widget->id, sizeof(widget->id), "%s", dot ? dot + 1 : id);
    uiaString(node, kNameProperty, widget->text, sizeof(widget->text));
    VARIANT value;
    VariantInit(&value);
    widget->enabled = SUCCEEDED(uia.property(node, kIsEnabledProperty, &value)) && V_VT(&value) == VT_BOOL
                   && V_BOOL(&value) == VARIANT_TRUE;
    VariantClear(&value);
    double rect[4] = {0, 0, 0, 0};
    VariantInit(&value);
    if (SUCCEEDED(uia.property(node, kBoundingRectangleProperty, &value)) && V_VT(&value) == (VT_ARRAY | VT_R8)) {
        for (LONG i = 0; i < 4; ++i)
            SafeArrayGetElement(V_ARRAY(&value), &i, &rect[i]);
    }
    VariantClear(&value);
    widget->left = (int)rect[0];
    widget->top = (int)rect[1];
    widget->width = (int)rect[2];
    widget->height = (int)rect[3];
}

static void uiaChildren(HUIANODE node, int depth)
{
    if (depth >= 16)
        return;
    HUIANODE child = uiaNext(node, kNavigateFirstChild);
    while (child && widgetCount < kMaxWidgets) {
        uiaWidget(child);
        uiaChildren(child, depth + 1);
        HUIANODE next = uiaNext(child, kNavigateNextSibling);
        uia.release(child);
        child = next;
    }
    if (child)
        uia.release(child);
}

static int uiaSnapshot(HWND window)
{
    HUIANODE root = NULL;
    if (!loadUia() || FAILED(uia.fromHandle(window, &root)) || !root)
        return 0;
    widgetCount = 0;
    uiaChildren(root, 0);
    uia.release(root);
    return widgetCount > 0;
}

static int snapshot(HWND window)
{
    wchar_t path[MAX_PATH];
    if (!GetEnvironmentVariableW(L"RX_UIA_DUMP", path, MAX_PATH))
        return uiaSnapshot(window);
    const unsigned long wanted = ++sequence;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_GETOBJECT, (WPARAM)wanted, (LPARAM)kUiaRootObjectId, SMTO_ABORTIFHUNG, 10000,
                             &answer))
        return 0;
    return readWidgets(path, wanted);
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
    if (!widget->enabled || widget->width <= 0 || widget->height <= 0)
        return 0;
    const int x = widget->left + widget->width / 2, y = widget->top + widget->height / 2;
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
                printf("widget %s: \"%s\"%s\n", widgets[w].id, widgets[w].text, widgets[w].enabled ? "" : " (disabled)");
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
        return runWindowSteps(argv[2], argc - 3, argv + 3);
    }
    fprintf(stderr, "usage: rxwinguest hold PATH SECONDS | units COUNT SECONDS | window TITLE STEP...\n");
    return 2;
}
