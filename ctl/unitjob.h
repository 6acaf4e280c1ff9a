#pragma once
#include "device/devicelink.h"
#include "firmware/firmwareentry.h"

#include <QElapsedTimer>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace DeviceAccess {
struct Diagnosis;
}
namespace Verdicts {
struct Verdict;
}

// Why the HID library cannot be initialised, as rx330ctl says it: on a
// Windows older than the library needs (Windows 7), which Windows it takes.
QString hidLibraryFailure();

// One unit of a run: its own device link, opened by its own path, identified
// and then updated in its own thread. The main thread reads its progress and
// its verdict; everything the worker writes after the start is behind `mutex`.
class UnitJob
{
public:
    enum class Access { Ok, Denied, Failed, Busy }; // Busy: another program holds the unit's lock
    // How far a unit that could not be opened got.
    static Access accessAfter(const DeviceAccess::Diagnosis &diagnosis);

    struct Progress {
        bool started = false;
        qint64 startedMs = 0;
        int block = 0; // blocks acknowledged
        int blocks = 0;
        int percent = 0;
        // The first report in each new tenth of the transfer: {block, percent}.
        // Kept by the worker, so a reader that looks seldom misses none.
        std::vector<std::pair<int, int>> tenths;
    };

    explicit UnitJob(const HidUnitEntry &entry);
    ~UnitJob();
    UnitJob(const UnitJob &) = delete;
    UnitJob &operator=(const UnitJob &) = delete;

    // Opens, queries and closes the unit (as the window's scan does); fills
    // the fields below. Runs in the caller's thread.
    void identify();
    const char *accessText() const;

    // Loads the image into this unit's link: 0, or LinkResult::kNoImage when not supported.
    int prepare(const FirmwareEntry &image, const QString &name);
    int blockCount() const { return link->blockCount; }

    // Opens the unit by its path and runs the transfer in a thread of its own.
    void startTransfer(const QElapsedTimer &clock);
    // Waits up to `timeoutMs` for the verdict; true when there is one.
    bool waitDone(int timeoutMs);
    bool isDone() const;
    void join();
    void requestStop() { link->requestStop(); }
    Progress progress() const;

    // A verdict without a transfer (refused, dry run, not opened): verdicts.h.
    void finishWithout(const Verdicts::Verdict &verdict);

    // Set by identify (and prepare); read by the main thread once it has joined.
    const HidUnitEntry entry;
    Access access = Access::Ok;
    QString reason;
    // The unit was opened without its lock, which could not be had: why
    // (DeviceLink::lockFailure). Set by identify, and by the transfer before its
    // verdict.
    QString lockFailure;
    bool opened = false;
    QString productName;
    uint32_t fwDate = 0;
    uint32_t fwTime = 0;
    bool appInfoQueried = false;
    uint16_t appInfoWord = 0;
    QString imageName;
    QString imageIs; // the chosen image against the unit's firmware: newer, same or older
    QString imageVersion; // the chosen image's version label
    QString imageStamp;   // its date and time as YYYYMMDDhhmm, empty when it has none
    // The verdict: the transfer's report text and code (0 for "ok").
    QString resultText;
    int resultCode = 0;
    qint64 durationMs = 0; // from the job's creation to its verdict

private:
    void transfer(const QElapsedTimer &clock);
    void onReport(const char *text, int value, const QElapsedTimer &clock);

    std::unique_ptr<DeviceLink> link;
    std::thread worker;
    mutable std::mutex mutex;
    std::condition_variable doneChanged;
    Progress current;
    bool done = false;
    QElapsedTimer lifetime;
};
