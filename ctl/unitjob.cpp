#include "unitjob.h"

#include "ctl.h"
#include "device/deviceaccess.h"
#include "device/hidlibrary.h"
#include "verdicts.h"

#include <chrono>

// How far a unit that could not be opened got: busy units are left alone
// and tried again later (the bench loop), as with a lock held elsewhere.
UnitJob::Access UnitJob::accessAfter(const DeviceAccess::Diagnosis &diagnosis)
{
    switch (diagnosis.failure) {
    case DeviceAccess::OpenFailure::Denied:
        return Access::Denied;
    case DeviceAccess::OpenFailure::InUse:
        return Access::Busy;
    case DeviceAccess::OpenFailure::Failed:
        break;
    }
    return Access::Failed;
}

UnitJob::UnitJob(const HidUnitEntry &unit)
    : entry(unit)
    , link(std::make_unique<DeviceLink>())
{
    lifetime.start();
}

UnitJob::~UnitJob()
{
    // Destroying a std::thread that is still joinable terminates the program, and the worker uses
    // this object's members until it ends.
    join();
}

QString hidLibraryFailure()
{
    if (HidLibrary::systemTooOld())
        return QStringLiteral("the HID library cannot be initialised: it needs Windows 8 or later");
    return QStringLiteral("the HID library cannot be initialised");
}

void UnitJob::identify()
{
    if (link->hidInit() != 0) {
        access = Access::Failed;
        reason = hidLibraryFailure();
        return;
    }
    int productInfoResult = 0;
    const int identified = link->hidIdentify(entry, &productInfoResult);
    lockFailure = link->lockFailure();
    if (identified == LinkResult::kBusy) {
        access = Access::Busy;
        reason = Verdicts::busy().text;
        return;
    }
    if (identified != 0) {
        const DeviceAccess::Diagnosis diagnosis =
            DeviceAccess::diagnoseOpenFailure(entry.path, link->lastOpenError());
        access = accessAfter(diagnosis);
        reason = Verdicts::openFailure(diagnosis).text;
        return;
    }
    // A unit that left its product information unanswered is looked at
    // again a poll's time apart, as the window does, so that a late answer
    // still brings its date (and with it the image's verdict).
    while (productInfoResult == LinkResult::kNoReply && link->productInfoOwed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(UnitEngine::kLookAgainIntervalMs));
        if (link->hidLookAgain(&productInfoResult) != 0)
            break; // gone or taken meanwhile: shown as far as it was identified
    }
    opened = true;
    productName = link->deviceProductName;
    fwDate = link->fwDate;
    fwTime = link->fwTime;
    appInfoQueried = productInfoResult == 0 && DeviceLink::asksAppInfo(link->serialValue);
    appInfoWord = link->appInfoWord;
}

const char *UnitJob::accessText() const
{
    switch (access) {
    case Access::Ok:
        return "ok";
    case Access::Denied:
        return "denied";
    case Access::Busy:
        return "busy";
    case Access::Failed:
        break;
    }
    return "failed";
}

int UnitJob::prepare(const FirmwareEntry &image, const QString &name)
{
    imageName = name;
    return link->loadImageRecord(image.bytes, image.size);
}

void UnitJob::startTransfer(const QElapsedTimer &clock)
{
    // The clock is captured by value: the thread owns a copy with the same start time, so every
    // unit's startedMs is on one scale.
    worker = std::thread([this, clock] { transfer(clock); });
}

void UnitJob::transfer(const QElapsedTimer &clock)
{
    const int openStatus = link->hidOpenPath(entry.path.constData());
    lockFailure = link->lockFailure();
    if (openStatus == LinkResult::kBusy) {
        finishWithout(Verdicts::busy());
        return;
    }
    if (openStatus != 0) {
        finishWithout(Verdicts::openFailure(DeviceAccess::diagnoseOpenFailure(entry.path, link->lastOpenError())));
        return;
    }
    // The engine reports from this thread, straight to the job.
    link->runTransfer([this, &clock](const char *text, int value) { onReport(text, value, clock); });
    // The unit stays in its state; the handle is ours to release.
    link->hidClose();
}

void UnitJob::onReport(const char *text, int value, const QElapsedTimer &clock)
{
    std::lock_guard<std::mutex> lock(mutex);
    const TransferReport::Kind kind = TransferReport::kindOf(text);
    if (kind == TransferReport::Kind::Start) {
        current.started = true;
        current.startedMs = clock.elapsed();
        current.blocks = link->blockCount;
        return;
    }
    if (kind == TransferReport::Kind::Loading) {
        const int percent = value;
        ++current.block;
        current.percent = percent;
        const int tenth = percent / 10;
        const int lastTenth = current.tenths.empty() ? 0 : current.tenths.back().second / 10;
        if (tenth > lastTenth)
            current.tenths.emplace_back(current.block, percent);
        return;
    }
    const Verdicts::Verdict verdict = Verdicts::transferEnded(text, value);
    resultText = verdict.text;
    resultCode = verdict.code;
    durationMs = lifetime.elapsed();
    done = true;
    doneChanged.notify_all();
}

void UnitJob::finishWithout(const Verdicts::Verdict &verdict)
{
    std::lock_guard<std::mutex> lock(mutex);
    resultText = verdict.text;
    resultCode = verdict.code;
    durationMs = lifetime.elapsed();
    done = true;
    doneChanged.notify_all();
}

bool UnitJob::waitDone(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers spurious wake-ups and a verdict set before the wait began; a timeout of
    // 0 just polls.
    return doneChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done; });
}

bool UnitJob::isDone() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return done;
}

void UnitJob::join()
{
    // False without a worker and after an earlier join, so runTransfers() and the destructor can
    // both call this.
    if (worker.joinable())
        worker.join();
}

UnitJob::Progress UnitJob::progress() const
{
    // The copy is made under the lock, because the worker may be appending to `tenths`.
    std::lock_guard<std::mutex> lock(mutex);
    return current;
}
