// The built rx330ctl-demo run the way its users meet it: its standard output
// a real pipe (read while the transfer runs, or closed by the reader), a
// pseudo-terminal (whose output is played onto a small screen model, so a
// line that a redraw erases is missing from the final screen as it would be
// for a person), a full disk; Ctrl-C, SIGTERM and SIGHUP during a transfer;
// and the demo's description of its units; its --log into a pipe, and into a
// file whose size limit cuts a record short.
#include "jsonlines.h"
#include "testfiles.h"

#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char **environ;

namespace {

const char kDemo[] = RX_CTL_DEMO;
constexpr int kReadTimeoutMs = 60000; // only a hung program waits this long
constexpr char kCtrlC = 0x03;

// A terminal as far as rx330ctl drives it: printable text with automatic
// wrap at the right margin, carriage return, line feed, backspace, and the
// control sequences cursor up and down (ESC [ n A / B), erase in line
// (ESC [ K, ESC [ 2 K) and erase below (ESC [ J). Any other sequence is
// recorded as unknown. Rows never scroll away.
class Screen
{
public:
    explicit Screen(int width) : columns(width) {}

    void feed(const QByteArray &bytes)
    {
        for (int i = 0; i < bytes.size(); ++i) {
            const char c = bytes.at(i);
            if (c == '\x1b') {
                i = control(bytes, i);
            } else if (c == '\r') {
                col = 0;
                pendingWrap = false;
            } else if (c == '\n') {
                ++row;
                pendingWrap = false;
                at(row);
            } else if (c == '\b') {
                col = std::max(col - 1, 0);
                pendingWrap = false;
            } else if (c == '\a') {
            } else if (uchar(c) >= 0x20) {
                put(QLatin1Char(c));
            } else {
                unknown.append(QStringLiteral("control 0x%1").arg(int(uchar(c)), 2, 16, QLatin1Char('0')));
            }
        }
    }

    // The rows as shown, trailing blanks dropped.
    QStringList rows() const
    {
        QStringList shown;
        for (const Row &line : lines)
            shown.append(trimmed(line.text));
        return shown;
    }
    bool continues(int index) const { return lines.at(size_t(index)).continuation; }

    // The rows again as the lines written: a row the terminal wrapped onto is
    // joined to the one before.
    QStringList logicalLines() const
    {
        QStringList joined;
        for (const Row &line : lines) {
            if (line.continuation && !joined.isEmpty())
                joined.last() += line.text;
            else
                joined.append(line.text);
        }
        for (QString &line : joined)
            line = trimmed(line);
        return joined;
    }

    QStringList unknown;

private:
    struct Row
    {
        QString text;
        bool continuation = false; // the terminal wrapped onto this row
    };

    static QString trimmed(QString text)
    {
        while (text.endsWith(QLatin1Char(' ')))
            text.chop(1);
        return text;
    }

    Row &at(int index)
    {
        if (size_t(index) >= lines.size())
            lines.resize(size_t(index) + 1);
        return lines[size_t(index)];
    }

    void put(QChar c)
    {
        if (pendingWrap) {
            ++row;
            col = 0;
            pendingWrap = false;
            at(row).continuation = true;
        }
        QString &text = at(row).text;
        if (text.size() <= col)
            text += QString(col - text.size() + 1, QLatin1Char(' '));
        text[col] = c;
        if (++col >= columns) {
            col = columns - 1;
            pendingWrap = true;
        }
    }

    // Plays the sequence starting with the ESC at `start`; returns its last index.
    int control(const QByteArray &bytes, int start)
    {
        if (start + 1 >= bytes.size() || bytes.at(start + 1) != '[') {
            unknown.append(QStringLiteral("ESC without ["));
            return start;
        }
        int i = start + 2;
        QByteArray parameter;
        while (i < bytes.size() && (std::isdigit(uchar(bytes.at(i))) || bytes.at(i) == ';'))
            parameter += bytes.at(i++);
        if (i >= bytes.size()) {
            unknown.append(QStringLiteral("unfinished sequence"));
            return i;
        }
        const int n = parameter.isEmpty() ? 0 : parameter.toInt();
        pendingWrap = false;
        switch (bytes.at(i)) {
        case 'A':
            row = std::max(row - std::max(n, 1), 0);
            break;
        case 'B':
            row += std::max(n, 1);
            at(row);
            break;
        case 'K':
            if (n == 2) {
                at(row) = Row();
            } else if (n == 0) {
                at(row).text = at(row).text.left(col);
            } else {
                unknown.append(QStringLiteral("ESC[%1K").arg(n));
            }
            break;
        case 'J':
            if (n != 0) {
                unknown.append(QStringLiteral("ESC[%1J").arg(n));
                break;
            }
            at(row).text = at(row).text.left(col);
            lines.resize(size_t(row) + 1);
            break;
        default:
            unknown.append(QStringLiteral("ESC[%1%2").arg(QString::fromLatin1(parameter)).arg(QLatin1Char(bytes.at(i))));
        }
        return i;
    }

    const int columns;
    std::vector<Row> lines {1};
    int row = 0;
    int col = 0;
    bool pendingWrap = false; // the last column is written; the next character wraps
};

// One run of rx330ctl-demo with its standard output on a pipe, a
// pseudo-terminal (standard input and error there too) or a file.
class Demo
{
public:
    enum class Output { Pipe, Terminal, File };

    struct Options
    {
        Output output = Output::Pipe;
        QString units;          // RX330CTL_DEMO_UNITS
        int columns = 80;       // of the terminal
        QByteArray term = "xterm";
        QString outputFile;     // with Output::File
        // A pipe at /dev/fd/63 for --log, as bash's `--log >(cat > x)` gives one.
        bool logPipe = false;
        // RLIMIT_FSIZE of the program, with SIGXFSZ ignored: a write past it
        // is cut short, as on a disk that fills up in the middle of a line.
        rlim_t fileSizeLimit = RLIM_INFINITY;
    };

    static constexpr int kLogPipeFd = 63;

    Demo(const QStringList &arguments, const Options &options)
    {
        errPath = errDir.filePath(QStringLiteral("stderr"));
        // Everything the child needs is made before the fork.
        std::vector<std::string> argumentStrings {kDemo};
        for (const QString &argument : arguments)
            argumentStrings.push_back(argument.toStdString());
        // The demo's units report the firmware of the built-in images, which
        // update leaves alone; these tests are about the output of transfers.
        if (arguments.contains(QStringLiteral("update")) && !arguments.contains(QStringLiteral("--allow-reinstall")))
            argumentStrings.push_back("--allow-reinstall");
        std::vector<std::string> environmentStrings;
        for (char **variable = environ; *variable; ++variable) {
            const std::string entry(*variable);
            if (entry.rfind("RX330CTL_DEMO_UNITS=", 0) != 0 && entry.rfind("TERM=", 0) != 0
                && entry.rfind("COLUMNS=", 0) != 0 && entry.rfind("LC_ALL=", 0) != 0
                && entry.rfind("LANGUAGE=", 0) != 0)
                environmentStrings.push_back(entry);
        }
        // The system's error texts ("Broken pipe") in English, whatever the machine's locale.
        environmentStrings.push_back("LC_ALL=C.UTF-8");
        environmentStrings.push_back("RX330CTL_DEMO_UNITS=" + options.units.toStdString());
        environmentStrings.push_back("TERM=" + options.term.toStdString());
        std::vector<char *> argv;
        for (std::string &text : argumentStrings)
            argv.push_back(&text[0]);
        argv.push_back(nullptr);
        std::vector<char *> envp;
        for (std::string &text : environmentStrings)
            envp.push_back(&text[0]);
        envp.push_back(nullptr);
        const std::string errFile = errPath.toStdString();
        const std::string outFile = options.outputFile.toStdString();
        int logFds[2] = {-1, -1};
        if (options.logPipe && ::pipe2(logFds, O_CLOEXEC) != 0)
            return;
        const rlimit fileSize {options.fileSizeLimit, options.fileSizeLimit};

        if (options.output == Output::Terminal) {
            winsize size {};
            size.ws_row = 40;
            size.ws_col = ushort(options.columns);
            pid = ::forkpty(&outFd, nullptr, nullptr, &size);
            if (pid == 0) {
                ::execve(argv[0], argv.data(), envp.data());
                ::_exit(127);
            }
            // Ctrl-C would otherwise also drop what the program wrote and
            // this side has not read yet (a terminal's flush on interrupt),
            // and the screen would miss part of a frame for a reason of the
            // test's own.
            termios modes {};
            if (pid > 0 && ::tcgetattr(outFd, &modes) == 0) {
                modes.c_lflag |= NOFLSH;
                ::tcsetattr(outFd, TCSANOW, &modes);
            }
            return;
        }
        int fds[2] = {-1, -1};
        if (options.output == Output::Pipe && ::pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid = ::fork();
        if (pid == 0) {
            if (options.logPipe && ::dup2(logFds[1], kLogPipeFd) < 0)
                ::_exit(127);
            if (options.fileSizeLimit != RLIM_INFINITY
                && (::signal(SIGXFSZ, SIG_IGN) == SIG_ERR || ::setrlimit(RLIMIT_FSIZE, &fileSize) != 0))
                ::_exit(127);
            const int childIn = ::open("/dev/null", O_RDONLY);
            const int childErr = ::open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int childOut = options.output == Output::Pipe ? fds[1] : ::open(outFile.c_str(), O_WRONLY);
            if (childIn < 0 || childErr < 0 || childOut < 0 || ::dup2(childIn, 0) < 0 || ::dup2(childOut, 1) < 0
                || ::dup2(childErr, 2) < 0)
                ::_exit(127);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        if (options.output == Output::Pipe) {
            ::close(fds[1]);
            outFd = fds[0];
        }
        if (options.logPipe) {
            ::close(logFds[1]);
            logFd = logFds[0];
        }
    }

    // Everything the program wrote into its log pipe, until the program has
    // closed it.
    QByteArray readLogPipe()
    {
        QByteArray log;
        char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(logFd, buffer, sizeof buffer);
            if (count > 0)
                log.append(buffer, int(count));
            else if (count == 0 || errno != EINTR)
                break;
        }
        return log;
    }

    ~Demo()
    {
        closeOutput();
        if (logFd >= 0)
            ::close(logFd);
        if (pid > 0 && status == kRunning) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    // Reads what the program wrote until `until` holds, the output ends, or
    // the read times out; returns whether `until` holds.
    bool readUntil(const std::function<bool(const QByteArray &)> &until, int timeoutMs = kReadTimeoutMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!until(out)) {
            if (outFd < 0 || clock.elapsed() > timeoutMs)
                return false;
            pollfd ready {outFd, POLLIN, 0};
            if (::poll(&ready, 1, 50) <= 0)
                continue;
            char buffer[4096];
            const ssize_t count = ::read(outFd, buffer, sizeof buffer);
            if (count > 0)
                out.append(buffer, int(count));
            else if (count == 0 || errno != EINTR) // EIO: the terminal's other side has closed
                closeOutput();
        }
        return true;
    }
    bool readLine() { return readUntil([](const QByteArray &text) { return text.contains('\n'); }); }
    void readToEnd() { readUntil([](const QByteArray &) { return false; }); }

    void closeOutput()
    {
        if (outFd >= 0)
            ::close(outFd);
        outFd = -1;
    }
    void type(char c) { QCOMPARE(::write(outFd, &c, 1), ssize_t(1)); }
    void signal(int number) { ::kill(pid, number); }

    bool running()
    {
        if (status == kRunning && ::waitpid(pid, &status, WNOHANG) == 0)
            status = kRunning;
        return status == kRunning;
    }
    // The exit code; 128 + the signal when a signal ended the program.
    int wait()
    {
        if (running())
            ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    QString firstLine() const { return QString::fromUtf8(out.left(out.indexOf('\n'))).remove(QLatin1Char('\r')); }
    QString outText() const { return QString::fromUtf8(out); }
    QString errText() const { return QString::fromUtf8(TestSupport::readFile(errPath)); }

    QByteArray out;

private:
    static constexpr int kRunning = -1;
    QTemporaryDir errDir;
    QString errPath;
    pid_t pid = -1;
    int outFd = -1;
    int logFd = -1;
    int status = kRunning;
};

const char kFirstNotice[] = "rx330ctl: interrupted: letting the running transfers finish";
const char kSecondNotice[] = "rx330ctl: stopping every transfer at the next block boundary";

} // namespace

class TestCtlProcess : public QObject
{
    Q_OBJECT

private slots:
    void pipeGetsEachLineWhenWritten_data();
    void pipeGetsEachLineWhenWritten();
    void readerGoneLeavesTransfersToTheirEnd_data();
    void readerGoneLeavesTransfersToTheirEnd();
    void writeErrorIsReported_data();
    void writeErrorIsReported();
    void signalsActLikeCtrlC_data();
    void signalsActLikeCtrlC();
    void terminalScreen_data();
    void terminalScreen();
    void dumbTerminalGetsLines();
    void unitDescriptions_data();
    void unitDescriptions();
    void logIntoAPipe();
    void logRecordCutShortStaysApart();
};

void TestCtlProcess::pipeGetsEachLineWhenWritten_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// A transfer at USB full speed takes a few seconds: the reader has the first
// line while the program still runs, and the verdict before the output ends.
void TestCtlProcess::pipeGetsEachLineWhenWritten()
{
    QFETCH(bool, json);
    Demo demo(json ? QStringList {"--json", "update", "--yes"} : QStringList {"update", "--yes"}, {});
    QVERIFY(demo.started());
    QVERIFY2(demo.readLine(), qPrintable(demo.errText()));
    const QByteArray verdict = json ? R"("result":"ok")" : "sim:unit-1: ok\n";
    QVERIFY2(!demo.out.contains(verdict) && demo.running(), "the first line came only when the program ended");
    if (json)
        QVERIFY2(demo.firstLine().startsWith(R"({"blocks":128,"event":"start")"), qPrintable(demo.firstLine()));
    else
        QCOMPARE(demo.firstLine(), QStringLiteral("sim:unit-1: sending rx330ah_fm.dfu (128 blocks)"));
    QVERIFY(demo.readUntil([&](const QByteArray &text) { return text.contains(verdict); }));
    demo.readToEnd();
    QCOMPARE(demo.wait(), 0);
    QVERIFY2(demo.errText().isEmpty(), qPrintable(demo.errText()));
}

void TestCtlProcess::readerGoneLeavesTransfersToTheirEnd_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("text") << false;
    QTest::newRow("json") << true;
}

// `rx330ctl update | head -1`: the reader leaves after the first line. The
// two transfers still end as they would, each verdict reaches standard
// error, and the exit code says that the output failed.
void TestCtlProcess::readerGoneLeavesTransfersToTheirEnd()
{
    QFETCH(bool, json);
    Demo::Options options;
    options.units = QStringLiteral("count=2");
    Demo demo(QStringList {"update", "--all", "--yes"} + (json ? QStringList {"--json"} : QStringList {}), options);
    QVERIFY(demo.readLine());
    QVERIFY(!demo.out.contains("ok") && demo.running());
    demo.closeOutput();
    QCOMPARE(demo.wait(), 6);
    const QString err = demo.errText();
    QVERIFY2(err.contains("rx330ctl: write error: Broken pipe"), qPrintable(err));
    QVERIFY2(err.contains("sim:unit-1: ok\n") && err.contains("sim:unit-2: ok\n"), qPrintable(err));
    QCOMPARE(err.count("write error"), 1); // reported once, not at every line
}

void TestCtlProcess::writeErrorIsReported_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("images") << QStringList {"images"};
    QTest::newRow("images --json") << QStringList {"images", "--json"};
    QTest::newRow("list") << QStringList {"list"};
    QTest::newRow("--help") << QStringList {"--help"};
}

// `rx330ctl images > /dev/full` fails loudly, as the coreutils do.
void TestCtlProcess::writeErrorIsReported()
{
    QFETCH(QStringList, arguments);
    if (!QFile::exists("/dev/full"))
        QSKIP("no /dev/full on this machine");
    Demo::Options options;
    options.output = Demo::Output::File;
    options.outputFile = QStringLiteral("/dev/full");
    Demo demo(arguments, options);
    QCOMPARE(demo.wait(), 6);
    QVERIFY2(demo.errText().contains("rx330ctl: write error: No space left on device"), qPrintable(demo.errText()));
}

void TestCtlProcess::signalsActLikeCtrlC_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<int>("count");
    QTest::newRow("SIGTERM") << int(SIGTERM) << 1;
    QTest::newRow("SIGHUP") << int(SIGHUP) << 1;
    QTest::newRow("SIGINT") << int(SIGINT) << 1;
    QTest::newRow("SIGTERM twice") << int(SIGTERM) << 2;
    QTest::newRow("SIGHUP twice") << int(SIGHUP) << 2;
    QTest::newRow("SIGTERM, then SIGINT") << int(SIGTERM) << -2;
}

// The first signal lets the transfers finish; a second one stops them at the
// next block boundary.
void TestCtlProcess::signalsActLikeCtrlC()
{
    QFETCH(int, signal);
    QFETCH(int, count);
    Demo::Options options;
    options.units = QStringLiteral("count=2");
    Demo demo({"update", "--all", "--yes"}, options);
    QVERIFY(demo.readLine()); // the transfers have started
    demo.signal(signal);
    if (count != 1) {
        // One look of the program's loop later, so the two are not merged into one.
        QTest::qWait(200);
        demo.signal(count == -2 ? SIGINT : signal);
    }
    demo.readToEnd();
    const QString out = demo.outText();
    const QString err = demo.errText();
    if (count == 1) {
        QCOMPARE(demo.wait(), 0);
        QVERIFY2(out.contains("sim:unit-1: ok\n") && out.contains("sim:unit-2: ok\n"), qPrintable(out));
        QVERIFY(!err.contains(kSecondNotice));
    } else {
        QCOMPARE(demo.wait(), 1);
        QCOMPARE(out.count("stopped at a block boundary (code -6)"), 2);
        QVERIFY2(err.contains(kSecondNotice), qPrintable(err));
    }
    QVERIFY2(err.contains(kFirstNotice), qPrintable(err));
}

void TestCtlProcess::terminalScreen_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("interrupt");
    QTest::addColumn<QString>("units");
    QTest::newRow("80 columns, Ctrl-C") << 80 << true << "count=2";
    QTest::newRow("50 columns, Ctrl-C") << 50 << true << "count=2";
    QTest::newRow("40 columns, long path") << 40 << false << "path=/dev/bus/usb/001/017/hidraw/hidraw12";
    QTest::newRow("24 columns") << 24 << false << "";
}

// What a person sees at the end of an update on a terminal: every unit's bar
// once, within the width, its verdict below, and the Ctrl-C notice still there.
void TestCtlProcess::terminalScreen()
{
    QFETCH(int, columns);
    QFETCH(bool, interrupt);
    QFETCH(QString, units);
    Demo::Options options;
    options.output = Demo::Output::Terminal;
    options.columns = columns;
    options.units = units;
    Demo demo({"update", "--all", "--yes"}, options);
    QVERIFY(demo.started());
    QVERIFY2(demo.readUntil([](const QByteArray &text) { return text.count('#') > 0; }), demo.out.constData());
    if (interrupt)
        demo.type(kCtrlC);
    demo.readToEnd();
    QCOMPARE(demo.wait(), 0);

    Screen screen(columns);
    screen.feed(demo.out);
    QVERIFY2(screen.unknown.isEmpty(), qPrintable(screen.unknown.join(", ")));
    const QStringList rows = screen.rows();
    const QStringList lines = screen.logicalLines();
    const QString shown = rows.join(QLatin1Char('\n'));
    const QStringList paths = units == QLatin1String("count=2")
                                  ? QStringList {"sim:unit-1", "sim:unit-2"}
                                  : QStringList {units.isEmpty() ? QStringLiteral("sim:unit-1") : units.mid(5)};
    // The bars: one row each, within the width (never wrapped), full.
    int barRows = 0;
    for (int i = 0; i < rows.size(); ++i) {
        if (!rows.at(i).contains(QLatin1Char('[')))
            continue;
        ++barRows;
        QVERIFY2(rows.at(i).size() < columns, qPrintable(shown));
        QVERIFY2(i + 1 >= rows.size() || !screen.continues(i + 1), qPrintable(shown));
        const QString bar = rows.at(i).section(QLatin1Char('['), 1).section(QLatin1Char(']'), 0, 0);
        QVERIFY2(bar.size() >= 10 && bar == QString(bar.size(), QLatin1Char('#')), qPrintable(shown));
    }
    QCOMPARE(barRows, paths.size());
    for (const QString &path : paths)
        QVERIFY2(lines.contains(path + QStringLiteral(": ok")), qPrintable(shown));
    if (interrupt) {
        // Whole, on its own line, above the bars.
        const QString whole = QStringLiteral("%1 (a few seconds), so no unit is left with half an image; press Ctrl-C "
                                             "again to stop every transfer at the next block boundary")
                                  .arg(QLatin1String(kFirstNotice));
        const int notice = lines.indexOf(whole);
        QVERIFY2(notice >= 0, qPrintable(shown));
        QVERIFY2(notice < lines.indexOf(QRegularExpression(QStringLiteral("^sim:unit-1 \\[.*"))), qPrintable(shown));
    }
}

// A terminal that cannot move its cursor gets the plain lines of a pipe.
void TestCtlProcess::dumbTerminalGetsLines()
{
    Demo::Options options;
    options.output = Demo::Output::Terminal;
    options.term = "dumb";
    Demo demo({"update", "--yes"}, options);
    demo.readToEnd();
    QCOMPARE(demo.wait(), 0);
    const QString out = demo.outText();
    QVERIFY2(!out.contains(QChar(0x1b)), qPrintable(out));
    QVERIFY2(out.startsWith("sim:unit-1: sending rx330ah_fm.dfu (128 blocks)\r\n"), qPrintable(out));
    QVERIFY(out.contains("sim:unit-1: 50% (64/128 blocks)\r\n"));
    QVERIFY(out.endsWith("sim:unit-1: ok\r\n"));
}

void TestCtlProcess::unitDescriptions_data()
{
    QTest::addColumn<QString>("units");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    const QStringList update {"update", "--all", "--yes"};
    QTest::newRow("default unit") << "" << QStringList {"list", "--json"} << 0 << R"("serial": "00000001")" << "";
    QTest::newRow("none") << "none" << QStringList {"list"} << 3 << "" << "no unit found";
    QTest::newRow("fields") << "product=RX330B-2018,serial=ABC,path=/dev/hidraw9,firmware=none"
                            << QStringList {"info", "--serial", "ABC"} << 0 << "/dev/hidraw9\n  product:  RX330B-2018\n"
                            << "";
    QTest::newRow("firmware date") << "firmware=202301011000" << update << 5 << "older than the unit's firmware 2023-01-01 10:00" << "";
    QTest::newRow("count, numbered serials") << "count=3,speed=instant;product=RX330B--2018,speed=instant" << update << 0
                                             << "sim:unit-4: ok" << "";
    QTest::newRow("count with one serial") << "count=2,serial=X" << QStringList {"update", "--serial", "X"} << 2 << ""
                                           << "2 units report serial X";
    QTest::newRow("unplug at a block") << "fault=unplug@40" << update << 1 << "30% (39/128 blocks)\nsim:unit-1: usb driver err, write! (code -1)" << "";
    QTest::newRow("silence at a block") << "fault=silence@5,speed=instant" << update << 1 << "no ack" << "";
    QTest::newRow("refused end check") << "fault=refuse-end,speed=instant" << update << 1 << "firmware updat fail (code -5)" << "";
    QTest::newRow("denied") << "denied" << update << 4 << "permission denied" << "";
    QTest::newRow("not yet plugged in") << "plug-in=60000" << QStringList {"list"} << 3 << "" << "no unit found";
    // A unit answering its identification late: the identification waits
    // for the reply and shows the date, and the unit is updated whole.
    QTest::newRow("late identification, listed") << "late=info@500" << QStringList {"list"} << 0
                                                 << "  firmware: 2022-07-12 13:54\n" << "";
    QTest::newRow("late identification") << "late=info@500" << QStringList {"update", "--yes"} << 0
                                         << "sim:unit-1: ok\n" << "";
    QTest::newRow("late identification, two units") << "count=2,late=info@40,firmware=202103010930" << update << 0 << "sim:unit-2: ok\n" << "";
    QTest::newRow("late start reply") << "late=start@300,speed=instant" << update << 0 << "sim:unit-1: ok\n" << "";
    QTest::newRow("late end reply") << "late=end@200,speed=instant" << update << 0 << "sim:unit-1: ok\n" << "";
    QTest::newRow("late, unknown exchange") << "late=data@5" << QStringList {"list"} << 2 << ""
                                            << "\"late=data@5\" is not understood";
    QTest::newRow("unknown key") << "colour=red" << QStringList {"list"} << 2 << "" << "unknown key \"colour\"";
    QTest::newRow("bad value") << "fault=unplug@x" << QStringList {"list"} << 2 << "" << "\"fault=unplug@x\" is not understood";
}

void TestCtlProcess::unitDescriptions()
{
    QFETCH(QString, units);
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    Demo::Options options;
    options.units = units;
    Demo demo(arguments, options);
    demo.readToEnd();
    QCOMPARE(demo.wait(), code);
    QVERIFY2(demo.outText().contains(out), qPrintable(demo.outText()));
    QVERIFY2(demo.errText().contains(err), qPrintable(demo.errText()));
}

// `rx330ctl update --log >(cat > x)`: the log is a pipe, which has no disk to
// sync to; the record goes through whole and nothing is called an error.
void TestCtlProcess::logIntoAPipe()
{
    Demo::Options options;
    options.units = QStringLiteral("speed=instant");
    options.logPipe = true;
    Demo demo({"update", "--yes", "--log", QStringLiteral("/dev/fd/%1").arg(Demo::kLogPipeFd)}, options);
    QVERIFY(demo.started());
    demo.readToEnd();
    QCOMPARE(demo.wait(), 0);
    QVERIFY2(demo.errText().isEmpty(), qPrintable(demo.errText()));
    QVERIFY(demo.outText().endsWith(QStringLiteral("sim:unit-1: ok\n")));
    const QByteArray log = demo.readLogPipe();
    QCOMPARE(log.count('\n'), 1);
    QVERIFY(log.endsWith('\n'));
    const QList<QJsonObject> records = TestSupport::jsonLines(log);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records.at(0).value("result").toString(), QStringLiteral("ok"));
    QCOMPARE(records.at(0).value("path").toString(), QStringLiteral("sim:unit-1"));
}

// A disk that fills up in the middle of a record: the run names the system's
// reason, and the next run's record starts on a line of its own instead of
// continuing the cut one.
void TestCtlProcess::logRecordCutShortStaysApart()
{
    QTemporaryDir dir;
    const QString logPath = dir.filePath(QStringLiteral("bench.log"));
    const QByteArray earlier = "{\"earlier\":\"" + QByteArray(2000, 'x') + "\"}\n";
    QVERIFY(TestSupport::writeFile(logPath, earlier));
    constexpr int kCutAfter = 40; // bytes of the record that fit
    const QStringList arguments {"update", "--yes", "--log", logPath};

    Demo::Options limited;
    limited.units = QStringLiteral("speed=instant");
    limited.fileSizeLimit = rlim_t(earlier.size() + kCutAfter);
    Demo full(arguments, limited);
    full.readToEnd();
    QCOMPARE(full.wait(), 1); // the transfer went well, the log did not
    QVERIFY2(full.errText().contains(QStringLiteral("rx330ctl: cannot write log %1: File too large").arg(logPath)),
             qPrintable(full.errText()));
    QCOMPARE(TestSupport::readFile(logPath).size(), earlier.size() + kCutAfter);

    Demo::Options roomy;
    roomy.units = QStringLiteral("speed=instant");
    Demo next(arguments, roomy);
    next.readToEnd();
    QCOMPARE(next.wait(), 0);
    QVERIFY2(next.errText().isEmpty(), qPrintable(next.errText()));
    const QList<QByteArray> lines = TestSupport::readFile(logPath).split('\n');
    QCOMPARE(lines.size(), 4); // the earlier record, the cut one, the new one, and after its line feed nothing
    QCOMPARE(lines.at(0) + '\n', earlier);
    QCOMPARE(lines.at(1).size(), kCutAfter);
    QJsonParseError parsed {};
    const QJsonObject record = QJsonDocument::fromJson(lines.at(2), &parsed).object();
    QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(parsed.errorString()));
    QCOMPARE(record.value("result").toString(), QStringLiteral("ok"));
    QVERIFY(lines.at(3).isEmpty());
}

QTEST_GUILESS_MAIN(TestCtlProcess)
#include "tst_ctlprocess.moc"
