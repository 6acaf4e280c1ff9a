#include "unitlock.h"
#include "unitlockfile.h"

#include <QCryptographicHash>
#include <QDir>

// The platform's part (unitlockfile.h) for POSIX systems, and Qt's lock file
// elsewhere; Windows has its own file, unitlock_windows.cpp.
#if defined(__unix__) || defined(__APPLE__)
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#define RX_UNITLOCK_POSIX 1
#elif !defined(_WIN32)
#include <QLockFile>
#endif

namespace {

constexpr char kLockDirVariable[] = "RX330_LOCK_DIR";

} // namespace

#if defined(RX_UNITLOCK_POSIX)

namespace {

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

} // namespace

namespace UnitLockFile {

QString defaultFolder()
{
    return QStringLiteral("/tmp"); // not $TMPDIR, which may be per user
}

UnitLock::Result lockExclusive(const QString &path, intptr_t &handle)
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

void unlock(intptr_t handle)
{
    ::close(int(handle)); // closing the only descriptor releases the lock
}

} // namespace UnitLockFile

#elif !defined(_WIN32)

namespace UnitLockFile {

QString defaultFolder()
{
    return QDir::tempPath();
}

// Qt's lock file: it notices a holder that died by its process id.
UnitLock::Result lockExclusive(const QString &path, intptr_t &handle)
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

void unlock(intptr_t handle)
{
    delete reinterpret_cast<QLockFile *>(handle);
}

} // namespace UnitLockFile

#endif

QString UnitLock::folder()
{
    const QString chosen = qEnvironmentVariable(kLockDirVariable);
    if (!chosen.isEmpty())
        return chosen;
    return UnitLockFile::defaultFolder();
}

QString UnitLock::filePath(const QByteArray &hidPath)
{
    const QByteArray hash = QCryptographicHash::hash(hidPath, QCryptographicHash::Sha256).toHex().left(32);
    return folder() + QStringLiteral("/rx330-unit-") + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

UnitLock::Result UnitLock::acquire(const QByteArray &hidPath)
{
    release();
    return UnitLockFile::lockExclusive(filePath(hidPath), handle);
}

void UnitLock::release()
{
    if (handle == kNoHandle)
        return;
    UnitLockFile::unlock(handle);
    handle = kNoHandle;
}
