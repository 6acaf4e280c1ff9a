/*
 * Gives one object at most one unit lock: the HID path is hashed into a fallback file name, the
 * platform functions take or drop the lock, and handle records whether it is held.
 */
#include "unitlock.h"

#include "unitlockplatform.h"

#include <QCryptographicHash>
#include <QDir>

namespace {

constexpr char kLockDirVariable[] = "RX330_LOCK_DIR";

} // namespace

QString UnitLock::folder()
{
    const QString chosen = qEnvironmentVariable(kLockDirVariable);
    if (!chosen.isEmpty())
        return chosen;
    return UnitLockPlatform::defaultFolder();
}

QString UnitLock::filePath(const QByteArray &hidPath)
{
    const QByteArray hash = QCryptographicHash::hash(hidPath, QCryptographicHash::Sha256).toHex().left(32);
    return folder() + QStringLiteral("/rx330-unit-") + QString::fromLatin1(hash) + QStringLiteral(".lock");
}

UnitLock::Result UnitLock::acquire(const QByteArray &hidPath)
{
    // The old lock goes first; acquiring the same unit again would otherwise find this object's
    // own lock and return Busy.
    release();
    failure.clear();
    return UnitLockPlatform::lockExclusive(hidPath, filePath(hidPath), handle, failure);
}

void UnitLock::release()
{
    if (handle == kNoHandle)
        return;
    UnitLockPlatform::unlock(handle);
    handle = kNoHandle;
}
