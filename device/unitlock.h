#pragma once
#include <QByteArray>
#include <QString>

#include <cstdint>

// One advisory lock per unit, held by whichever program talks to the unit:
// for its identification and for the whole transfer. A second program (a
// `list` in another terminal, a second rx330ctl, the window) finds the lock
// taken and leaves the unit alone instead of sending requests into the middle
// of a transfer.
//
// The lock is the operating system's (flock on POSIX, LockFileEx on Windows),
// so it goes when its holder's process ends, however it ends. Where it is
// taken depends on the path (unitlockplatform.h):
// - a path that names a device node this process may open (hidraw's
//   /dev/hidrawN) is locked itself: only users who may use the unit can lock
//   it, and nobody can hold it by creating a file first;
// - any other path (the emulated units' "sim:unit-1", other backends' paths,
//   which are not files) is hashed into the name of a lock file in one folder
//   that every user can write (`folder()`), so programs of two users keep
//   apart too; the files are left in place after use (removing a file someone
//   may be about to lock would let two holders lock two different files).
class UnitLock
{
public:
    enum class Result {
        Taken, // this object holds the lock now
        Busy,  // another holder has it
        Failed // the lock cannot be had for another reason (see failureReason)
    };

    UnitLock() = default;
    ~UnitLock() { release(); }
    UnitLock(const UnitLock &) = delete;
    UnitLock &operator=(const UnitLock &) = delete;

    // Never waits. A lock that cannot be had for a reason other than another
    // holder (a read-only or missing folder) is Failed: the callers then go on
    // without it, as they did before there was a lock, rather than leave a
    // unit unusable because of the folder, and say so once.
    Result acquire(const QByteArray &hidPath);
    void release();
    bool held() const { return handle != kNoHandle; }
    // After a Failed acquire: the place tried and the system's words, e.g.
    // "/tmp/rx330-unit-<hash>.lock: Permission denied". Empty otherwise.
    const QString &failureReason() const { return failure; }

    // The folder of the lock files: RX330_LOCK_DIR when set (tests, and
    // systems whose shared temporary folder is elsewhere), else /tmp on POSIX
    // (not $TMPDIR, which may be per user) and %ProgramData%\RX330 on
    // Windows (see unitlock_windows.cpp).
    static QString folder();
    // The lock file of one path: folder()/rx330-unit-<hash>.lock.
    static QString filePath(const QByteArray &hidPath);

private:
    static constexpr intptr_t kNoHandle = -1;
    intptr_t handle = kNoHandle;
    QString failure;
};
