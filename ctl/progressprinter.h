#pragma once
#include "output.h"
#include "unitjob.h"

#include <QJsonObject>
#include <QString>

#include <unordered_map>
#include <vector>

namespace Ctl {

class ResultLog;

// A unit's verdict as one line of text ("path: text (code N)") and as JSON.
QString verdictLine(const UnitJob &job);
QJsonObject resultJson(const UnitJob &job);

// Reports units while their transfers run: JSON lines (--json), plain lines
// at each tenth into a pipe or a file, or bars redrawn in place on a
// terminal. Verdicts also go to the log. Notices (on standard error) are
// printed above the bars, which are then drawn again below them.
class ProgressPrinter
{
public:
    enum class Verdicts {
        AfterBars, // one run: the final bars stay, the verdicts follow them
        AboveBars  // the bench loop: each verdict as it comes, its bar goes
    };

    ProgressPrinter(Output &output, bool json, ResultLog *log, Verdicts verdicts);
    bool drawsBars() const { return bars; }

    // Prints and logs a verdict now (above the bars, if any).
    void verdict(const UnitJob &job);
    // What is new of `jobs` since the last call: starts, tenths, verdicts
    // (printed once each), and the bars with `status` below them at most
    // every redraw period, or at once with `force`.
    void report(const std::vector<UnitJob *> &jobs, qint64 nowMs, const QString &status, bool force);
    void notice(const QString &text);
    // A unit used without its lock: said once a run (Output::lockNotice).
    void noteLockFailure(const QString &reason)
    {
        const QString text = output.lockNotice(reason);
        if (!text.isEmpty())
            notice(text);
    }
    // After the last report of a run: the verdicts that waited below the bars.
    void finish(const std::vector<UnitJob *> &jobs);
    // A job is gone (the bench loop destroys finished jobs).
    void forget(const UnitJob *job) { shown.erase(job); }
    // False once the log could not be written (said once on standard error).
    bool logHealthy() const { return logOk; }

private:
    struct Shown {
        bool start = false;
        int tenths = 0;
        bool verdict = false;
    };
    void eraseBars();
    void printVerdict(const UnitJob &job);

    Output &output;
    const bool json;
    ResultLog *const log;
    const Verdicts verdicts;
    const bool bars;
    std::unordered_map<const UnitJob *, Shown> shown;
    int linesDrawn = 0;
    QString drawnStatus;
    qint64 lastDrawMs = -1000000;
    bool logOk = true;
};

} // namespace Ctl
