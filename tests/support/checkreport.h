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
    explicit CheckReport(const char *prefix) : linePrefix(prefix) {}

    void check(bool passed, const QString &what)
    {
        std::printf("%s: %s: %s\n", linePrefix, passed ? "PASS" : "FAIL", qPrintable(what));
        std::fflush(stdout);
        if (!passed)
            ++failureCount;
    }

    void note(const QString &text)
    {
        std::printf("%s: %s\n", linePrefix, qPrintable(text));
        std::fflush(stdout);
    }

    // The closing line; the program's exit status.
    int finish() const
    {
        std::printf("%s: %d checks failed\n", linePrefix, failureCount);
        std::fflush(stdout);
        return failureCount;
    }

private:
    const char *linePrefix;
    int failureCount = 0;
};

} // namespace TestSupport
