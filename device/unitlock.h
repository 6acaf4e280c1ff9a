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
// The lock is keyed by the unit's HID path, an opaque string that is hashed
// into a file name; nothing assumes a form of path. The lock is the
// operating system's (flock on POSIX, LockFileEx on Windows) on that file, so
// it goes when its holder's process ends, however it ends. The files live in
// one folder that every user can write (`folder()`), so programs of two users
// keep apart too; they are left in place after use (removing a file someone
// may be about to lock would let two holders lock two different files).
class UnitLock
{
public:
    enum class Result {
        Taken, // this object holds the lock now
        Busy,  // another holder has it
        Failed // the lock file cannot be opened or locked (see below)
    };

    UnitLock() = default;
    ~UnitLock() { release(); }
    UnitLock(const UnitLock &) = delete;
    UnitLock &operator=(const UnitLock &) = delete;

    // Never waits. A lock that cannot be had for a reason other than another
    // holder (a read-only or missing folder) is Failed: the callers then go on
    // without it, as they did before there was a lock, rather than leave a
    // unit unusable because of the folder.
    Result acquire(const QByteArray &hidPath);
    void release();
    bool held() const { return handle != kNoHandle; }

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
};
