#include "platform.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace CtlPlatform {

namespace {

std::atomic<int> interrupts {0}; // lock-free, so the handler may touch it
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
using Handler = void (*)(int);
Handler previousHandler = SIG_DFL;

extern "C" void countInterrupt(int)
{
    interrupts.fetch_add(1);
    std::signal(SIGINT, countInterrupt); // some platforms reset the handler on delivery
}

} // namespace

bool isTerminal(std::FILE *stream)
{
#if defined(_WIN32)
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(fileno(stream)) != 0;
#endif
}

void installInterruptCounter()
{
    interrupts.store(0);
    previousHandler = std::signal(SIGINT, countInterrupt);
    if (previousHandler == SIG_ERR)
        previousHandler = SIG_DFL;
}

void removeInterruptCounter()
{
    std::signal(SIGINT, previousHandler);
}

int interruptCount()
{
    return interrupts.load();
}

} // namespace CtlPlatform
