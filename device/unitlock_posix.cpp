// UnitLock on POSIX systems: flock on the unit's device node, or on a lock file.
#include "unitlockplatform.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// flock needs no write access. O_NOCTTY: a terminal node must not become this
// process's controlling terminal; O_NONBLOCK: a node's open never waits.
constexpr int kNodeFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr int kLockFileFlags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kLockFileMode = 0666; // every user's programs must open it

QString systemWords(const QString &place, int error)
{
    return place + QStringLiteral(": ") + qt_error_string(error);
}

// The unit's own device node opened for its lock, or -1 when `path` names no
// character device that this process may open (then the unit is not locked
// there: it is not a node, or this user could not use the unit anyway).
int openDeviceNode(const QByteArray &path)
{
    struct stat named = {};
    if (path.isEmpty() || ::stat(path.constData(), &named) != 0 || !S_ISCHR(named.st_mode))
        return -1;
    const int fd = ::open(path.constData(), kNodeFlags);
    if (fd < 0)
        return -1;
    struct stat opened = {};
    if (::fstat(fd, &opened) != 0 || !S_ISCHR(opened.st_mode) || opened.st_rdev != named.st_rdev) {
        ::close(fd); // replaced between the two looks
        return -1;
    }
    return fd;
}

int openLockFile(const QByteArray &name)
{
    // An existing file is opened without O_CREAT: Linux refuses O_CREAT on
    // another user's file in a sticky folder (fs.protected_regular).
    int fd = ::open(name.constData(), kLockFileFlags);
    if (fd < 0 && errno == ENOENT) {
        fd = ::open(name.constData(), kLockFileFlags | O_CREAT | O_EXCL, kLockFileMode);
        if (fd >= 0)
            ::fchmod(fd, kLockFileMode); // past the umask
        else if (errno == EEXIST) // another holder created it in between
            fd = ::open(name.constData(), kLockFileFlags);
    }
    return fd;
}

// 0 when locked, else the errno of flock (EWOULDBLOCK: another holder).
int lockWithoutWaiting(int fd)
{
    int locked;
    do
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    return locked == 0 ? 0 : errno;
}

} // namespace

namespace UnitLockPlatform {

QString defaultFolder()
{
    return QStringLiteral("/tmp"); // not $TMPDIR, which may be per user
}

UnitLock::Result lockExclusive(const QByteArray &hidPath, const QString &lockFile, intptr_t &handle,
                               QString &reason)
{
    const int node = openDeviceNode(hidPath);
    if (node >= 0) {
        const int error = lockWithoutWaiting(node);
        if (error == 0) {
            handle = node;
            return UnitLock::Result::Taken;
        }
        ::close(node);
        if (error == EWOULDBLOCK)
            return UnitLock::Result::Busy;
        // A node that takes no lock: the lock file stands in for it.
    }
    const int fd = openLockFile(QFile::encodeName(lockFile));
    if (fd < 0) {
        reason = systemWords(lockFile, errno);
        return UnitLock::Result::Failed;
    }
    const int error = lockWithoutWaiting(fd);
    if (error != 0) {
        ::close(fd);
        if (error == EWOULDBLOCK)
            return UnitLock::Result::Busy;
        reason = systemWords(lockFile, error);
        return UnitLock::Result::Failed;
    }
    handle = fd;
    return UnitLock::Result::Taken;
}

void unlock(intptr_t handle)
{
    ::close(int(handle)); // closing the only descriptor releases the lock
}

} // namespace UnitLockPlatform
