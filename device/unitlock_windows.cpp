// The unit lock on Windows: LockFileEx on a file in %ProgramData%\RX330.
//
// The folder is shared by every user on purpose, as /tmp is on Linux: the
// unit is one device for the whole machine, so the window of one user and
// rx330ctl of another must see each other's locks. ProgramData's inherited
// rights already fit: every user may create a file there and read anyone's,
// only its creator and administrators may change or delete it. LockFileEx
// needs no more than read access, so one lock file serves every user, and
// nobody but its creator can replace it. A folder that cannot be made or
// opened makes the lock Failed, and the programs go on without it.
#include "device/unitlockfile.h"

#include <QDir>

#include <windows.h>

namespace {

const wchar_t *nativePath(const QString &path)
{
    return reinterpret_cast<const wchar_t *>(path.utf16());
}

} // namespace

namespace UnitLockFile {

QString defaultFolder()
{
    QString base = qEnvironmentVariable("ProgramData");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = QDir(base).filePath(QStringLiteral("RX330"));
    QDir().mkpath(folder);
    return folder;
}

UnitLock::Result lockExclusive(const QString &path, intptr_t &handle)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
    const QString native = QDir::toNativeSeparators(path);
    HANDLE file = ::CreateFileW(nativePath(native), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return UnitLock::Result::Failed;
    OVERLAPPED whole = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const bool busy = ::GetLastError() == ERROR_LOCK_VIOLATION;
        ::CloseHandle(file);
        return busy ? UnitLock::Result::Busy : UnitLock::Result::Failed;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return UnitLock::Result::Taken;
}

void unlock(intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle)); // the system drops the lock with the handle
}

} // namespace UnitLockFile
