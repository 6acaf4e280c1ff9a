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
 * trailing "\"; path-add also takes an entry in quotes or with %VARIABLES%
 * that expands to FOLDER as naming it. The PATH is read and written whole, whatever its length (NSIS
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

/* Whether the `length` characters at `entry` name `folder` the way Windows
 * reads a PATH entry: in double quotes or not, with its %VARIABLES%
 * expanded ("%ProgramFiles%\RX330 Updater"). */
static int meansFolder(const wchar_t *entry, size_t length, const wchar_t *folder)
{
    if (namesFolder(entry, length, folder))
        return 1;
    wchar_t *text = calloc(length + 1, sizeof(wchar_t));
    if (!text)
        return 0;
    /* The quotes: Windows drops every '"' of an entry. */
    size_t kept = 0;
    for (size_t i = 0; i < length; ++i)
        if (entry[i] != L'"')
            text[kept++] = entry[i];
    int means = namesFolder(text, kept, folder);
    if (!means && wcschr(text, L'%')) {
        const DWORD size = ExpandEnvironmentStringsW(text, NULL, 0);
        wchar_t *expanded = size ? calloc(size, sizeof(wchar_t)) : NULL;
        if (expanded && ExpandEnvironmentStringsW(text, expanded, size) == size)
            means = namesFolder(expanded, wcslen(expanded), folder);
        free(expanded);
    }
    free(text);
    return means;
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

/* The entry naming `folder` that comes last: its start and length. With
 * `asRead`, also an entry that names it only once read as Windows reads it
 * (meansFolder). */
static int findLast(const wchar_t *list, const wchar_t *folder, int asRead, size_t *start, size_t *length)
{
    int found = 0;
    size_t at = 0;
    for (;;) {
        const size_t entryLength = wcscspn(list + at, L";");
        if (asRead ? meansFolder(list + at, entryLength, folder) : namesFolder(list + at, entryLength, folder)) {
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
    /* Any entry that Windows reads as the folder already puts it on the PATH. */
    size_t start, length;
    if (findLast(old, folder, 1, &start, &length))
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
    /* Only the entry as it was added: one in another form is someone else's. */
    if (!path.text || !findLast(path.text, folder, 0, &start, &length))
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

/* The lock files in `folder` that no program holds deleted (the programs
 * open them without delete sharing); folders and links in it stay. */
static int deleteFreeLockFiles(const wchar_t *folder)
{
    const size_t folderLength = wcslen(folder);
    const size_t patternSize = folderLength + wcslen(kLockFilePattern) + 2, fileSize = folderLength + MAX_PATH + 2;
    wchar_t *pattern = calloc(patternSize, sizeof(wchar_t));
    wchar_t *file = calloc(fileSize, sizeof(wchar_t));
    if (!pattern || !file) {
        free(pattern);
        free(file);
        return refused(folder, ERROR_OUTOFMEMORY);
    }
    swprintf(pattern, patternSize, L"%ls\\%ls", folder, kLockFilePattern);
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern, &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
                continue;
            swprintf(file, fileSize, L"%ls\\%ls", folder, found.cFileName);
            DeleteFileW(file);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    free(pattern);
    free(file);
    return kDone;
}

/* Whether `folderHandle` is the entry named `folder` itself, not what a link
 * of that name points to: the parent's listing (one look at each entry, its
 * kind and its file id together) shows under that name a folder that is no
 * link, with the handle's file id, on the handle's volume. Windows opens a
 * junction itself with FILE_FLAG_OPEN_REPARSE_POINT, and the handle then
 * says it is one; Wine follows a link all the same, answers the handle's
 * path by the name as it is when asked, and only the listing tells. */
static int isFolderItself(HANDLE folderHandle, const wchar_t *folder)
{
    BY_HANDLE_FILE_INFORMATION own;
    if (!GetFileInformationByHandle(folderHandle, &own))
        return 0;
    const wchar_t *name = wcsrchr(folder, L'\\');
    if (!name || name[1] == L'\0')
        return 0;
    const size_t parentLength = (size_t)(name - folder);
    ++name;
    wchar_t *parent = calloc(parentLength + 2, sizeof(wchar_t));
    if (!parent)
        return 0;
    wmemcpy(parent, folder, parentLength);
    if (parentLength == 2 && parent[1] == L':')
        parent[2] = L'\\'; /* "C:" alone is the current folder of drive C: */
    HANDLE parentHandle = CreateFileW(parent, FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, NULL);
    free(parent);
    if (parentHandle == INVALID_HANDLE_VALUE)
        return 0;
    BY_HANDLE_FILE_INFORMATION parentInformation;
    int itself = 0, found = 0;
    if (GetFileInformationByHandle(parentHandle, &parentInformation)
        && parentInformation.dwVolumeSerialNumber == own.dwVolumeSerialNumber) {
        const ULONGLONG ownId = ((ULONGLONG)own.nFileIndexHigh << 32) | own.nFileIndexLow;
        const size_t nameLength = wcslen(name);
        static union {
            FILE_ID_BOTH_DIR_INFO entry;
            BYTE bytes[64 * 1024];
        } listing;
        FILE_INFO_BY_HANDLE_CLASS what = FileIdBothDirectoryRestartInfo;
        while (!found && GetFileInformationByHandleEx(parentHandle, what, &listing, sizeof listing)) {
            what = FileIdBothDirectoryInfo;
            for (const BYTE *at = listing.bytes;;) {
                const FILE_ID_BOTH_DIR_INFO *entry = (const FILE_ID_BOTH_DIR_INFO *)at;
                const size_t entryLength = entry->FileNameLength / sizeof(wchar_t);
                if (entryLength == nameLength
                    && CompareStringOrdinal(entry->FileName, (int)entryLength, name, (int)nameLength, TRUE)
                        == CSTR_EQUAL) {
                    found = 1;
                    itself = (entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                        && !(entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                        && (ULONGLONG)entry->FileId.QuadPart == ownId;
                    break;
                }
                if (entry->NextEntryOffset == 0)
                    break;
                at += entry->NextEntryOffset;
            }
        }
    }
    CloseHandle(parentHandle);
    return itself;
}

/* A privilege of the installer's (an administrator's) token switched on, so
 * that a folder whose rights shut out the administrators can still be opened
 * to be given its own (restore) and taken over (take ownership). */
static void enablePrivilege(const wchar_t *name)
{
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token))
        return;
    TOKEN_PRIVILEGES privileges = {1, {{{0, 0}, SE_PRIVILEGE_ENABLED}}};
    if (LookupPrivilegeValueW(NULL, name, &privileges.Privileges[0].Luid))
        AdjustTokenPrivileges(token, FALSE, &privileges, 0, NULL, NULL);
    CloseHandle(token);
}

/* Whether the object behind `handle` is owned by SYSTEM or the
 * administrators (who made it, or were given it). */
static int ownedBySystem(HANDLE handle)
{
    PSID owner = NULL;
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, NULL, NULL, NULL, &descriptor)
        != ERROR_SUCCESS)
        return 0;
    const int system = IsWellKnownSid(owner, WinLocalSystemSid) || IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
    LocalFree(descriptor);
    return system;
}

/* The folder `folder` opened for `access`, checked to be the folder itself
 * (not a link planted under its name, which is left alone, never followed:
 * the programs refuse it too, and an administrator removes it), and held
 * without delete sharing, so that it can be neither renamed nor removed,
 * nor swapped for something else, while the handle is open. */
static int openFolderItself(const wchar_t *folder, DWORD access, HANDLE *handle)
{
    *handle = CreateFileW(folder, access | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                          OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (*handle == INVALID_HANDLE_VALUE)
        return refused(folder, GetLastError());
    BY_HANDLE_FILE_INFORMATION information;
    int status = kDone;
    if (!GetFileInformationByHandle(*handle, &information))
        status = refused(folder, GetLastError());
    else if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !isFolderItself(*handle, folder))
        status = refused(folder, ERROR_CANT_ACCESS_FILE);
    else if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        status = refused(folder, ERROR_DIRECTORY);
    if (status != kDone) {
        CloseHandle(*handle);
        *handle = INVALID_HANDLE_VALUE;
    }
    return status;
}

/* The folder is made with its rights, or opened once and given them: the
 * one handle is checked (a folder, not a link, the folder itself) and its
 * rights are set on it, so nothing swapped in under the name between the
 * check and the change can receive them. The handle is held without delete
 * sharing, so the folder can be neither renamed nor removed meanwhile. A
 * folder owned by anyone but SYSTEM or the administrators (a program made it
 * first, or a user before the installer ran) is taken over: the
 * administrators its owner, and the lock files made while it was someone
 * else's deleted where no program holds them. */
static int lockFolder(const wchar_t *folder)
{
    PSECURITY_DESCRIPTOR descriptor = NULL;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(RX_LOCK_FOLDER_SDDL, SDDL_REVISION_1, &descriptor,
                                                              NULL))
        return refused(L"the lock folder's rights", GetLastError());
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    if (!CreateDirectoryW(folder, &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
        const DWORD error = GetLastError();
        LocalFree(descriptor);
        return refused(folder, error);
    }

    enablePrivilege(SE_RESTORE_NAME);
    enablePrivilege(SE_TAKE_OWNERSHIP_NAME);
    HANDLE handle;
    int status = openFolderItself(folder, READ_CONTROL | WRITE_DAC | WRITE_OWNER, &handle);
    if (status != kDone) {
        LocalFree(descriptor);
        return status;
    }

    const int takenOver = !ownedBySystem(handle);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    DWORD sidSize = sizeof administrators;
    SECURITY_INFORMATION what = DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION;
    PSID owner = NULL;
    if (takenOver && CreateWellKnownSid(WinBuiltinAdministratorsSid, NULL, administrators, &sidSize)) {
        what |= OWNER_SECURITY_INFORMATION;
        owner = administrators;
    }
    const DWORD result = SetSecurityInfo(handle, SE_FILE_OBJECT, what, owner, NULL, dacl, NULL);
    LocalFree(descriptor);
    if (result != ERROR_SUCCESS) {
        CloseHandle(handle);
        return refused(folder, result);
    }
    if (takenOver) {
        fwprintf(stderr, L"rxsetup: %ls: taken over from its owner\n", folder);
        status = deleteFreeLockFiles(folder);
    }
    CloseHandle(handle);
    return status;
}

/* A held lock file cannot be deleted (the programs open it without delete
 * sharing): it stays, and so does the folder. */
static int lockFolderRemove(const wchar_t *folder)
{
    if (GetFileAttributesW(folder) == INVALID_FILE_ATTRIBUTES)
        return kNothing;
    if (isReparsePoint(folder))
        return refused(folder, ERROR_CANT_ACCESS_FILE);
    /* Held while its files go, so that they are this folder's and no
     * others'; a link put in its place afterwards is what RemoveDirectory
     * then removes, the link alone. */
    HANDLE handle;
    int status = openFolderItself(folder, FILE_LIST_DIRECTORY, &handle);
    if (status != kDone)
        return status;
    status = deleteFreeLockFiles(folder);
    CloseHandle(handle);
    if (status != kDone)
        return status;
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
