/* The installer's helper for what NSIS's strings cannot do safely. The
 * installer and the uninstaller carry it and run it from their temporary
 * folder; it is never installed.
 *
 *   rxsetup path-add FOLDER            FOLDER at the end of the system PATH
 *   rxsetup path-remove FOLDER         the last entry of the system PATH naming FOLDER taken out
 *   rxsetup lock-folder FOLDER         the lock folder made, or given its rights (never a link)
 *   rxsetup lock-folder-remove FOLDER  the lock folder's free lock files and the folder deleted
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

#include <aclapi.h>
#include <sddl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "device/lockfolder_windows.h"

enum { kDone = 0, kNothing = 1, kUsage = 2, kRefused = 3 };

static const wchar_t kEnvironmentKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
static const wchar_t kLockFilePattern[] = L"rx330-unit-*.lock";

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

/* ---- the lock folder */

static int isReparsePoint(const wchar_t *path)
{
    const DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static int lockFolder(const wchar_t *folder)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RX_LOCK_FOLDER_SDDL, SDDL_REVISION_1, &descriptor,
                                                              NULL))
        return refused(L"the lock folder's rights", GetLastError());
    /* A link planted under the folder's name is left alone, never followed:
     * the programs refuse it too, and an administrator removes it. */
    if (isReparsePoint(folder))
        return refused(folder, ERROR_CANT_ACCESS_FILE);
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    if (CreateDirectoryW(folder, &attributes))
        return kDone;
    if (GetLastError() != ERROR_ALREADY_EXISTS)
        return refused(folder, GetLastError());
    /* Made earlier by a program, by whoever ran it first: these rights in
     * place of whatever it has, and the administrators its owner. */
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    const DWORD result = SetNamedSecurityInfoW((wchar_t *)folder, SE_FILE_OBJECT,
                                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                               NULL, NULL, dacl, NULL);
    if (result != ERROR_SUCCESS)
        return refused(folder, result);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    if (CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, administrators, &sidSize))
        SetNamedSecurityInfoW((wchar_t *)folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, administrators, NULL,
                              NULL, NULL);
    LocalFree(descriptor);
    return kDone;
}

/* A held lock file cannot be deleted (the programs open it without delete
 * sharing): it stays, and so does the folder. */
static int lockFolderRemove(const wchar_t *folder)
{
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES)
        return kNothing;
    if (isReparsePoint(folder))
        return refused(folder, ERROR_CANT_ACCESS_FILE);
    const size_t folderLength = wcslen(folder);
    wchar_t *pattern = calloc(folderLength + wcslen(kLockFilePattern) + 2, sizeof(wchar_t));
    wchar_t *file = calloc(folderLength + MAX_PATH + 2, sizeof(wchar_t));
    if (!pattern || !file)
        return refused(folder, ERROR_OUTOFMEMORY);
    swprintf(pattern, folderLength + wcslen(kLockFilePattern) + 2, L"%ls\\%ls", folder, kLockFilePattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            swprintf(file, folderLength + MAX_PATH + 2, L"%ls\\%ls", folder, found.cFileName);
            DeleteFileW(file);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    return RemoveDirectoryW(folder) ? kDone : kNothing;
}

int wmain(int argc, wchar_t **argv)
{
    if (argc == 3 && argv[2][0] != L'\0') {
        if (wcscmp(argv[1], L"path-add") == 0)
            return pathAdd(argv[2]);
        if (wcscmp(argv[1], L"path-remove") == 0)
            return pathRemove(argv[2]);
        if (wcscmp(argv[1], L"lock-folder") == 0)
            return lockFolder(argv[2]);
        if (wcscmp(argv[1], L"lock-folder-remove") == 0)
            return lockFolderRemove(argv[2]);
    }
    fputs("usage: rxsetup path-add|path-remove|lock-folder|lock-folder-remove FOLDER\n", stderr);
    return kUsage;
}
