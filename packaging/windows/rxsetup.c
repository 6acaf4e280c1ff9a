/* The installer's helper for what NSIS's strings cannot do safely. The
 * installer and the uninstaller carry it and run it from their temporary
 * folder; it is never installed.
 *
 *   rxsetup path-add FOLDER            FOLDER at the end of the system PATH
 *   rxsetup path-remove FOLDER         the last entry of the system PATH naming FOLDER taken out
 *
 * An entry names FOLDER when it is FOLDER in any case, with or without a
 * trailing "\". The PATH is read and written whole, whatever its length (NSIS
 * keeps at most 1024 characters in a string), as the type it has
 * (REG_EXPAND_SZ keeps its %VARIABLES%); every other entry stays as it was,
 * empty ones too. After a change every program is told (WM_SETTINGCHANGE).
 *
 * Exit codes: 0 done; 1 nothing to do (path-add: FOLDER is on the PATH
 * already, path-remove: no entry names it); 2 usage; 3 the system refused
 * (the message is on standard error).
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

enum { kDone = 0, kNothing = 1, kUsage = 2, kRefused = 3 };

static const wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

static int refused(const wchar_t *what, DWORD error)
{
    wchar_t text[512] = L"";
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0, text,
                   sizeof text / sizeof text[0], NULL);
    fwprintf(stderr, L"rxsetup: %ls: %ls (%lu)\n", what, text, (unsigned long)error);
    return kRefused;
}

/* ---- the system PATH */

/* The length of `text` without one trailing "\". */
static size_t withoutBackslash(const wchar_t *text, size_t length)
{
    return length > 0 && text[length - 1] == L'\\' ? length - 1 : length;
}

/* Whether the `length` characters at `entry` name `folder`. */
static int namesFolder(const wchar_t *entry, size_t length, const wchar_t *folder)
{
    const size_t folderLength = withoutBackslash(folder, wcslen(folder));
    length = withoutBackslash(entry, length);
    if (length != folderLength || length == 0)
        return 0;
    return CompareStringOrdinal(entry, (int)length, folder, (int)folderLength, TRUE) == CSTR_EQUAL;
}

typedef struct {
    HKEY key;
    DWORD type;    /* REG_EXPAND_SZ or REG_SZ */
    wchar_t *text; /* the whole value, NUL-terminated; NULL when there is none */
} PathValue;

static int readPath(PathValue *path)
{
    LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kEnvironmentKey, 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, &path->key);
    if (result != ERROR_SUCCESS)
        return refused(L"open the system environment", (DWORD)result);
    path->type = REG_EXPAND_SZ;
    path->text = NULL;
    for (;;) {
        DWORD size = 0;
        result = RegQueryValueExW(path->key, L"Path", NULL, &path->type, NULL, &size);
        if (result == ERROR_FILE_NOT_FOUND) {
            path->type = REG_EXPAND_SZ;
            return kDone;
        }
        if (result != ERROR_SUCCESS)
            return refused(L"read the system PATH", (DWORD)result);
        if (path->type != REG_SZ && path->type != REG_EXPAND_SZ)
            return refused(L"the system PATH is not a string", ERROR_INVALID_DATA);
        /* Room for a terminating NUL that the value may lack. */
        free(path->text);
        path->text = calloc(size / sizeof(wchar_t) + 2, sizeof(wchar_t));
        if (!path->text)
            return refused(L"read the system PATH", ERROR_OUTOFMEMORY);
        DWORD got = size;
        result = RegQueryValueExW(path->key, L"Path", NULL, &path->type, (BYTE *)path->text, &got);
        if (result == ERROR_MORE_DATA)
            continue; /* it grew in between */
        if (result != ERROR_SUCCESS)
            return refused(L"read the system PATH", (DWORD)result);
        return kDone;
    }
}

static int writePath(PathValue *path, const wchar_t *text)
{
    const DWORD size = (DWORD)((wcslen(text) + 1) * sizeof(wchar_t));
    const LONG result = RegSetValueExW(path->key, L"Path", 0, path->type, (const BYTE *)text, size);
    if (result != ERROR_SUCCESS)
        return refused(L"write the system PATH", (DWORD)result);
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(HWND_BROADCAST, WM_SETTINGCHANGE, 0, (LPARAM)L"Environment", SMTO_ABORTIFHUNG, 5000,
                        &answer);
    return kDone;
}

/* The entry naming `folder` that comes last: its start and length. */
static int findLast(const wchar_t *list, const wchar_t *folder, size_t *start, size_t *length)
{
    int found = 0;
    size_t at = 0;
    for (;;) {
        const size_t entryLength = wcscspn(list + at, L";");
        if (namesFolder(list + at, entryLength, folder)) {
            *start = at;
            *length = entryLength;
            found = 1;
        }
        if (list[at + entryLength] == L'\0')
            return found;
        at += entryLength + 1;
    }
}

static int pathAdd(const wchar_t *folder)
{
    PathValue path;
    int status = readPath(&path);
    if (status != kDone)
        return status;
    const wchar_t *old = path.text ? path.text : L"";
    size_t start, length;
    if (findLast(old, folder, &start, &length))
        return kNothing;
    const size_t oldLength = wcslen(old);
    wchar_t *text = calloc(oldLength + wcslen(folder) + 2, sizeof(wchar_t));
    if (!text)
        return refused(L"write the system PATH", ERROR_OUTOFMEMORY);
    wcscpy(text, old);
    if (oldLength > 0 && old[oldLength - 1] != L';')
        wcscat(text, L";");
    wcscat(text, folder);
    return writePath(&path, text);
}

static int pathRemove(const wchar_t *folder)
{
    PathValue path;
    int status = readPath(&path);
    if (status != kDone)
        return status;
    size_t start, length;
    if (!path.text || !findLast(path.text, folder, &start, &length))
        return kNothing;
    wchar_t *text = path.text;
    /* The entry and one ";" beside it: the one before, or after the first entry. */
    size_t from = start, to = start + length;
    if (from > 0)
        --from;
    else if (text[to] == L';')
        ++to;
    memmove(text + from, text + to, (wcslen(text + to) + 1) * sizeof(wchar_t));
    return writePath(&path, text);
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && argv[2][0] != L'\0') {
        if (wcscmp(argv[1], L"path-add") == 0)
            return pathAdd(argv[2]);
        if (wcscmp(argv[1], L"path-remove") == 0)
            return pathRemove(argv[2]);
    }
    fputs("usage: rxsetup path-add|path-remove FOLDER\n", stderr);
    return kUsage;
}
