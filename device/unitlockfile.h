#pragma once
#include "device/unitlock.h"

#include <QString>

#include <cstdint>

// The platform's part of UnitLock, one file per platform (unitlock.cpp holds
// POSIX's and the fallback, unitlock_windows.cpp Windows'): where the lock
// files live, and an exclusive lock on one that never waits.
namespace UnitLockFile {

// The folder of the lock files when RX330_LOCK_DIR is not set; created when
// missing. Empty when there is none (the lock then fails, see UnitLock).
QString defaultFolder();
// Opens `path` without following a link and locks it exclusively without
// waiting; sets `handle` when Taken.
UnitLock::Result lockExclusive(const QString &path, intptr_t &handle);
// Lets go of a lock that lockExclusive took.
void unlock(intptr_t handle);

} // namespace UnitLockFile
