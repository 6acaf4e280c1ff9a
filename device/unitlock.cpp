#include "unitlock.h"

#include <QCryptographicHash>
#include <QDir>

#if defined(_WIN32)
#include <windows.h>
#elif defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define RX_UNITLOCK_POSIX 1
#else
#include <QLockFile>
#endif

namespace {

constexpr char kLockDirVariable[] = "RX330_LOCK_DIR";

// The platform's part: open `path` without following a link and lock it
// exclusively without waiting. Sets `handle` when taken.
UnitLock::Result lockFileExclusive(const QString &path, intptr_t &handle);
void unlockFile(intptr_t handle);

#if defined(RX_UNITLOCK_POSIX)

int openLockFile(const QByteArray &name)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC; // flock needs no write access
    // An existing file is opened without O_CREAT: Linux refuses O_CREAT on
    // another user's file in a sticky folder (fs.protected_regular).
    int fd = ::open(name.constData(), flags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), flags | O_CREAT | O_EXCL, 0666);
        if (fd >= 0)
            ::fchmod(fd, 0666); // past the umask, so every user may open it
        else if (errno == EEXIST) // another holder created it in between
            fd = ::open(name.constData(), flags);
    }
    return fd;
}

UnitLock::Result lockFileExclusive(const QString &path, intptr_t &handle)
{
    const int fd = openLockFile(QFile::encodeName(path));
    if (fd < 0)
        return UnitLock::Result::Failed;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool busy = errno == EWOULDBLOCK;
        ::close(fd);
        return busy ? UnitLock::Result::Busy : UnitLock::Result::Failed;
    }
    handle = fd;
    return UnitLock::Result::Taken;
}

void unlockFile(intptr_t handle)
{
    ::close(int(handle)); // closing the only descriptor releases the lock
}

#elif defined(_WIN32)

UnitLock::Result lockFileExclusive(const QString &path, intptr_t &handle)
{
    // FILE_FLAG_OPEN_REPARSE_POINT: a link is opened itself, never followed.
    HANDLE file = ::CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()),
                                GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

void unlockFile(intptr_t handle)
{
    ::CloseHandle(reinterpret_cast<HANDLE>(handle)); // the system drops the lock with the handle
}

#else

// Elsewhere Qt's lock file: it notices a holder that died by its process id.
UnitLock::Result lockFileExclusive(const QString &path, intptr_t &handle)
{
    auto *file = new QLockFile(path);
    file->setStaleLockTime(0);
    if (!file->tryLock(0)) {
        const bool busy = file->error() == QLockFile::LockFailedError;
        delete file;
        return busy ? UnitLock::Result::Busy : UnitLock::Result::Failed;
    }
    handle = reinterpret_cast<intptr_t>(file);
    return UnitLock::Result::Taken;
}

void unlockFile(intptr_t handle)
{
    delete reinterpret_cast<QLockFile *>(handle);
}

#endif

} // namespace

QString UnitLock::folder()
{
    const QString chosen = qEnvironmentVariable(kLockDirVariable);
    if (!chosen.isEmpty())
        return chosen;
#if defined(_WIN32)
    const QString shared = qEnvironmentVariable("ProgramData");
    return shared.isEmpty() ? QDir::tempPath() : shared;
#else
    return QStringLiteral("/tmp");
#endif
}

QString UnitLock::filePath(const QByteArray &hidPath)
{
    const QByteArray hash = QCryptographicHash::hash(hidPath, QCryptographicHash::Sha256).toHex().left(32);
    return folder() + QStringLiteral("/rx330-unit-") + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

UnitLock::Result UnitLock::acquire(const QByteArray &hidPath)
{
    release();
    return lockFileExclusive(filePath(hidPath), handle);
}

void UnitLock::release()
{
    if (handle == kNoHandle)
        return;
    unlockFile(handle);
    handle = kNoHandle;
}
