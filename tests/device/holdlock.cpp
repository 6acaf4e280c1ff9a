// rxholdlock PATH: takes the unit lock of PATH, says "held" (or "busy") on
// standard output and keeps it until the process is killed. The other side of
// the lock tests, so that holder and contender are two processes.
#include "device/unitlock.h"

#include <cstdio>
#include <thread>

int main(int argc, char *argv[])
{
    if (argc != 2) {
        std::fputs("usage: rxholdlock PATH\n", stderr);
        return 2;
    }
    UnitLock lock;
    const UnitLock::Result result = lock.acquire(QByteArray(argv[1]));
    std::puts(result == UnitLock::Result::Taken ? "held" : result == UnitLock::Result::Busy ? "busy" : "failed");
    std::fflush(stdout);
    if (result != UnitLock::Result::Taken)
        return 1;
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}
