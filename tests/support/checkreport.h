#pragma once
// The PASS/FAIL lines of the check programs that run in the QEMU guest: the
// guest script reads them, and a program's exit status is its failure count.
#include <QString>

#include <cstdio>

namespace TestSupport {

class CheckReport
{
public:
    // `prefix` starts every line ("device", "ctl").
    explicit CheckReport(const char *prefix) : prefix(prefix) {}

    void check(bool passed, const QString &what)
    {
        std::printf("%s: %s: %s\n", prefix, passed ? "PASS" : "FAIL", qPrintable(what));
        std::fflush(stdout);
        if (!passed)
            ++failureCount;
    }

    void note(const QString &text)
    {
        std::printf("%s: %s\n", prefix, qPrintable(text));
        std::fflush(stdout);
    }

    // The closing line; the program's exit status.
    int finish() const
    {
        std::printf("%s: %d checks failed\n", prefix, failureCount);
        std::fflush(stdout);
        return failureCount;
    }

private:
    const char *prefix;
    int failureCount = 0;
};

} // namespace TestSupport
