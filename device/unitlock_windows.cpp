// The unit lock on Windows: LockFileEx on a file in %ProgramData%\RX330 (a
// unit's HID path there is no file that could carry a lock).
//
// The folder is shared by every user on purpose, as /tmp is on Linux; its
// rights (lockfolder_windows.h) let every user create a lock file and read
// anyone's, and only administrators change or delete one (not even its
// creator may change its rights). LockFileEx needs no more than read access, so one lock file serves
// every user. The programs give the folder those rights when they create it;
// the installer gives them to the folder it creates or finds.
//
// Nobody may redirect or pull a lock away from its holder: a lock file is
// opened without delete sharing, so that it cannot be deleted or renamed
// while it is held (else another program could take a fresh file of the same
// name); a folder or a lock file that is a reparse point (a junction, a
// symbolic link) is refused, so that a link planted under the folder's name
// cannot send other users' lock files elsewhere. The folder is held open,
// also without delete sharing, while the lock file is opened and checked.
#include "unitlockplatform.h"

#include "lockfolder_windows.h"

#include <QDir>
#include <QFileInfo>

#include <windows.h>

#include <sddl.h>

namespace {

// ERROR_REPARSE_POINT_ENCOUNTERED, which mingw's headers lack: "The object
// manager encountered a reparse point while retrieving an object."
constexpr DWORD kReparsePointEncountered = 4395;

const wchar_t *nativePath(const QString &native)
{
    return reinterpret_cast<const wchar_t *>(native.utf16());
}

// The folder with the rights of lockfolder_windows.h; nothing when it exists.
void createFolder(const QString &folder)
{
    const QString native = QDir::toNativeSeparators(folder);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(RX_LOCK_FOLDER_SDDL, SDDL_REVISION_1, &descriptor,
                                                                nullptr))
        return; // the lock then says why it cannot be had
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, descriptor, FALSE};
    ::CreateDirectoryW(nativePath(native), &attributes);
    ::LocalFree(descriptor);
}

// By the handle when there is one, and by name.
bool isReparsePoint(HANDLE handle, const QString &native)
{
    BY_HANDLE_FILE_INFORMATION information = {};
    if (handle != INVALID_HANDLE_VALUE && ::GetFileInformationByHandle(handle, &information)
        && (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    // By name as well: Wine's handles to a link report the target's attributes.
    const DWORD attributes = ::GetFileAttributesW(nativePath(native));
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

QString refusal(const QString &place, DWORD error)
{
    return place + QStringLiteral(": ") + qt_error_string(int(error));
}

} // namespace

namespace UnitLockPlatform {

QString defaultFolder()
{
    QString base = qEnvironmentVariable("ProgramData");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = QDir(base).filePath(QStringLiteral("RX330"));
    createFolder(folder);
    return folder;
}

UnitLock::Result lockExclusive(const QByteArray &, const QString &lockFile, intptr_t &handle, QString &reason)
{
    const QString folder = QFileInfo(lockFile).absolutePath();
    const QString nativeFolder = QDir::toNativeSeparators(folder);
    // A folder that cannot be opened (missing, or open elsewhere for
    // deleting) is checked by name, and a missing one is left to the lock
    // file's open below, which then fails and says why.
    HANDLE folderHandle = ::CreateFileW(nativePath(nativeFolder), FILE_READ_ATTRIBUTES,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const auto closeFolder = [&folderHandle] {
        if (folderHandle != INVALID_HANDLE_VALUE)
            ::CloseHandle(folderHandle);
        folderHandle = INVALID_HANDLE_VALUE;
    };
    if (isReparsePoint(folderHandle, nativeFolder)) {
        closeFolder();
        reason = refusal(nativeFolder, kReparsePointEncountered);
        return UnitLock::Result::Failed;
    }

    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
    const QString nativeFile = QDir::toNativeSeparators(lockFile);
    HANDLE file = ::CreateFileW(nativePath(nativeFile), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        closeFolder();
        reason = refusal(lockFile, error);
        return UnitLock::Result::Failed;
    }
    const bool link = isReparsePoint(file, nativeFile);
    closeFolder();
    if (link) {
        ::CloseHandle(file);
        reason = refusal(lockFile, kReparsePointEncountered);
        return UnitLock::Result::Failed;
    }
    OVERLAPPED whole = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION)
            return UnitLock::Result::Busy;
        reason = refusal(lockFile, error);
        return UnitLock::Result::Failed;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return UnitLock::Result::Taken;
}

void unlock(intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle)); // the system drops the lock with the handle
}

} // namespace UnitLockPlatform
