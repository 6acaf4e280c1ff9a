// The HID library with several device links in one process: it is ended only
// when the last link is gone, while the window's single link keeps its order
// of calls (hid_init at hidInit and at every close, hid_exit at destruction).
#include "device/hidlibrary.h"
#include "device/usbhid.h"
#include "simbus.h"

#include <QtTest>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

Q_DECLARE_METATYPE(std::vector<int>)

class TestHidLibrary : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void singleLinkKeepsItsOrderOfCalls();
    void lastLinkEndsTheLibrary_data();
    void lastLinkEndsTheLibrary();
    void linksInManyThreads();
};

void TestHidLibrary::init()
{
    SimBus::reset();
    for (int i = 1; i <= 3; ++i) {
        SimBus::UnitConfig config;
        config.serial = std::wstring(L"0000000") + std::to_wstring(i);
        SimBus::attach(config);
    }
    QCOMPARE(HidLibrary::linkCount(), 0);
}

void TestHidLibrary::singleLinkKeepsItsOrderOfCalls()
{
    auto link = std::make_unique<UsbHid>();
    QCOMPARE(SimBus::busCounters().inits, 0); // the constructor does not touch the library
    QCOMPARE(link->hidInit(), 0);
    QCOMPARE(SimBus::busCounters().inits, 1);
    QCOMPARE(link->hidOpenPath("sim:unit-1"), 0);
    link->hidClose();
    QCOMPARE(SimBus::busCounters().inits, 2); // every close initialises again
    link->hidClose();
    QCOMPARE(SimBus::busCounters().inits, 2); // nothing open: nothing happens
    QCOMPARE(link->hidOpenPath("sim:unit-1"), 0);
    link.reset();
    const SimBus::BusCounters counters = SimBus::busCounters();
    QCOMPARE(counters.exits, 1);
    QCOMPARE(counters.openHandles, 0);
    QCOMPARE(counters.inits, 2);
}

void TestHidLibrary::lastLinkEndsTheLibrary_data()
{
    QTest::addColumn<std::vector<int>>("openOrder");
    QTest::addColumn<std::vector<int>>("closeOrder");
    std::vector<int> open {0, 1, 2};
    do {
        std::vector<int> close {0, 1, 2};
        do {
            const QByteArray name = QByteArray("open ") + char('1' + open[0]) + char('1' + open[1]) + char('1' + open[2])
                                    + " close " + char('1' + close[0]) + char('1' + close[1]) + char('1' + close[2]);
            QTest::newRow(name.constData()) << open << close;
        } while (std::next_permutation(close.begin(), close.end()));
    } while (std::next_permutation(open.begin(), open.end()));
}

void TestHidLibrary::lastLinkEndsTheLibrary()
{
    QFETCH(std::vector<int>, openOrder);
    QFETCH(std::vector<int>, closeOrder);
    std::vector<std::unique_ptr<UsbHid>> links(3);
    for (int index : openOrder) {
        links[size_t(index)] = std::make_unique<UsbHid>();
        QCOMPARE(links[size_t(index)]->hidInit(), 0);
        const QByteArray path = "sim:unit-" + QByteArray::number(index + 1);
        QCOMPARE(links[size_t(index)]->hidOpenPath(path.constData()), 0);
    }
    QCOMPARE(HidLibrary::linkCount(), 3);
    for (size_t step = 0; step < closeOrder.size(); ++step) {
        links[size_t(closeOrder[step])].reset();
        const bool last = step + 1 == closeOrder.size();
        QCOMPARE(SimBus::busCounters().exits, last ? 1 : 0);
        // The links still alive keep working handles.
        for (const auto &link : links)
            if (link)
                QCOMPARE(link->hidReadProductInfo(), 0);
    }
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QCOMPARE(HidLibrary::linkCount(), 0);
}

// Links made, used and dropped in parallel: no call of one races another's
// (ThreadSanitizer watches), and the count ends at zero with the library ended.
void TestHidLibrary::linksInManyThreads()
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            for (int round = 0; round < 20; ++round) {
                UsbHid link;
                if (link.hidInit() == 0 && link.hidOpenPath(t % 2 ? "sim:unit-1" : "sim:unit-2") == 0)
                    link.hidClose();
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(HidLibrary::linkCount(), 0);
    QVERIFY(SimBus::busCounters().exits >= 1);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
}

QTEST_GUILESS_MAIN(TestHidLibrary)
#include "tst_hidlibrary.moc"
