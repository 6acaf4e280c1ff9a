#pragma once
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <functional>

namespace DeviceAccess {
struct Diagnosis;
}

// rx330ctl: the updater from the command line. The program's entry hands it
// the arguments and its standard streams; the tests call it in-process with
// buffers and the emulated bus.
namespace Ctl {

enum ExitCode {
    kExitOk = 0,           // all done
    kExitFailed = 1,       // an operation failed (a unit's transfer did not end with "ok")
    kExitUsage = 2,        // usage error
    kExitNoUnit = 3,       // no unit found, or none matched the selector
    kExitDenied = 4,       // permission denied on a unit's device node
    kExitImageRefused = 5, // image refused
    kExitOutputFailed = 6, // standard output could not be written (everything else went right)
    kExitBusy = 7,         // a unit chosen is in use by another program (its lock is taken)
    kExitDeclined = 8,     // the user declined at the prompt: nothing was sent
};

struct Io {
    QIODevice *out = nullptr;
    QIODevice *err = nullptr;
    // True when `out` is a terminal that can move its cursor: progress is drawn as bars.
    bool outIsTerminal = false;
    // That terminal's width in columns, asked at every redraw; 0 or unset: 80.
    std::function<int()> outColumns;
    bool inIsTerminal = false;
    // One line typed by the user (only asked when inIsTerminal).
    std::function<QString()> readAnswer;
};

// `arguments` as the program received them, the program name first.
int run(const QStringList &arguments, const Io &io);

// The program's entry: run() on the process's standard streams.
int runOnStandardStreams(const QStringList &arguments);

// The version printed by --version: the build's project version.
QString version();

// A unit that could not be opened, in one line for the user: on a device
// the user may not use, what to do about it on this system (on Linux, how to
// install the udev rule); on one that another program keeps, which.
QString openFailureText(const DeviceAccess::Diagnosis &diagnosis);

} // namespace Ctl
