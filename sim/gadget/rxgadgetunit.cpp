// rxgadgetunit: the emulated flash unit answering on a Linux USB HID gadget.
//
// Reads each 64-byte output report from the gadget's /dev/hidgN, hands it to
// the same EmulatedUnit that the hidapi transport drives in the tests, and
// writes the unit's reply back as an input report. The gadget itself (ids,
// strings, report descriptor, UDC binding) is made by whoever runs this
// program; the unit only unbinds it when told to unplug mid-transfer.
//
// It keeps a log of every transfer (start request to end request), prints one
// line per transfer with its timing (also as times of the monotonic clock),
// payload SHA-256 and the byte-for-byte comparison with an expected image,
// and on SIGTERM/SIGINT prints a verdict and exits 0 (PASS) or 1 (FAIL).
//
// With --late-command C --late-ms MS the reply to every request with command
// C is written MS ms after the request arrived, and the replies to later
// requests wait behind it: the unit still answers in order. Meanwhile it
// goes on reading requests, so a host that gave up waiting may already have
// sent the next one, or closed the device and opened it again.
#include "emulatedunit.h"
#include "engine/imageheader.h"

#include "engine/crc.h"
#include "engine/hidpacket.h"

#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kIdlePollMs = 200;        // how often an idle unit checks its device node
constexpr int kReplyWriteTimeoutMs = 2000; // a reply the host never collects is dropped
constexpr int kReopenPauseMs = 50;

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int)
{
    stopRequested = 1;
}

struct Options
{
    std::string device = "/dev/hidg0";
    std::vector<std::string> expectImagePaths; // .dfu files; every complete transfer must carry one's payload
    std::string summaryPath;        // the verdict and transfer lines are also written here
    std::string udcFile;            // the gadget's UDC file, for unplugging
    std::optional<int> unplugAtBlock; // unplug instead of acknowledging this block ...
    int unplugInTransfer = 1;         // ... of this transfer (1-based), once
    std::optional<int> expectComplete; // complete matching transfers; default: one per expected image
    int expectInterrupted = 0;
    // Each block's acknowledgement this late: a slower unit, whose transfer
    // lasts long enough for other programs to be run beside it.
    int ackDelayMs = 0;
    // Replies to requests with this command this late (see the top).
    std::optional<uint8_t> lateCommand;
    int lateMs = 0;
    // A product- or application-information request between a transfer's
    // start and its end is a problem: another program sent to the unit in
    // the middle of the transfer.
    bool exclusiveTransfers = false;
    EmulatedUnit::Config config;
    EmulatedUnit::Faults faults;
};

struct TransferLog
{
    int number = 0;
    Clock::time_point started;
    Clock::time_point lastAck;
    Clock::time_point ended;
    bool endReceived = false;
    int intruding = 0; // information requests received in the middle of it
};

[[noreturn]] void usage(const char *why)
{
    std::fprintf(stderr,
                 "rxgadgetunit: %s\n"
                 "usage: rxgadgetunit [--device /dev/hidg0] [--expect-image FILE.dfu]...\n"
                 "  [--expect-complete N] [--expect-interrupted N] [--summary FILE]\n"
                 "  [--firmware-date-time YYYYMMDDhhmm | --info-bytes 16HEXDIGITS] [--app-info-word N]\n"
                 "  [--short-range-end] [--silent-command C] [--silent-block B] [--bad-crc-command C]\n"
                 "  [--bad-crc-block B] [--wrong-command-byte C] [--end-app-valid V]\n"
                 "  [--end-range-start X] [--end-range-end X]\n"
                 "  [--unplug-at-block B [--unplug-in-transfer T] --udc-file PATH]\n"
                 "  [--ack-delay-ms MS] [--exclusive-transfers] [--late-command C --late-ms MS]\n",
                 why);
    std::exit(2);
}

unsigned long parseNumber(const char *text, unsigned long max)
{
    char *end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 0);
    if (errno != 0 || end == text || *end != '\0' || value > max)
        usage((std::string("bad number '") + text + "'").c_str());
    return value;
}

// Product information reply bytes 8..15 from twelve digits YYYYMMDDhhmm.
std::array<uint8_t, 8> infoBytesFromDateTime(const std::string &digits)
{
    if (digits.size() != 12 || digits.find_first_not_of("0123456789") != std::string::npos)
        usage("--firmware-date-time needs twelve digits YYYYMMDDhhmm");
    auto pair = [&](size_t at) {
        return static_cast<uint8_t>(((digits[at] - '0') << 4) | (digits[at + 1] - '0'));
    };
    return {pair(6), pair(4), pair(2), pair(0), pair(10), pair(8), 0, 0};
}

std::array<uint8_t, 8> infoBytesFromHex(const std::string &hex)
{
    if (hex.size() != 16 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        usage("--info-bytes needs sixteen hexadecimal digits");
    std::array<uint8_t, 8> bytes {};
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return bytes;
}

Options parseOptions(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const auto valueOption = [&](const char *name) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    };
    for (const char *name : {"device", "expect-image", "expect-complete", "expect-interrupted", "summary",
                             "udc-file", "unplug-at-block", "unplug-in-transfer", "firmware-date-time",
                             "info-bytes", "app-info-word", "ack-delay-ms", "silent-command", "silent-block",
                             "bad-crc-command", "bad-crc-block", "wrong-command-byte", "end-app-valid",
                             "end-range-start", "end-range-end", "late-command", "late-ms"})
        valueOption(name);
    parser.addOption(QCommandLineOption(QStringLiteral("short-range-end")));
    parser.addOption(QCommandLineOption(QStringLiteral("exclusive-transfers")));
    if (!parser.parse(arguments))
        usage(parser.errorText().toStdString().c_str());
    if (!parser.positionalArguments().isEmpty())
        usage(("unexpected argument " + parser.positionalArguments().first().toStdString()).c_str());

    // A value given twice counts once: the last one, as on most command lines.
    const auto isSet = [&](const char *name) { return parser.isSet(QString::fromLatin1(name)); };
    const auto text = [&](const char *name) { return parser.value(QString::fromLatin1(name)).toStdString(); };
    const auto number = [&](const char *name, unsigned long max) { return parseNumber(text(name).c_str(), max); };

    Options options;
    if (isSet("device")) options.device = text("device");
    for (const QString &path : parser.values(QStringLiteral("expect-image")))
        options.expectImagePaths.push_back(path.toStdString());
    if (isSet("expect-complete")) options.expectComplete = static_cast<int>(number("expect-complete", 1000));
    if (isSet("expect-interrupted")) options.expectInterrupted = static_cast<int>(number("expect-interrupted", 1000));
    if (isSet("summary")) options.summaryPath = text("summary");
    if (isSet("udc-file")) options.udcFile = text("udc-file");
    if (isSet("unplug-at-block")) options.unplugAtBlock = static_cast<int>(number("unplug-at-block", 0xFFFF));
    if (isSet("unplug-in-transfer")) options.unplugInTransfer = static_cast<int>(number("unplug-in-transfer", 1000));
    if (isSet("firmware-date-time") && isSet("info-bytes"))
        usage("give --firmware-date-time or --info-bytes, not both");
    if (isSet("firmware-date-time"))
        options.config.productInfoBytes = infoBytesFromDateTime(text("firmware-date-time"));
    if (isSet("info-bytes")) options.config.productInfoBytes = infoBytesFromHex(text("info-bytes"));
    if (isSet("app-info-word")) options.config.appInfoWord = static_cast<uint16_t>(number("app-info-word", 0xFFFF));
    options.config.shortRangeEnd = isSet("short-range-end");
    if (isSet("ack-delay-ms")) options.ackDelayMs = static_cast<int>(number("ack-delay-ms", 1000));
    options.exclusiveTransfers = isSet("exclusive-transfers");
    if (isSet("late-command") != isSet("late-ms"))
        usage("--late-command and --late-ms go together");
    if (isSet("late-command")) {
        options.lateCommand = static_cast<uint8_t>(number("late-command", 0xFF));
        options.lateMs = static_cast<int>(number("late-ms", 60000));
    }
    if (isSet("silent-command")) options.faults.silentCommand = static_cast<uint8_t>(number("silent-command", 0xFF));
    if (isSet("silent-block")) options.faults.silentBlock = static_cast<int>(number("silent-block", 0xFFFF));
    if (isSet("bad-crc-command")) options.faults.badCrcCommand = static_cast<uint8_t>(number("bad-crc-command", 0xFF));
    if (isSet("bad-crc-block")) options.faults.badCrcBlock = static_cast<int>(number("bad-crc-block", 0xFFFF));
    if (isSet("wrong-command-byte"))
        options.faults.wrongCommandByte = static_cast<uint8_t>(number("wrong-command-byte", 0xFF));
    if (isSet("end-app-valid")) options.faults.endAppValid = static_cast<uint8_t>(number("end-app-valid", 0xFF));
    if (isSet("end-range-start"))
        options.faults.endRangeStart = static_cast<uint32_t>(number("end-range-start", 0xFFFFFFFFul));
    if (isSet("end-range-end"))
        options.faults.endRangeEnd = static_cast<uint32_t>(number("end-range-end", 0xFFFFFFFFul));
    if (options.unplugAtBlock && options.udcFile.empty())
        usage("--unplug-at-block needs --udc-file");
    if (!options.expectImagePaths.empty() && !options.expectComplete)
        options.expectComplete = static_cast<int>(options.expectImagePaths.size());
    return options;
}

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// steady_clock is CLOCK_MONOTONIC on Linux: the same in every process.
double monotonicSeconds(Clock::time_point at)
{
    return std::chrono::duration<double>(at.time_since_epoch()).count();
}

class Reporter
{
public:
    explicit Reporter(const std::string &summaryPath)
    {
        if (!summaryPath.empty())
            summary = std::fopen(summaryPath.c_str(), "w");
    }
    ~Reporter()
    {
        if (summary)
            std::fclose(summary);
    }
    void line(const std::string &text)
    {
        std::printf("unit: %s\n", text.c_str());
        std::fflush(stdout);
        if (summary) {
            std::fprintf(summary, "%s\n", text.c_str());
            std::fflush(summary);
        }
    }

private:
    std::FILE *summary = nullptr;
};

// The gadget's character device: reopened whenever the gadget was unbound
// and bound again, since the kernel may give it a new node.
class GadgetEndpoint
{
public:
    explicit GadgetEndpoint(std::string nodePath) : path(std::move(nodePath)) {}
    ~GadgetEndpoint() { closeNode(); }

    // True when the node is open and still the one on disk.
    bool ensureOpen()
    {
        struct stat onDisk {};
        if (::stat(path.c_str(), &onDisk) != 0) {
            closeNode();
            return false;
        }
        if (fd >= 0) {
            struct stat opened {};
            if (::fstat(fd, &opened) == 0 && opened.st_ino == onDisk.st_ino && opened.st_rdev == onDisk.st_rdev)
                return true;
            closeNode();
        }
        fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
    }

    void closeNode()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // One output report, or -1 when none arrived within timeoutMs.
    int readReport(uint8_t *buffer, size_t capacity, int timeoutMs)
    {
        pollfd waiter {fd, POLLIN, 0};
        if (::poll(&waiter, 1, timeoutMs) <= 0)
            return -1;
        if (waiter.revents & (POLLERR | POLLHUP | POLLNVAL)) {
            closeNode();
            return -1;
        }
        const ssize_t count = ::read(fd, buffer, capacity);
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            closeNode();
        return static_cast<int>(count);
    }

    bool writeReport(const uint8_t *bytes, size_t length)
    {
        const auto deadline = Clock::now() + std::chrono::milliseconds(kReplyWriteTimeoutMs);
        while (fd >= 0 && !stopRequested) {
            const ssize_t count = ::write(fd, bytes, length);
            if (count == static_cast<ssize_t>(length))
                return true;
            if (count >= 0 || (errno != EAGAIN && errno != EINTR))
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return false;
            pollfd waiter {fd, POLLOUT, 0};
            ::poll(&waiter, 1, static_cast<int>(left));
        }
        return false;
    }

private:
    std::string path;
    int fd = -1;
};

// A reply that waits for its time: late, or behind a late one.
struct PendingReply
{
    Clock::time_point requested;
    Clock::time_point due;
    EmulatedUnit::Packet bytes;
    uint8_t command = 0;
    bool late = false;
};

// When the reply to a request that arrived at `requested` may be written:
// `delayMs` later, and never before the reply ahead of it (the unit answers
// in order).
Clock::time_point replyDue(Clock::time_point requested, int delayMs, const std::deque<PendingReply> &ahead)
{
    const Clock::time_point due = requested + std::chrono::milliseconds(delayMs);
    return ahead.empty() ? due : std::max(due, ahead.back().due);
}

// How long a read may wait for the next request: until the next waiting
// reply is due (rounded up, so that the loop does not spin), at most `idleMs`.
int readWaitMs(const std::deque<PendingReply> &pending, Clock::time_point now, int idleMs)
{
    if (pending.empty())
        return idleMs;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(pending.front().due - now).count();
    return static_cast<int>(std::clamp<long long>(left, 0, idleMs));
}

bool unplugGadget(const std::string &udcFile)
{
    const int fd = ::open(udcFile.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, "\n", 1) == 1;
    ::close(fd);
    return written;
}

std::string hexText(const QByteArray &bytes)
{
    return bytes.toHex().toStdString();
}

} // namespace

int main(int argc, char **argv)
{
    const Options options = parseOptions(argc, argv);
    Reporter report(options.summaryPath);

    struct ExpectedImage
    {
        std::string name;
        QByteArray payload;
        int matched = 0;
    };
    std::vector<ExpectedImage> expectedImages;
    for (const std::string &path : options.expectImagePaths) {
        QFile image(QString::fromStdString(path));
        if (!image.open(QIODevice::ReadOnly)) {
            report.line("verdict FAIL: cannot read the expected image " + path);
            return 1;
        }
        expectedImages.push_back({QFileInfo(image).fileName().toStdString(), image.readAll().mid(ImageHeader::kHeaderSize), 0});
    }

    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    EmulatedUnit unit(options.config);
    unit.faults() = options.faults;
    GadgetEndpoint endpoint(options.device);

    int transfersStarted = 0;
    int completeMatching = 0;
    int completeOther = 0;
    int interrupted = 0;
    bool unplugDone = false;
    std::optional<TransferLog> current;
    std::vector<std::string> problems;

    // One line per transfer, when it ends or is abandoned.
    auto finishTransfer = [&](const char *how) {
        if (!current)
            return;
        const EmulatedUnit::Record &record = unit.record();
        const std::vector<uint8_t> received = unit.receivedApplication();
        const QByteArray payload(reinterpret_cast<const char *>(received.data()), static_cast<int>(received.size()));
        const int blocksAnnounced = record.start.packetCount / HidPacket::kPacketsPerBlock;
        const int blocks = record.transfer.blocksAcknowledged;
        const double seconds = blocks > 0 ? secondsBetween(current->started, current->lastAck) : 0.0;
        char timing[160];
        std::snprintf(timing, sizeof timing, "%d/%d blocks received in %.3f s (%.1f blocks/s, %.1f KiB/s)",
                      blocks, blocksAnnounced, seconds, seconds > 0 ? blocks / seconds : 0.0,
                      seconds > 0 ? payload.size() / 1024.0 / seconds : 0.0);
        std::string text = "transfer " + std::to_string(current->number) + " " + how + ": " + timing
            + ", " + std::to_string(payload.size()) + " bytes, sha256 "
            + hexText(QCryptographicHash::hash(payload, QCryptographicHash::Sha256))
            + ", application whole: " + (unit.applicationWhole() ? "yes" : "no");
        // On the monotonic clock shared by every process of the machine, so
        // that the transfers of several units can be set side by side.
        char span[96];
        std::snprintf(span, sizeof span, ", monotonic %.3f..%.3f s", monotonicSeconds(current->started),
                      monotonicSeconds(current->endReceived ? current->ended : Clock::now()));
        text += span;
        if (current->endReceived) {
            char whole[64];
            std::snprintf(whole, sizeof whole, ", start to end request %.3f s",
                          secondsBetween(current->started, current->ended));
            text += whole;
        }
        ExpectedImage *match = nullptr;
        for (ExpectedImage &image : expectedImages) {
            if (payload == image.payload)
                match = &image;
        }
        if (!expectedImages.empty())
            text += match ? ", matches " + match->name + " byte for byte" : std::string(", matches no expected image");
        if (record.transfer.tailMismatches > 0)
            text += ", packet-18 tail mismatches: " + std::to_string(record.transfer.tailMismatches);
        if (current->intruding > 0)
            text += ", information requests in the middle of it: " + std::to_string(current->intruding);
        report.line(text);

        if (current->endReceived) {
            if (unit.applicationWhole() && (expectedImages.empty() || match)) {
                ++completeMatching;
                if (match)
                    ++match->matched;
            } else {
                ++completeOther;
            }
        } else {
            ++interrupted;
        }
        for (const std::string &violation : record.violations)
            problems.push_back("transfer " + std::to_string(current->number) + ": " + violation);
        if (record.transfer.tailMismatches > 0)
            problems.push_back("transfer " + std::to_string(current->number) + ": "
                               + std::to_string(record.transfer.tailMismatches)
                               + " last packets whose bytes 20..59 differ from the packet before");
        if (options.exclusiveTransfers && current->intruding > 0)
            problems.push_back("transfer " + std::to_string(current->number) + ": "
                               + std::to_string(current->intruding)
                               + " information requests arrived in the middle of it (another program?)");
        current.reset();
        unit.clearRecord();
    };

    auto writeReply = [&](const EmulatedUnit::Packet &bytes, uint8_t command) {
        if (!endpoint.writeReport(bytes.data(), bytes.size()))
            report.line("reply to command 0x" + hexText(QByteArray(1, static_cast<char>(command)))
                        + " not collected by the host");
    };
    // Replies not yet written, in the order of their requests.
    std::deque<PendingReply> pending;
    auto writeDueReplies = [&] {
        while (!pending.empty() && pending.front().due <= Clock::now()) {
            const PendingReply next = pending.front();
            pending.pop_front();
            if (next.late) {
                char when[128];
                std::snprintf(when, sizeof when, " (request at monotonic %.3f s) written %.0f ms after its request",
                              monotonicSeconds(next.requested), 1000 * secondsBetween(next.requested, Clock::now()));
                report.line("late reply to command 0x" + hexText(QByteArray(1, static_cast<char>(next.command))) + when);
            }
            writeReply(next.bytes, next.command);
        }
    };

    uint8_t buffer[1024];
    bool listening = false;
    while (!stopRequested) {
        if (!endpoint.ensureOpen()) {
            listening = false;
            if (!pending.empty()) {
                report.line(std::to_string(pending.size()) + " replies not written: the gadget's node has gone");
                pending.clear();
            }
            ::usleep(kReopenPauseMs * 1000);
            continue;
        }
        if (!listening) {
            listening = true;
            report.line("listening on " + options.device);
        }
        writeDueReplies();
        const int count = endpoint.readReport(buffer, sizeof buffer, readWaitMs(pending, Clock::now(), kIdlePollMs));
        if (count <= 0)
            continue;
        const size_t length = static_cast<size_t>(count);
        const bool isStart = length == EmulatedUnit::kPacketSize && buffer[0] == CMD_LOAD_START
            && crcCheck(buffer, HidPacket::kPacketSize);
        if (isStart) {
            finishTransfer("abandoned");
            current = TransferLog();
            current->number = ++transfersStarted;
            current->started = Clock::now();
        } else if (current && length == EmulatedUnit::kPacketSize
                   && (buffer[0] == CMD_PRODUCT_INFO || buffer[0] == CMD_APP_INFO)) {
            ++current->intruding;
        }

        const EmulatedUnit::Reply reply = unit.receive(buffer, length);
        const Clock::time_point now = Clock::now();
        if (reply.present && reply.blockIndex >= 0 && current) {
            current->lastAck = now;
            if (options.unplugAtBlock && !unplugDone && reply.blockIndex == *options.unplugAtBlock
                && current->number == options.unplugInTransfer) {
                // The unit vanishes with the block received but not acknowledged.
                unplugDone = true;
                if (!unplugGadget(options.udcFile))
                    problems.push_back("cannot unplug through " + options.udcFile);
                char when[48];
                std::snprintf(when, sizeof when, " at monotonic %.3f s", monotonicSeconds(now));
                report.line("unplugged the gadget at block " + std::to_string(reply.blockIndex)
                            + " of transfer " + std::to_string(current->number) + when);
                finishTransfer("interrupted by unplugging");
                continue;
            }
        }
        if (reply.present && reply.blockIndex >= 0 && options.ackDelayMs > 0)
            ::usleep(static_cast<useconds_t>(options.ackDelayMs) * 1000);
        if (reply.present) {
            const bool late = options.lateCommand && reply.command == *options.lateCommand;
            if (!late && pending.empty())
                writeReply(reply.bytes, reply.command); // at once, the unit's usual way
            else if (late)
                pending.push_back({now, replyDue(now, options.lateMs, pending), reply.bytes, reply.command, true});
            else // behind a late one, from now (after any acknowledgement delay)
                pending.push_back({now, replyDue(Clock::now(), 0, pending), reply.bytes, reply.command, false});
        }
        if (length == EmulatedUnit::kPacketSize && buffer[0] == CMD_LOAD_END && current
            && unit.record().end.received) {
            current->endReceived = true;
            current->ended = now;
            finishTransfer("ended");
        }
    }
    finishTransfer("abandoned");

    // The verdict.
    if (options.expectComplete && completeMatching != *options.expectComplete)
        problems.push_back(std::to_string(completeMatching) + " complete transfers matched, expected "
                           + std::to_string(*options.expectComplete));
    for (const ExpectedImage &image : expectedImages) {
        if (image.matched == 0)
            problems.push_back(image.name + " never arrived whole");
    }
    if (completeOther > 0)
        problems.push_back(std::to_string(completeOther) + " complete transfers did not match");
    if (interrupted != options.expectInterrupted)
        problems.push_back(std::to_string(interrupted) + " transfers were interrupted, expected "
                           + std::to_string(options.expectInterrupted));
    if (options.unplugAtBlock && !unplugDone)
        problems.push_back("the transfer to unplug in never reached block " + std::to_string(*options.unplugAtBlock));
    for (const std::string &violation : unit.record().violations)
        problems.push_back(violation);

    for (const std::string &problem : problems)
        report.line("problem: " + problem);
    report.line(std::string("verdict ") + (problems.empty() ? "PASS" : "FAIL") + ": "
                + std::to_string(completeMatching) + " complete matching, "
                + std::to_string(interrupted) + " interrupted, "
                + std::to_string(completeOther) + " complete not matching");
    return problems.empty() ? 0 : 1;
}
