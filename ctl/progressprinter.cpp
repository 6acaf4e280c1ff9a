#include "progressprinter.h"

#include "resultlog.h"

#include "firmware/imagecheck.h"

#include <algorithm>

namespace Ctl {

namespace {

constexpr qint64 kRedrawEveryMs = 100; // terminal progress bars
constexpr int kBarWidth = 30;
constexpr int kMinBarWidth = 10;
constexpr int kMinPathWidth = 12;   // a shorter path is cut, not elided
constexpr int kDefaultColumns = 80; // a terminal that does not tell its width

QString pathText(const UnitJob &job)
{
    return QString::fromLocal8Bit(job.entry.path);
}

// The fields every update line carries: which unit it is about.
QJsonObject unitFields(const char *event, const UnitJob &job)
{
    return QJsonObject {{QStringLiteral("event"), QLatin1String(event)},
                        {QStringLiteral("path"), pathText(job)},
                        {QStringLiteral("serial"), job.entry.serialText},
                        {QStringLiteral("product"), job.opened ? job.productName : job.entry.productName}};
}

// One unit's bar, at most `columns` - 1 wide so that the terminal never
// wraps it (a wrapped bar would leave copies behind at each redraw). When the
// line is too wide the rate goes first, then the word "blocks", then the bar
// shrinks and the path loses its beginning; what is left is cut.
QString barLine(const UnitJob &job, qint64 nowMs, int columns)
{
    const UnitJob::Progress progress = job.progress();
    const qint64 elapsedMs = nowMs - progress.startedMs;
    const double rate = progress.started && elapsedMs > 0 ? 1000.0 * progress.block / double(elapsedMs) : 0.0;
    const int width = std::max(columns - 1, 1);
    QString path = pathText(job);
    const QString counts = QStringLiteral("%1/%2").arg(progress.block).arg(progress.blocks);
    const QString percent = QStringLiteral("%1%").arg(progress.percent, 3);
    const QString rateText = QStringLiteral(" %1 blocks/s").arg(rate, 0, 'f', 1);
    QString tail = QStringLiteral(" %1 blocks %2").arg(counts, percent) + rateText;
    auto barRoom = [&] { return width - int(path.size()) - 3 - int(tail.size()); }; // " [" and "]"
    if (barRoom() < kMinBarWidth)
        tail = QStringLiteral(" %1 blocks %2").arg(counts, percent);
    if (barRoom() < kMinBarWidth)
        tail = QStringLiteral(" %1 %2").arg(counts, percent);
    const int pathRoom = width - 3 - int(tail.size()) - kMinBarWidth;
    if (int(path.size()) > pathRoom && pathRoom >= kMinPathWidth)
        path = QStringLiteral("...") + path.right(pathRoom - 3);
    const int barWidth = std::min(kBarWidth, std::max(barRoom(), kMinBarWidth));
    const int filled = progress.blocks > 0 ? barWidth * progress.block / progress.blocks : 0;
    const QString line = path + QStringLiteral(" [") + QString(filled, QLatin1Char('#'))
                         + QString(barWidth - filled, QLatin1Char('.')) + QLatin1Char(']') + tail;
    return line.left(width);
}

} // namespace

QString verdictLine(const UnitJob &job)
{
    QString line = pathText(job) + QStringLiteral(": ") + job.resultText;
    if (job.resultCode != 0)
        line += QStringLiteral(" (code %1)").arg(job.resultCode);
    return line;
}

QJsonObject resultJson(const UnitJob &job)
{
    QJsonObject object = unitFields("result", job);
    object.insert(QStringLiteral("firmware"), ImageCheck::unitStampText(job.fwDate, job.fwTime));
    object.insert(QStringLiteral("image"), textOrNull(job.imageName));
    object.insert(QStringLiteral("imageVersion"), textOrNull(job.imageVersion));
    object.insert(QStringLiteral("imageStamp"), textOrNull(job.imageStamp));
    object.insert(QStringLiteral("result"), job.resultText);
    object.insert(QStringLiteral("code"), job.resultCode);
    object.insert(QStringLiteral("durationMs"), double(job.durationMs));
    return object;
}

ProgressPrinter::ProgressPrinter(Output &out, bool asJson, ResultLog *resultLog, Verdicts whichVerdicts)
    : output(out)
    , json(asJson)
    , log(resultLog)
    , verdicts(whichVerdicts)
    , bars(!asJson && out.io.outIsTerminal)
{
}

void ProgressPrinter::eraseBars()
{
    if (bars && linesDrawn > 0) {
        output.out(QStringLiteral("\x1b[%1A\r\x1b[J").arg(linesDrawn)); // to the first bar, erase below
        linesDrawn = 0;
        lastDrawMs = -1000000;
    }
}

void ProgressPrinter::notice(const QString &text)
{
    eraseBars();
    output.err(text);
}

void ProgressPrinter::printVerdict(const UnitJob &job)
{
    // Logged first: the log is the record a bench keeps, whatever the terminal does.
    if (log && logOk) {
        QString error;
        if (!log->append(resultJson(job), error)) {
            logOk = false;
            notice(QStringLiteral("rx330ctl: %1").arg(error));
        }
    }
    if (json)
        output.json(resultJson(job), true);
    else
        output.line(verdictLine(job));
    // Once standard output has failed the verdict still reaches the user.
    if (output.outFailed())
        output.err(verdictLine(job));
}

void ProgressPrinter::verdict(const UnitJob &job)
{
    Shown &state = shown[&job];
    if (state.verdict)
        return;
    state.verdict = true;
    eraseBars();
    printVerdict(job);
}

void ProgressPrinter::report(const std::vector<UnitJob *> &jobs, qint64 nowMs, const QString &status, bool force)
{
    for (const UnitJob *job : jobs) {
        Shown &state = shown[job];
        const UnitJob::Progress progress = job->progress();
        if (progress.started && !state.start) {
            state.start = true;
            if (json) {
                QJsonObject start = unitFields("start", *job);
                start.insert(QStringLiteral("image"), job->imageName);
                start.insert(QStringLiteral("blocks"), progress.blocks);
                output.json(start, true);
            } else if (!bars) {
                output.line(QStringLiteral("%1: sending %2 (%3 blocks)")
                                .arg(pathText(*job), job->imageName)
                                .arg(progress.blocks));
            }
        }
        while (!bars && progress.started && state.tenths < int(progress.tenths.size())) {
            const std::pair<int, int> mark = progress.tenths.at(size_t(state.tenths));
            ++state.tenths;
            if (json) {
                QJsonObject line = unitFields("progress", *job);
                line.insert(QStringLiteral("block"), mark.first);
                line.insert(QStringLiteral("blocks"), progress.blocks);
                line.insert(QStringLiteral("percent"), mark.second);
                output.json(line, true);
            } else {
                output.line(QStringLiteral("%1: %2% (%3/%4 blocks)")
                                .arg(pathText(*job))
                                .arg(mark.second)
                                .arg(mark.first)
                                .arg(progress.blocks));
            }
        }
        // The bench loop leaves a unit that another program holds without a
        // verdict and tries it again later; its job may end between the
        // loop's look and this report, so the report must not word it either.
        const bool silentBusy = verdicts == Verdicts::AboveBars && job->isDone() && job->resultCode == LinkResult::kBusy;
        if ((!bars || verdicts == Verdicts::AboveBars) && job->isDone() && !state.verdict && !silentBusy) {
            state.verdict = true;
            eraseBars();
            printVerdict(*job);
        }
    }
    if (!bars || (!force && nowMs - lastDrawMs < kRedrawEveryMs))
        return;
    bool anyBar = false;
    for (const UnitJob *job : jobs)
        anyBar = anyBar || verdicts == Verdicts::AfterBars || !shown[job].verdict;
    if (!force && !anyBar && linesDrawn > 0 && status == drawnStatus)
        return; // nothing moves: the waiting loop leaves the terminal alone
    drawnStatus = status;
    lastDrawMs = nowMs;
    const int asked = output.io.outColumns ? output.io.outColumns() : 0;
    const int columns = asked > 0 ? asked : kDefaultColumns;
    QString frame;
    if (linesDrawn > 0)
        frame += QStringLiteral("\x1b[%1A").arg(linesDrawn); // back to the first bar
    int lines = 0;
    for (const UnitJob *job : jobs) {
        if (verdicts == Verdicts::AboveBars && shown[job].verdict)
            continue;
        frame += QStringLiteral("\r\x1b[2K") + barLine(*job, nowMs, columns) + QLatin1Char('\n');
        ++lines;
    }
    if (!status.isEmpty()) {
        frame += QStringLiteral("\r\x1b[2K") + status.left(std::max(columns - 1, 1)) + QLatin1Char('\n');
        ++lines;
    }
    if (lines < linesDrawn) // fewer lines than before: clear what is left below
        frame += QStringLiteral("\x1b[J");
    linesDrawn = lines;
    output.out(frame);
}

void ProgressPrinter::finish(const std::vector<UnitJob *> &jobs)
{
    for (const UnitJob *job : jobs) {
        Shown &state = shown[job];
        if (state.verdict)
            continue;
        state.verdict = true;
        printVerdict(*job);
    }
}

} // namespace Ctl
