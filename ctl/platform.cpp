/*
 * Answers questions about a C stream (terminal or not, descriptor, width) and turns requests to
 * end the program into a count. Installing the counter saves each replaced handler in a table, the
 * handler adds to an atomic that interruptCount reads, and removal puts the saved handlers back.
 */
#include "platform.h"

#include <atomic>
#include <csignal>

#if defined(_WIN32)
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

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
#if defined(SIGHUP)
    {SIGHUP, SIG_DFL},
#endif
};

extern "C" void countInterrupt(int signal)
{
    interrupts.fetch_add(1);
    std::signal(signal, countInterrupt); // some platforms reset the handler on delivery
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

int descriptorOf(std::FILE *stream)
{
#if defined(_WIN32)
    return _fileno(stream);
#else
    return fileno(stream);
#endif
}

int terminalColumns(std::FILE *stream)
{
#if defined(_WIN32)
    CONSOLE_SCREEN_BUFFER_INFO info;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleScreenBufferInfo(handle, &info))
        return 0;
    // Both window edges are inclusive, hence the 1: Left 0 and Right 79 make 80 columns.
    return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size {};
    if (::ioctl(fileno(stream), TIOCGWINSZ, &size) != 0)
        return 0;
    return size.ws_col;
#endif
}

void ignoreBrokenPipe()
{
#if defined(SIGPIPE)
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Pair each call with removeInterruptCounter: a second install in a row would save countInterrupt
// itself as the previous handler, and the original would be lost.
void installInterruptCounter()
{
    interrupts.store(0);
    for (Counted &entry : counted) {
        entry.previous = std::signal(entry.signal, countInterrupt);
        // SIG_ERR is no handler to go back to, so removal falls back to the default action.
        if (entry.previous == SIG_ERR)
            entry.previous = SIG_DFL;
        else if (entry.previous == SIG_IGN) // under nohup a hang-up stays ignored
            std::signal(entry.signal, SIG_IGN);
    }
}

// The count is left alone, so interruptCount still tells what arrived until the next install sets
// it to zero.
void removeInterruptCounter()
{
    for (const Counted &entry : counted)
        std::signal(entry.signal, entry.previous);
}

int interruptCount()
{
    return interrupts.load();
}

} // namespace CtlPlatform
