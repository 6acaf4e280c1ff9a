// Device links in several threads at once, as rx330ctl's jobs and the bench
// loop run them, over a hidapi stand-in that notices calls into its
// process-wide state that overlap (overlapbus.h). On hidapi's Windows
// backend such calls free and replace the global error text that a failed
// open is diagnosed from: the enumerations and opens must never overlap, the
// text must be read before another thread's call can replace it, and each
// thread must get the reason of its own failed open.
#include "device/deviceaccess.h"
#include "device/usbhid.h"
#include "overlapbus.h"

#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class TestHidLibraryThreads : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void opensAndEnumerationsNeverOverlap();

private:
    QTemporaryDir lockFolder;
};

void TestHidLibraryThreads::initTestCase()
{
    QVERIFY(lockFolder.isValid());
    qputenv("RX330_LOCK_DIR", QFile::encodeName(lockFolder.path()));
}

void TestHidLibraryThreads::opensAndEnumerationsNeverOverlap()
{
    OverlapBus::reset();
    constexpr int kThreads = 6;
    constexpr int kRounds = 12;
    std::atomic<int> wrongResults {0};
    std::atomic<int> wrongDiagnoses {0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrongResults, &wrongDiagnoses] {
            UsbHid link;
            if (link.hidInit() != 0) {
                ++wrongResults;
                return;
            }
            for (int round = 0; round < kRounds; ++round) {
                static const char *const kinds[] = {"ok", "busy", "denied"};
                const int kind = (t + round) % 3;
                const QByteArray path = QByteArray("overlap:") + kinds[kind] + '-' + QByteArray::number(t);
                std::vector<HidUnitEntry> units;
                if (link.hidListUnits(0x0250, 0x0250, units) != 0)
                    ++wrongResults;
                const int opened = link.hidOpenPath(path.constData());
                if (opened != (kind == 0 ? 0 : -1)) {
                    ++wrongResults;
                    continue;
                }
                if (kind == 0) {
                    link.hidClose();
                    continue;
                }
                const DeviceAccess::OpenFailure expected =
                    kind == 1 ? DeviceAccess::OpenFailure::InUse : DeviceAccess::OpenFailure::Denied;
                if (DeviceAccess::diagnoseOpenFailure(path, link.lastOpenError()).failure != expected)
                    ++wrongDiagnoses;
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    const OverlapBus::Counters counters = OverlapBus::counters();
    QCOMPARE(wrongResults.load(), 0);
    QVERIFY2(counters.calls >= kThreads * kRounds * 2, qPrintable(QString::number(counters.calls)));
    QCOMPARE(counters.mostAtOnce, 1);
    QCOMPARE(counters.errorReadsDuringCalls, 0);
    QCOMPARE(wrongDiagnoses.load(), 0);
}

QTEST_GUILESS_MAIN(TestHidLibraryThreads)
#include "tst_hidlibrarythreads.moc"
