// Runs inside the QEMU guest: runs rx330ctl (linked with the system's
// hidapi-hidraw) against the units on the USB gadgets and checks its JSON
// output field by field against what the gadgets carry. Prints PASS/FAIL per
// check; exit status = number of failed checks (2 on a usage error).
//
//   rxgadgetctlcheck list CTL UNIT...
//     `CTL list --json` lists exactly these units, each once.
//   rxgadgetctlcheck update CTL EXIT UNIT...
//     `CTL update --all --yes --json` sends to exactly these units, one
//     "start" and one "result" each, and exits with EXIT. The output is read
//     through the pipe as it comes: each unit's start must arrive in an
//     earlier read than its verdict, and the verdict of a failing unit
//     followed by other lines in an earlier read than the last line, or the
//     lines were held back.
//   rxgadgetctlcheck update-one CTL EXIT UNIT
//     `CTL update --path P --yes --json` with the UNIT's path, the same checks.
//
// CTL is the rx330ctl to run. A UNIT is a list key=value,key=value,... with
// at least path=; for `list` every other key names a field of the unit's JSON
// object and its expected value (numbers as decimal text, "null" for null);
// for `update` the keys product and image are compared with the "start"
// event and result with the "result" event's text, where result=!ok means
// any text but "ok" with a non-zero code.
#include "checkreport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QStringList>

#include <cstdio>

namespace {

constexpr int kRunTimeoutMs = 180000;
// A slower rx330ctl (rx330ctl.exe under Wine, where each report takes the
// server's way) may be given longer: RX_CTL_RUN_TIMEOUT_S seconds.
int runTimeoutMs()
{
    const int seconds = qEnvironmentVariableIntValue("RX_CTL_RUN_TIMEOUT_S");
    return seconds > 0 ? seconds * 1000 : kRunTimeoutMs;
}
// Under emulation on a busy machine a unit's product- or application-
// information reply can miss the device link's short window: the unit is
// then listed without its firmware date or with an application-information
// word of 0. Such a listing is repeated, visibly, a few times before it
// counts as a failure.
constexpr int kListAttempts = 3;

TestSupport::CheckReport report("ctl");

using Unit = QMap<QString, QString>;

bool parseUnit(const QString &text, Unit *unit)
{
    for (const QString &pair : text.split(',', Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf('=');
        if (equals <= 0)
            return false;
        unit->insert(pair.left(equals), pair.mid(equals + 1));
    }
    return unit->contains("path");
}

QString valueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: return QString::number(value.toDouble(), 'g', 15);
    case QJsonValue::String: return value.toString();
    case QJsonValue::Undefined: return QStringLiteral("(missing)");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    default: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    }
}

// A line of standard output with the read that brought it: rx330ctl's
// output is read through the pipe as it comes, so a program that holds its
// lines back until it ends shows as one read at the end.
struct TimedLine
{
    QByteArray text;
    int read = 0;  // 1-based number of the read that completed the line
    qint64 ms = 0; // when, since the start
};

struct Run
{
    int exitCode = -1;
    bool finished = false;
    QByteArray out;
    QByteArray err;
    qint64 ms = 0;
    QList<TimedLine> lines;
    int reads = 0;
};

Run runCtl(const QString &ctl, const QStringList &arguments)
{
    Run run;
    QProcess process;
    QElapsedTimer clock;
    clock.start();
    process.start(ctl, arguments);
    process.closeWriteChannel();
    QByteArray partial;
    auto takeOutput = [&] {
        const QByteArray chunk = process.readAllStandardOutput();
        if (chunk.isEmpty())
            return;
        ++run.reads;
        run.out += chunk;
        partial += chunk;
        for (int end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
            run.lines.append({partial.left(end), run.reads, clock.elapsed()});
            partial.remove(0, end + 1);
        }
    };
    bool timedOut = false;
    while (process.state() != QProcess::NotRunning) {
        if (clock.elapsed() > runTimeoutMs()) {
            timedOut = true;
            break;
        }
        if (process.waitForReadyRead(100))
            takeOutput();
    }
    run.finished = !timedOut && process.exitStatus() == QProcess::NormalExit;
    if (timedOut) {
        process.kill();
        process.waitForFinished();
    }
    takeOutput();
    if (!partial.isEmpty())
        run.lines.append({partial, run.reads, clock.elapsed()});
    run.ms = clock.elapsed();
    run.exitCode = process.exitCode();
    run.err = process.readAllStandardError();
    const QString command = QStringList({ctl, arguments.join(' ')}).join(' ');
    report.note(QString("%1: exit %2 after %3 ms, %4 lines in %5 reads")
                    .arg(command)
                    .arg(run.exitCode)
                    .arg(run.ms)
                    .arg(run.lines.size())
                    .arg(run.reads));
    if (!run.err.isEmpty())
        report.note("standard error:\n" + QString::fromUtf8(run.err).trimmed());
    return run;
}

void checkNoControlCharacters(const Run &run)
{
    bool clean = true;
    for (const char c : run.out)
        clean = clean && (c == '\n' || c == '\t' || static_cast<unsigned char>(c) >= 0x20);
    report.check(clean, "standard output (not a terminal) holds no control characters");
}

// True when a unit was listed without its firmware date or its
// application-information word, which can be the emulation's slowness
// rather than a fault.
bool listedIncomplete(const QJsonArray &units)
{
    for (const QJsonValue &unit : units) {
        const QJsonObject object = unit.toObject();
        if (object.value("firmware").toString().isEmpty() || object.value("appInfoWord").toInt(0) == 0)
            return true;
    }
    return false;
}

void checkList(const QString &ctl, const QList<Unit> &expected)
{
    Run run;
    QJsonArray units;
    for (int attempt = 1; attempt <= kListAttempts; ++attempt) {
        run = runCtl(ctl, {"list", "--json"});
        units = QJsonDocument::fromJson(run.out).object().value("units").toArray();
        if (!listedIncomplete(units) || attempt == kListAttempts)
            break;
        report.note("note: a unit was listed without its firmware date or application-information word "
                    "(replies too slow under emulation); listing again");
    }
    report.check(run.finished && run.exitCode == 0, QString("rx330ctl list --json exits 0 (got %1)").arg(run.exitCode));
    QJsonParseError error {};
    const QJsonDocument document = QJsonDocument::fromJson(run.out, &error);
    report.check(error.error == QJsonParseError::NoError && document.isObject(),
                 "the output is one JSON document: " + error.errorString());
    report.check(document.object().value("units").isArray(), "the document holds the array \"units\"");
    checkNoControlCharacters(run);
    report.check(units.size() == expected.size(), QString("%1 units listed, expected %2").arg(units.size()).arg(expected.size()));

    for (const Unit &unit : expected) {
        const QString path = unit.value("path");
        QJsonObject listed;
        int times = 0;
        for (const QJsonValue &value : units) {
            if (value.toObject().value("path").toString() == path) {
                listed = value.toObject();
                ++times;
            }
        }
        report.check(times == 1, QString("%1 is listed once (%2 times)").arg(path).arg(times));
        if (times != 1)
            continue;
        for (auto field = unit.cbegin(); field != unit.cend(); ++field) {
            if (field.key() == "path")
                continue;
            const QString got = valueText(listed.value(field.key()));
            report.check(got == field.value(), QString("%1: \"%2\" is \"%3\" (expected \"%4\")")
                                                   .arg(path, field.key(), got, field.value()));
        }
    }
}

struct UnitEvents
{
    int starts = 0;
    int results = 0;
    int progressAfterResult = 0;
    int progressBeforeStart = 0;
    int blocks = -1;
    int lastBlock = -1;
    int lastPercent = -1;
    bool rising = true;
    QJsonObject start;
    QJsonObject result;
    TimedLine startLine;
    TimedLine resultLine;
};

// `selector` chooses the units: {"--all"}, or {"--path", P}.
void checkUpdate(const QString &ctl, const QStringList &selector, int expectedExit, const QList<Unit> &expected)
{
    const QStringList arguments = QStringList {"update"} + selector + QStringList {"--yes", "--json"};
    const Run run = runCtl(ctl, arguments);
    report.check(run.finished && run.exitCode == expectedExit, QString("rx330ctl %1 exits %2 (got %3)")
                                                                   .arg(arguments.join(' '))
                                                                   .arg(expectedExit)
                                                                   .arg(run.exitCode));
    checkNoControlCharacters(run);

    QMap<QString, UnitEvents> events;
    int badLines = 0;
    for (const TimedLine &timed : run.lines) {
        const QByteArray &line = timed.text;
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error {};
        const QJsonObject event = QJsonDocument::fromJson(line, &error).object();
        const QString kind = event.value("event").toString();
        const QString path = event.value("path").toString();
        if (error.error != QJsonParseError::NoError || path.isEmpty()
            || (kind != "start" && kind != "progress" && kind != "result")) {
            ++badLines;
            report.note("not an event: " + QString::fromUtf8(line));
            continue;
        }
        UnitEvents &unit = events[path];
        if (kind == "start") {
            ++unit.starts;
            unit.start = event;
            unit.startLine = timed;
            unit.blocks = event.value("blocks").toInt(-1);
        } else if (kind == "progress") {
            if (unit.starts == 0)
                ++unit.progressBeforeStart;
            if (unit.results > 0)
                ++unit.progressAfterResult;
            const int block = event.value("block").toInt(-1);
            const int percent = event.value("percent").toInt(-1);
            unit.rising = unit.rising && block > unit.lastBlock && percent >= unit.lastPercent && percent <= 100
                && event.value("blocks").toInt(-1) == unit.blocks;
            unit.lastBlock = block;
            unit.lastPercent = percent;
        } else {
            ++unit.results;
            unit.result = event;
            unit.resultLine = timed;
        }
    }
    report.check(badLines == 0, QString("every line of standard output is an event object (%1 are not)").arg(badLines));
    QStringList expectedPaths;
    for (const Unit &unit : expected)
        expectedPaths << unit.value("path");
    QStringList others;
    for (auto it = events.cbegin(); it != events.cend(); ++it) {
        if (!expectedPaths.contains(it.key()))
            others << it.key();
    }
    report.check(others.isEmpty(), "no events for other paths" + (others.isEmpty() ? QString() : ": " + others.join(' ')));

    for (const Unit &unit : expected) {
        const QString path = unit.value("path");
        const UnitEvents got = events.value(path);
        report.check(got.starts == 1 && got.results == 1,
                     QString("%1: one \"start\" and one \"result\" (%2 and %3)").arg(path).arg(got.starts).arg(got.results));
        report.check(got.progressBeforeStart == 0 && got.progressAfterResult == 0,
                     QString("%1: progress only between its start and its result").arg(path));
        report.check(got.rising, QString("%1: blocks rise, percentages never fall, never past 100").arg(path));
        for (const QString &field : {QStringLiteral("product"), QStringLiteral("image")}) {
            if (unit.contains(field))
                report.check(got.start.value(field).toString() == unit.value(field),
                             QString("%1: start names the %2 \"%3\" (expected \"%4\")")
                                 .arg(path, field, got.start.value(field).toString(), unit.value(field)));
        }
        // The lines reach the pipe when written: the start in an earlier
        // read than the verdict (one read of everything at the end fails),
        // and the verdict of a unit that fails while another goes on in an
        // earlier read than the last line. (Two "ok" verdicts may come within
        // one look of rx330ctl's loop, so one read may rightly hold both.)
        report.check(got.startLine.read < got.resultLine.read,
                     QString("%1: its start came while it ran (read %2 at %3 ms), before its verdict (read %4 at %5 ms)")
                         .arg(path)
                         .arg(got.startLine.read)
                         .arg(got.startLine.ms)
                         .arg(got.resultLine.read)
                         .arg(got.resultLine.ms));
        if (unit.value("result") == "!ok" && !run.lines.isEmpty() && got.resultLine.text != run.lines.last().text)
            report.check(got.resultLine.read < run.lines.last().read,
                         QString("%1: its verdict came while rx330ctl still ran (read %2 at %3 ms; the last line: read %4 "
                                 "at %5 ms)")
                             .arg(path)
                             .arg(got.resultLine.read)
                             .arg(got.resultLine.ms)
                             .arg(run.lines.last().read)
                             .arg(run.lines.last().ms));
        const QString result = got.result.value("result").toString();
        const int code = got.result.value("code").toInt(-9999);
        if (unit.value("result") == "!ok") {
            report.check(!result.isEmpty() && result != "ok" && code != 0 && code != -9999,
                         QString("%1: the transfer fails with its own text \"%2\" and code %3").arg(path, result).arg(code));
            report.check(got.lastPercent < 100, QString("%1: progress stopped short, at %2%").arg(path).arg(got.lastPercent));
        } else {
            report.check(result == unit.value("result") && code == 0,
                         QString("%1: result \"%2\" code %3 (expected \"%4\" code 0)").arg(path, result).arg(code).arg(unit.value("result")));
            report.check(got.lastPercent == 100 && got.blocks > 0,
                         QString("%1: progress reached 100% of %2 blocks (last %3%)").arg(path).arg(got.blocks).arg(got.lastPercent));
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString usage = "usage: rxgadgetctlcheck list CTL UNIT... | update CTL EXIT UNIT... | update-one CTL EXIT UNIT\n";
    if (args.size() < 3) {
        std::fprintf(stderr, "%s", qPrintable(usage));
        return 2;
    }
    const QString verb = args.at(1);
    const QString ctl = args.at(2);
    int first = 3;
    bool exitOk = true;
    int expectedExit = 0;
    if (verb == "update" || verb == "update-one") {
        expectedExit = args.value(3).toInt(&exitOk);
        first = 4;
    } else if (verb != "list") {
        exitOk = false;
    }
    QList<Unit> units;
    for (int i = first; i < args.size(); ++i) {
        Unit unit;
        if (!parseUnit(args.at(i), &unit))
            exitOk = false;
        units << unit;
    }
    if (!exitOk || units.isEmpty() || (verb == "update-one" && units.size() != 1)) {
        std::fprintf(stderr, "%s", qPrintable(usage));
        return 2;
    }

    if (verb == "list")
        checkList(ctl, units);
    else if (verb == "update")
        checkUpdate(ctl, {"--all"}, expectedExit, units);
    else
        checkUpdate(ctl, {"--path", units.first().value("path")}, expectedExit, units);
    return report.finish();
}
