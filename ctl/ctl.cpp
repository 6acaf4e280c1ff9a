// rx330ctl's command line: the usage, the options each verb takes, and the
// dispatch to the verbs (listingverbs.cpp, imageverbs.cpp, updaterun.cpp,
// benchloop.cpp).
#include "ctl.h"

#include "output.h"
#include "platform.h"
#include "verbs.h"

#include <QCommandLineParser>

namespace Ctl {

namespace {

// runVerb() passes this text through QString::arg(), which replaces the single %1 with the
// platform's words on what ends a run. The text after %1 follows on the same line, so the inserted
// words must bring their own line break. A second percent sign followed by a digit would be taken
// as another placeholder. The text is decoded as Latin-1.
const char kUsage[] =
    "Usage: rx330ctl [--json] VERB [options]      rx330ctl help VERB\n"
    "\n"
    "Verbs:\n"
    "  list            every attached unit: path, product, serial, firmware, the\n"
    "                  built-in image and whether it is newer, the same or older\n"
    "  info            one unit, the same fields\n"
    "  images          the built-in images: file, product, version, date, time,\n"
    "                  size, CRC\n"
    "  verify FILE...  reads image files and prints their fields or why they are\n"
    "                  refused\n"
    "  update          sends the built-in image of the unit's product (or FILE,\n"
    "                  which must name the same product) to the unit; with --each,\n"
    "                  to every unit that appears, until Ctrl-C\n"
    "\n"
    "Options:\n"
    "  --json          JSON on standard output (one document; for update one\n"
    "                  object per line); errors too\n"
    "  --path P        the unit with this HID path\n"
    "  --serial S      the unit with this serial number (any letter case);\n"
    "                  S,T,... for several (update)\n"
    "  --all           every attached unit at the same time (update)\n"
    "  --each          the bench loop: update every unit as it appears (update)\n"
    "  --wait[=SECS]   wait for a unit to appear (list, info, update)\n"
    "  --image FILE    send this image file instead of the built-in one\n"
    "  --allow-older   send an image older than the unit's firmware\n"
    "  --allow-reinstall\n"
    "                  send an image equal to the unit's firmware (else the unit\n"
    "                  is left alone: \"already up to date\", a success)\n"
    "  --log FILE      append one JSON line per unit verdict to FILE (update)\n"
    "  --dry-run       select, choose and check, but send nothing\n"
    "  --yes           do not ask before sending\n"
    "  -h, --help      this text; with a verb, that verb's help\n"
    "  --version       the program's version\n"
    "\n"
    "With several units attached, update and info need --path or --serial (or\n"
    "--all): rx330ctl never guesses. Ctrl-C during an update lets the running\n"
    "transfers finish; a second Ctrl-C stops every transfer at the next block\n"
    "boundary (the unit then stays in update mode until it is updated again).\n"
    "%1Each line reaches a pipe or a file when it is written. A unit that another\n"
    "program is using is left alone and shown as busy.\n"
    "\n"
    "Exit codes:\n"
    "  0  all done\n"
    "  1  an operation failed (a unit's transfer did not end with \"ok\")\n"
    "  2  usage error\n"
    "  3  no unit found, or none matched the selector\n"
    "  4  permission denied on a unit's device node\n"
    "  5  image refused\n"
    "  6  standard output could not be written (its reader went away, a full\n"
    "     disk); the transfers still ran to their end, and each unit's verdict\n"
    "     went to standard error too\n"
    "  7  a unit chosen is busy: another program is using it (nothing was sent)\n"
    "  8  declined at the prompt: nothing was sent\n"
    "When several apply to an update, the first of 1, 4, 5, 7 is returned; 6 only\n"
    "when all else went right.\n";

// Both pointers refer to string literals, which live as long as the program, so a text can be
// handed out without a copy.
struct VerbHelp
{
    const char *verb;
    const char *text;
};

// These texts are printed without arg(), so a percent sign in them stays as it is. The table is
// separate from the dispatch in runVerb(): a verb added there but not here works, yet asking for
// its help ends as a usage error.
const VerbHelp kVerbHelp[] = {
    {"list",
    "Usage: rx330ctl [--json] list [--wait[=SECS]]\n"
    "\n"
    "Every attached unit in update mode: HID path, product, serial, firmware date\n"
    "and time, the application-information word where the unit is asked for it,\n"
    "the built-in image for its product and whether it is newer, the same or older\n"
    "than the unit's firmware, and whether the unit could be opened (ok, denied,\n"
    "failed, or busy: another program is using it).\n"
    "\n"
    "  --wait[=SECS]   wait (at most SECS seconds) until a unit is attached\n"},
    {"info",
    "Usage: rx330ctl [--json] info [--path P | --serial S] [--wait[=SECS]]\n"
    "\n"
    "One unit, the same fields as list. With several units attached, --path or\n"
    "--serial names the one (a serial in any letter case).\n"
    "\n"
    "  --wait[=SECS]   wait (at most SECS seconds) until that unit is attached\n"},
    {"images",
    "Usage: rx330ctl [--json] images\n"
    "\n"
    "The built-in images: file, product, version, date, time, size, CRC.\n"},
    {"verify",
    "Usage: rx330ctl [--json] verify FILE...\n"
    "\n"
    "Reads image files as the window does and prints their fields, or why each is\n"
    "refused (cannot be read, too short, too long, not an image, bad CRC,\n"
    "unsupported tag).\n"},
    {"update",
    "Usage: rx330ctl [--json] update [--path P | --serial S[,S...] | --all | --each]\n"
    "         [--image FILE] [--allow-older] [--allow-reinstall] [--log FILE]\n"
    "         [--wait[=SECS]] [--dry-run] [--yes]\n"
    "\n"
    "Sends each chosen unit the built-in image of its product, or FILE (which must\n"
    "name the same product). An image older than the unit's firmware is refused\n"
    "unless --allow-older; a unit whose firmware equals the image is left alone\n"
    "(\"already up to date\", a success) unless --allow-reinstall.\n"
    "\n"
    "  --all           every attached unit at the same time\n"
    "  --each          the bench loop: every unit as soon as it appears, several\n"
    "                  at once, each with its verdict; a unit is not updated again\n"
    "                  until it has been unplugged; runs until Ctrl-C, then prints\n"
    "                  a summary (exit 0 only if every unit ended ok or skipped)\n"
    "  --log FILE      append one JSON line per verdict, synced to the disk\n"
    "  --wait[=SECS]   wait (at most SECS seconds) until the unit is attached\n"
    "  --dry-run       select, choose and check, but send nothing\n"
    "  --yes           do not ask before sending (on a terminal it asks, naming\n"
    "                  each unit; --each never asks)\n"},
};

// Compares the whole word, case included, so "Update" finds nothing. The null result tells
// runVerb() to report a usage error.
const char *verbHelpText(const QString &verb)
{
    for (const VerbHelp &help : kVerbHelp)
        if (verb == QLatin1String(help.verb))
            return help.text;
    return nullptr;
}

// --wait and --wait=SECONDS: QCommandLineParser knows no optional values, so
// they are taken out of the arguments first. False with `error` set.
bool takeWaitOption(QStringList &arguments, WaitOption &wait, QString &error)
{
    // Index 0 is the program's name. The index moves on only past an argument that is kept,
    // because removeAt() shifts the next one into the current place: in {rx330ctl, update,
    // --wait=5, --yes} the removal at 2 puts --yes at 2, where it is looked at next.
    for (int i = 1; i < arguments.size();) {
        // This refers into the list itself, so everything needed from it must be read before
        // removeAt() below.
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--")) // the rest is not an option
            break;
        // Seconds count only when joined by the equals sign. In "--wait 5" just the switch is
        // taken out; the 5 stays behind as a positional argument, which list, info and update
        // refuse.
        if (argument != QLatin1String("--wait") && !argument.startsWith(QLatin1String("--wait="))) {
            ++i;
            continue;
        }
        // Both spellings share this flag, so "--wait --wait=5" is refused as well.
        if (wait.given) {
            error = QStringLiteral("--wait given twice");
            return false;
        }
        wait.given = true;
        if (argument.startsWith(QLatin1String("--wait="))) {
            bool ok = false;
            // The 7 is the length of "--wait=". With nothing after it, or with a number too large
            // for an int, toInt() fails; -1 converts but is refused by the sign test, and 0 is
            // accepted.
            wait.seconds = argument.mid(7).toInt(&ok);
            if (!ok || wait.seconds < 0) {
                error = QStringLiteral("--wait=SECONDS needs a whole number of seconds, not \"%1\"")
                            .arg(argument.mid(7));
                return false;
            }
        }
        arguments.removeAt(i);
    }
    return true;
}

} // namespace

QString version()
{
    return QStringLiteral(RX_PROJECT_VERSION);
}

namespace {

// Works in a fixed order: --wait, parsing, help, version, checks common to all verbs, then the
// verb's own checks and its call. The arguments come by value because takeWaitOption() removes
// entries. `json` is an output, set before the first error can return, since run() needs it to
// choose the form of the error.
int runVerb(Output &output, QStringList arguments, bool &json)
{
    WaitOption wait;
    QString waitError;
    // A failure is only remembered here and reported once `json` is known; returning at once would
    // lose the JSON form of this error.
    const bool waitTaken = takeWaitOption(arguments, wait, waitError);
    QCommandLineParser parser;
    // By default Qt reads "-path" as the bundled letters p, a, t and h, and h would be taken for
    // help. In this mode it means the same as "--path", while "-h" still works because h is one of
    // the help option's names.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption jsonOption(QStringLiteral("json"));
    // The third argument, a value name, is what makes an option take a value; those without one
    // are plain switches.
    const QCommandLineOption pathOption(QStringLiteral("path"), QString(), QStringLiteral("P"));
    const QCommandLineOption serialOption(QStringLiteral("serial"), QString(), QStringLiteral("S"));
    const QCommandLineOption allOption(QStringLiteral("all"));
    const QCommandLineOption imageOption(QStringLiteral("image"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption olderOption(QStringLiteral("allow-older"));
    const QCommandLineOption reinstallOption(QStringLiteral("allow-reinstall"));
    const QCommandLineOption dryRunOption(QStringLiteral("dry-run"));
    const QCommandLineOption eachOption(QStringLiteral("each"));
    const QCommandLineOption logOption(QStringLiteral("log"), QString(), QStringLiteral("FILE"));
    const QCommandLineOption yesOption(QStringLiteral("yes"));
    const QCommandLineOption helpOption(QStringList {QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption versionOption(QStringLiteral("version"));
    parser.addOptions({jsonOption, pathOption, serialOption, allOption, imageOption, olderOption, reinstallOption,
                       dryRunOption, eachOption, logOption, yesOption, helpOption, versionOption});

    // Returns the exit code so that each caller can report and leave in one statement. The
    // "rx330ctl: " in front is what run() strips again for the JSON message, so the two must
    // change together.
    auto usageError = [&](const QString &text) {
        output.err(QStringLiteral("rx330ctl: %1 (see rx330ctl --help)").arg(text));
        return kExitUsage;
    };
    // --json is looked for before parsing, so that a usage error is JSON too.
    json = arguments.contains(QLatin1String("--json"));
    if (!waitTaken)
        return usageError(waitError);
    // parse() hands errors back, whereas process() would print them and end the program itself,
    // past the JSON error and the exit codes of this tool.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());
    QStringList positional = parser.positionalArguments();
    // Help comes before the checks for repeated and empty options, so "update --all --all --help"
    // still prints help and succeeds. An option unknown to the parser has already failed above.
    if (parser.isSet(helpOption) || (!positional.isEmpty() && positional.first() == QLatin1String("help"))) {
        // "help VERB", "VERB --help", "--help VERB": that verb's help.
        if (!positional.isEmpty() && positional.first() == QLatin1String("help"))
            positional.removeFirst();
        if (positional.isEmpty()) {
            output.out(QString::fromLatin1(kUsage).arg(QString::fromLatin1(CtlPlatform::endRequestsHelp())));
            return kExitOk;
        }
        // Only the first word after "help" counts; further words are ignored.
        const char *text = verbHelpText(positional.first());
        if (!text)
            return usageError(QStringLiteral("no help on \"%1\": not a verb").arg(positional.first()));
        output.out(QString::fromLatin1(text));
        return kExitOk;
    }
    // Answered before a verb is required, so that "--version" works alone. When both are given,
    // help wins.
    if (parser.isSet(versionOption)) {
        if (json)
            output.json({{QStringLiteral("program"), QStringLiteral("rx330ctl")},
                         {QStringLiteral("version"), version()}},
                        true);
        else
            output.line(QStringLiteral("rx330ctl ") + version());
        return kExitOk;
    }
    if (positional.isEmpty())
        return usageError(QStringLiteral("no verb given"));
    // Taking the verb out leaves only its own arguments in `positional`, which the tests for stray
    // arguments below rely on.
    const QString verb = positional.takeFirst();

    // A value or a switch given twice is a mistake, never a choice of the last one.
    for (const QCommandLineOption *option : {&pathOption, &serialOption, &imageOption, &allOption, &olderOption, &reinstallOption,
                                             &dryRunOption, &eachOption, &logOption, &yesOption, &jsonOption}) {
        // optionNames() holds a name once for each time it was met, so "--all --all" counts 2.
        // Help and version are not in the list of options because a run with either has returned
        // by now.
        int seen = 0;
        for (const QString &name : parser.optionNames())
            seen += option->names().contains(name) ? 1 : 0;
        if (seen > 1)
            return usageError(QStringLiteral("--%1 given twice").arg(option->names().first()));
    }

    // An empty value (an unset shell variable) is a mistake: it must never
    // select a unit that reports no serial, nor name no image.
    for (const QCommandLineOption *option : {&pathOption, &serialOption, &imageOption, &logOption})
        if (parser.isSet(*option) && parser.value(*option).trimmed().isEmpty())
            return usageError(QStringLiteral("--%1 needs a value that is not empty").arg(option->names().first()));

    // The path stays a null string unless it was given, and the count of selectors below depends
    // on that.
    Selector selector;
    if (parser.isSet(pathOption))
        selector.path = parser.value(pathOption);
    if (parser.isSet(serialOption)) {
        // split() keeps empty pieces, so "A,,B" and "A," are both refused instead of quietly
        // losing a serial. Blanks around a serial are dropped: "A, B" gives A and B. A serial
        // named twice stays in the list twice.
        for (const QString &serial : parser.value(serialOption).split(QLatin1Char(',')))
            if (!serial.trimmed().isEmpty())
                selector.serials.append(serial.trimmed());
            else
                return usageError(QStringLiteral("--serial holds an empty serial"));
    }
    selector.all = parser.isSet(allOption);
    // Counts the kinds of selector, not the units: "--serial A,B" is 1, "--path P --all" is 2. An
    // option that was set cannot be missed here, as empty values were refused above. The --each
    // branch uses the count again.
    const int selectors = int(!selector.path.isNull()) + int(!selector.serials.isEmpty()) + int(selector.all);
    if (selectors > 1)
        return usageError(QStringLiteral("--path, --serial and --all exclude each other"));

    // Gives the first option the verb does not take, or a null string if there is none, which is
    // why callers test isNull(). For "list --all" it returns "all". Each verb has its own list, so
    // an option that would have no effect is an error instead of being ignored.
    auto onlyOptions = [&](const QList<const QCommandLineOption *> &allowed, bool waits = false) -> QString {
        // The parser never sees --wait, as it was taken out beforehand, so it needs its own test.
        if (wait.given && !waits)
            return QStringLiteral("wait");
        for (const QString &name : parser.optionNames()) {
            // --json goes with every verb and so is in none of the lists.
            bool known = name == QLatin1String("json");
            for (const QCommandLineOption *option : allowed)
                known = known || option->names().contains(name);
            if (!known)
                return name;
        }
        return QString();
    };

    // The two verbs differ here only in --wait: list may wait for a unit, while images reads
    // built-in data and refuses it.
    if (verb == QLatin1String("list") || verb == QLatin1String("images")) {
        const QString stray = onlyOptions({}, verb == QLatin1String("list"));
        if (!stray.isNull())
            return usageError(QStringLiteral("%1 takes no option --%2").arg(verb, stray));
        if (!positional.isEmpty())
            return usageError(QStringLiteral("%1 takes no argument").arg(verb));
        // list and info share listVerb(); the null selector is what marks a call as list.
        return verb == QLatin1String("list") ? listVerb(output, json, nullptr, wait) : imagesVerb(output, json);
    }
    // --all is not among the allowed options, so the selector passed on holds a path, one serial
    // or nothing. That nothing was selected is no error at this point.
    if (verb == QLatin1String("info")) {
        const QString stray = onlyOptions({&pathOption, &serialOption}, true);
        if (!stray.isNull())
            return usageError(QStringLiteral("info takes no option --%1").arg(stray));
        if (!positional.isEmpty())
            return usageError(QStringLiteral("info takes no argument"));
        // The shared parsing above accepts a comma list for the sake of update.
        if (selector.serials.size() > 1)
            return usageError(QStringLiteral("info shows one unit: give one serial"));
        return listVerb(output, json, &selector, wait);
    }
    if (verb == QLatin1String("verify")) {
        const QString stray = onlyOptions({});
        if (!stray.isNull())
            return usageError(QStringLiteral("verify takes no option --%1").arg(stray));
        // An empty list of files is not caught here but goes on to verifyVerb() as it is.
        return verifyVerb(output, json, positional);
    }
    if (verb == QLatin1String("update")) {
        // Every option that can still be set at this point is listed, so this can fail only for
        // one added to the parser later and forgotten here.
        const QString stray =
            onlyOptions({&pathOption, &serialOption, &allOption, &imageOption, &olderOption, &reinstallOption,
                         &dryRunOption, &eachOption, &logOption, &yesOption},
                        true);
        if (!stray.isNull())
            return usageError(QStringLiteral("update takes no option --%1").arg(stray));
        // "update FILE" ends as a usage error, so a file name without --image never leads to the
        // built-in image being sent instead.
        if (!positional.isEmpty())
            return usageError(QStringLiteral("update takes no argument (the image goes with --image FILE)"));
        UpdateOptions options;
        options.selector = selector;
        // Image and log names are assigned only when given, which leaves the defaults of
        // UpdateOptions to mean "none". They are passed on with any blanks around them, unlike
        // serials.
        if (parser.isSet(imageOption))
            options.imageFile = parser.value(imageOption);
        options.allowOlder = parser.isSet(olderOption);
        options.allowReinstall = parser.isSet(reinstallOption);
        options.dryRun = parser.isSet(dryRunOption);
        options.yes = parser.isSet(yesOption);
        if (parser.isSet(logOption))
            options.logFile = parser.value(logOption);
        if (parser.isSet(eachOption)) {
            // These options are valid for update in general, so onlyOptions() let them through and
            // the clash has to be found here. benchLoop() receives no WaitOption, so a --wait
            // accepted here would be lost. --image, --log, --yes and the two --allow options
            // remain usable.
            if (selectors > 0 || options.dryRun || wait.given)
                return usageError(QStringLiteral("--each takes every unit as it comes: no --path, --serial, --all, "
                                                 "--dry-run or --wait"));
            return benchLoop(output, json, options);
        }
        return updateVerb(output, json, options, wait);
    }
    // Reached only after the checks common to all verbs, so a misspelt verb with a repeated option
    // is reported for the option first.
    return usageError(QStringLiteral("unknown verb \"%1\"").arg(verb));
}

// The stable word of each exit code, for the JSON error object.
const char *exitKind(int code)
{
    // Scripts may compare these words, so they should stay fixed even if the constants are
    // renamed. A new exit code needs a case of its own, or it is reported as "failed".
    switch (code) {
    case kExitFailed:
        return "failed";
    case kExitUsage:
        return "usage";
    case kExitNoUnit:
        return "no-unit";
    case kExitDenied:
        return "denied";
    case kExitImageRefused:
        return "image-refused";
    case kExitOutputFailed:
        return "output-failed";
    case kExitBusy:
        return "busy";
    case kExitDeclined:
        return "declined";
    }
    return "failed";
}

} // namespace

// Runs the verb, then settles two things that can be judged only afterwards: whether standard
// output took everything, and whether a JSON reader still has to be told of an error. The result
// is the exit code.
int run(const QStringList &arguments, const Io &io)
{
    Output output(io);
    bool json = false;
    int code = runVerb(output, arguments, json);
    // A failed output replaces success only. If a transfer failed and the output broke too, the
    // code stays that of the transfer, which matters more to the caller.
    if (code == kExitOk && output.outFailed())
        code = kExitOutputFailed;
    // Under --json a run that ends with an error before its document says so
    // in JSON too, on standard output (the text stays on standard error).
    if (json && code != kExitOk && !output.jsonWritten && !output.outFailed()) {
        // The message is the last error text that was reported, so a verb that fails should report
        // its reason last.
        QString message = output.lastError;
        // The prefix is 10 characters long: "rx330ctl: no verb given (see rx330ctl --help)"
        // becomes "no verb given (see rx330ctl --help)". A message without it is kept whole.
        if (message.startsWith(QLatin1String("rx330ctl: ")))
            message = message.mid(10);
        output.json({{QStringLiteral("error"), QJsonObject {{QStringLiteral("kind"), QLatin1String(exitKind(code))},
                                                             {QStringLiteral("message"), message},
                                                             {QStringLiteral("exitCode"), code}}}},
                    true);
    }
    return code;
}

} // namespace Ctl
