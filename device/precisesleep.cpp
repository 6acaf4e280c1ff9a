/*
 * Blocks the calling thread for the given time through QThread.
 */
#include "device/precisesleep.h"

#include <QThread>

namespace PreciseSleep {

void sleepMs(unsigned long durationMs)
{
    QThread::msleep(durationMs);
}

} // namespace PreciseSleep
