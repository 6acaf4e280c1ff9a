// The unit lock on Windows: LockFileEx on a file in %ProgramData%\RX330 (a
// unit's HID path there is no file that could carry a lock).
//
// The folder is shared by every user on purpose, as /tmp is on Linux: the
// unit is one device for the whole machine, so the window of one user and
// rx330ctl of another must see each other's locks. ProgramData's inherited
// rights already fit: every user may create a file there and read anyone's,
// only its creator and administrators may change or delete it. LockFileEx
// needs no more than read access, so one lock file serves every user, and
// nobody but its creator can replace it.
#include "unitlockplatform.h"

#include <QDir>

#include <windows.h>

namespace UnitLockPlatform {

QString defaultFolder()
{
    QString base = qEnvironmentVariable("ProgramData");
    if (base.isEmpty())
        base = QDir::tempPath();
    const QString folder = QDir(base).filePath(QStringLiteral("RX330"));
    QDir().mkpath(folder);
    return folder;
}

UnitLock::Result lockExclusive(const QByteArray &, const QString &lockFile, intptr_t &handle, QString &reason)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
    HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(lockFile).utf16()),
                                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        reason = lockFile + QStringLiteral(": ") + qt_error_string(int(::GetLastError()));
        return UnitLock::Result::Failed;
    }
    OVERLAPPED whole = {};
    if (!::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &whole)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(file);
        if (error == ERROR_LOCK_VIOLATION)
            return UnitLock::Result::Busy;
        reason = lockFile + QStringLiteral(": ") + qt_error_string(int(error));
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
