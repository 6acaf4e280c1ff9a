#pragma once
// The platform's part of UnitLock: one pair of functions, implemented once per
// platform (unitlock_posix.cpp, unitlock_windows.cpp); the rest of UnitLock
// never asks which system it runs on.
#include "unitlock.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

namespace UnitLockPlatform {

// The folder of the lock files when RX330_LOCK_DIR is not set, one for every
// user of the machine (the unit is one device for all of them); created when
// missing where the platform needs it.
QString defaultFolder();

// Takes an exclusive lock for the unit at `hidPath` without waiting: on the
// unit's own device node where the platform has one that this process may
// open, else on `lockFile` (opened without following a link, created open to
// every user when missing). Sets `handle` when Taken; `reason` (the place and
// the system's words) when Failed.
UnitLock::Result lockExclusive(const QByteArray &hidPath, const QString &lockFile, intptr_t &handle,
                               QString &reason);
// Lets go of a lock that lockExclusive took.
void unlock(intptr_t handle);

} // namespace UnitLockPlatform
