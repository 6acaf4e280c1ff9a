// A test-only uiautomationcore.dll for reading the shipped window under
// Wine 8.0 in the QEMU guest. Qt's windows plug-in gives its widgets to
// UI Automation as providers (a label's or a button's text as its name, the
// object names as its automation id) and hands them over in WM_GETOBJECT
// through UiaReturnRawElementProvider, which it resolves from this library
// at run time. Wine 8.0 cannot carry a provider tree to a client in another
// process (the client's navigation hangs in ole's marshalling), so this
// stand-in reads the tree where it is handed over, in the window's own GUI
// thread, and writes what a screen reader would see into a file that the
// test's helper (rxwinguest window) reads:
//
//   seq N                      N: the WM_GETOBJECT's wParam, set by the helper
//   ID<TAB>L T W H<TAB>E<TAB>NAME   one line per widget, depth first: the
//                              object name (the automation id's last part),
//                              its screen rectangle, 1 when enabled, and its
//                              name in UTF-8 (tab, newline and backslash
//                              escaped as \t, \n and \\)
//
// The file is $RX_UIA_DUMP, written whole under another name and then
// renamed over it. The event functions answer that no client listens, so
// Qt raises none. Loaded with WINEDLLOVERRIDES=uiautomationcore=n from the
// guest prefix's system32, for the window only.
#define COBJMACROS
#include <windows.h>
#include <initguid.h>
#include <ole2.h>
#include <uiautomationcore.h>
#include <uiautomationcoreapi.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

enum { kMaxDepth = 16, kMaxWidgets = 512 };

// UI Automation's property ids (uiautomationclient.h, which mingw-w64's
// provider headers do not include).
enum { kNameProperty = 30005, kIsEnabledProperty = 30010, kAutomationIdProperty = 30011 };

// The property's string as escaped UTF-8 into out (empty when none).
static void stringProperty(IRawElementProviderSimple *element, PROPERTYID property, char *out, int size)
{
    out[0] = 0;
    VARIANT value;
    VariantInit(&value);
    if (SUCCEEDED(IRawElementProviderSimple_GetPropertyValue(element, property, &value)) && V_VT(&value) == VT_BSTR
        && V_BSTR(&value)) {
        char raw[2048];
        if (WideCharToMultiByte(CP_UTF8, 0, V_BSTR(&value), -1, raw, sizeof(raw), NULL, NULL) > 0) {
            int used = 0;
            for (const char *c = raw; *c && used < size - 3; ++c) {
                const char escaped = *c == '\t' ? 't' : *c == '\n' ? 'n' : *c == '\\' ? '\\' : 0;
                if (escaped) {
                    out[used++] = '\\';
                    out[used++] = escaped;
                } else if (*c != '\r') {
                    out[used++] = *c;
                }
            }
            out[used] = 0;
        }
    }
    VariantClear(&value);
}

static int enabledProperty(IRawElementProviderSimple *element)
{
    VARIANT value;
    VariantInit(&value);
    const int enabled = SUCCEEDED(IRawElementProviderSimple_GetPropertyValue(element, kIsEnabledProperty, &value))
                     && V_VT(&value) == VT_BOOL && V_BOOL(&value) == VARIANT_TRUE;
    VariantClear(&value);
    return enabled;
}

static void writeWidget(FILE *out, IRawElementProviderFragment *fragment)
{
    IRawElementProviderSimple *element = NULL;
    if (FAILED(IRawElementProviderFragment_QueryInterface(fragment, &IID_IRawElementProviderSimple, (void **)&element)))
        return;
    char id[512], name[4096];
    stringProperty(element, kAutomationIdProperty, id, sizeof(id));
    stringProperty(element, kNameProperty, name, sizeof(name));
    const char *dot = strrchr(id, '.');
    struct UiaRect rect = {0, 0, 0, 0};
    IRawElementProviderFragment_get_BoundingRectangle(fragment, &rect);
    fprintf(out, "%s\t%.0f %.0f %.0f %.0f\t%d\t%s\n", dot ? dot + 1 : id, rect.left, rect.top, rect.width, rect.height,
            enabledProperty(element), name);
    IRawElementProviderSimple_Release(element);
}

// Every descendant of fragment, depth first; count bounds the walk.
static void writeChildren(FILE *out, IRawElementProviderFragment *fragment, int depth, int *count)
{
    IRawElementProviderFragment *child = NULL;
    if (depth >= kMaxDepth || FAILED(IRawElementProviderFragment_Navigate(fragment, NavigateDirection_FirstChild, &child)))
        return;
    while (child && *count < kMaxWidgets) {
        ++*count;
        writeWidget(out, child);
        writeChildren(out, child, depth + 1, count);
        IRawElementProviderFragment *next = NULL;
        if (FAILED(IRawElementProviderFragment_Navigate(child, NavigateDirection_NextSibling, &next)))
            next = NULL;
        IRawElementProviderFragment_Release(child);
        child = next;
    }
    if (child)
        IRawElementProviderFragment_Release(child);
}

static void dumpTree(WPARAM sequence, IRawElementProviderSimple *root)
{
    wchar_t path[MAX_PATH], partial[MAX_PATH + 8];
    if (!GetEnvironmentVariableW(L"RX_UIA_DUMP", path, MAX_PATH))
        return;
    swprintf(partial, MAX_PATH + 8, L"%ls.part", path);
    FILE *out = _wfopen(partial, L"wb");
    if (!out)
        return;
    fprintf(out, "seq %lu\n", (unsigned long)sequence);
    IRawElementProviderFragment *fragment = NULL;
    if (SUCCEEDED(IRawElementProviderSimple_QueryInterface(root, &IID_IRawElementProviderFragment, (void **)&fragment))) {
        int count = 0;
        writeChildren(out, fragment, 0, &count);
        IRawElementProviderFragment_Release(fragment);
    }
    const int written = fclose(out) == 0;
    if (written)
        MoveFileExW(partial, path, MOVEFILE_REPLACE_EXISTING);
}

LRESULT WINAPI UiaReturnRawElementProvider(HWND hwnd, WPARAM wParam, LPARAM lParam, IRawElementProviderSimple *provider)
{
    (void)hwnd;
    if ((LONG)lParam == UiaRootObjectId && provider)
        dumpTree(wParam, provider);
    return 0;
}

HRESULT WINAPI UiaHostProviderFromHwnd(HWND hwnd, IRawElementProviderSimple **provider)
{
    (void)hwnd;
    if (provider)
        *provider = NULL;
    return E_NOTIMPL;
}

HRESULT WINAPI UiaRaiseAutomationPropertyChangedEvent(IRawElementProviderSimple *provider, PROPERTYID id, VARIANT oldValue,
                                                      VARIANT newValue)
{
    (void)provider, (void)id, (void)oldValue, (void)newValue;
    return S_OK;
}

HRESULT WINAPI UiaRaiseAutomationEvent(IRawElementProviderSimple *provider, EVENTID id)
{
    (void)provider, (void)id;
    return S_OK;
}

BOOL WINAPI UiaClientsAreListening(void)
{
    return FALSE;
}
