#include "platform.h"

#include "device/udevrule.h"

// rx330ctl on Linux and other POSIX systems: signals count, the terminal's
// width from its driver.
#include <atomic>
#include <csignal>
#include <string>

#include <sys/ioctl.h>
#include <unistd.h>

namespace CtlPlatform {

namespace {

std::atomic<int> interrupts {0}; // lock-free, so the handler may touch it
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");
using Handler = void (*)(int);

// The signals counted, and what each did before.
struct Counted
{
    int signal;
    Handler previous;
};
Counted counted[] = {
    {SIGINT, SIG_DFL},
    {SIGTERM, SIG_DFL},
    {SIGHUP, SIG_DFL},
};

extern "C" void countInterrupt(int signal)
{
    interrupts.fetch_add(1);
    std::signal(signal, countInterrupt); // some platforms reset the handler on delivery
}

} // namespace

bool isTerminal(std::FILE *stream)
{
    return ::isatty(fileno(stream)) != 0;
}

bool drawsInPlace(std::FILE *stream)
{
    return isTerminal(stream);
}

int descriptorOf(std::FILE *stream)
{
    return fileno(stream);
}

int terminalColumns(std::FILE *stream)
{
    winsize size {};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
}

void ignoreBrokenPipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}

void setUpTerminal()
{
}

const char *deniedTextFormat()
{
    // The rule and its commands as the package and the web page name them.
    static const std::string text = std::string("permission denied on %1: the user may not read and write it; "
                                                "install the udev rule (as root: cp packaging/")
        + UdevRule::kFileName + " " + UdevRule::kRulesFolder + " && " + UdevRule::kReload + ", or "
        + UdevRule::kPackagedPath + " from the package), then plug the unit in again";
    return text.c_str();
}

const char *endRequestsHelp()
{
    return "SIGTERM and SIGHUP (a closed terminal) count as Ctrl-C.\n";
}

void installInterruptCounter()
{
    interrupts.store(0);
    for (Counted &entry : counted) {
        entry.previous = std::signal(entry.signal, countInterrupt);
        if (entry.previous == SIG_ERR)
            entry.previous = SIG_DFL;
        else if (entry.previous == SIG_IGN) // under nohup a hang-up stays ignored
            std::signal(entry.signal, SIG_IGN);
    }
}

void removeInterruptCounter()
{
    for (const Counted &entry : counted)
        std::signal(entry.signal, entry.previous);
}

int interruptCount()
{
    return interrupts.load();
}

void setTransfersRunning(bool)
{
}

void turnOffConsoleSelection()
{
}

} // namespace CtlPlatform
