// No unit can make the device link wait forever: every exchange with a unit
// that never answers ends with "no reply" after its bounded number of read
// attempts, and discovery of such a unit returns. The limits asserted here
// are generous upper bounds (several times the nominal wait), not speed goals.
#include <QElapsedTimer>
#include <QTest>

#include <functional>

#include "engine/hidpacket.h"
#include "device/usbhid.h"
#include "sim/simbus.h"

class ExchangeBounds : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void silentUnitEndsEachExchange_data();
    void silentUnitEndsEachExchange();
    void scanOfSilentUnitReturns_data();
    void scanOfSilentUnitReturns();
};

using Exchange = std::function<int(UsbHid &)>;
Q_DECLARE_METATYPE(Exchange)

void ExchangeBounds::init()
{
    SimBus::reset();
}

void ExchangeBounds::silentUnitEndsEachExchange_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<Exchange>("exchange");
    QTest::addColumn<int>("nominalMs"); // attempts times the sleep of one attempt
    static const unsigned char block[1024] = {};
    QTest::newRow("product information") << int(CMD_PRODUCT_INFO)
                                         << Exchange([](UsbHid &hid) { return hid.hidReadProductInfo(); }) << 20;
    QTest::newRow("application information") << int(CMD_APP_INFO)
                                             << Exchange([](UsbHid &hid) { return hid.hidReadAppInfo(); }) << 4000;
    QTest::newRow("start request") << int(CMD_LOAD_START)
                                   << Exchange([](UsbHid &hid) { return hid.hidLoadStart(); }) << 1000;
    QTest::newRow("block acknowledgement") << int(CMD_LOAD_DATA)
                                           << Exchange([](UsbHid &hid) { return hid.hidLoadData(block, 0); }) << 1000;
    QTest::newRow("end check") << int(CMD_LOAD_END) << Exchange([](UsbHid &hid) { return hid.hidLoadEnd(); }) << 400;
}

void ExchangeBounds::silentUnitEndsEachExchange()
{
    QFETCH(int, command);
    QFETCH(Exchange, exchange);
    QFETCH(int, nominalMs);
    const int unit = SimBus::attach();
    EmulatedUnit::Faults faults;
    if (command == CMD_LOAD_DATA)
        faults.silentBlock = 0;
    else
        faults.silentCommand = uint8_t(command);
    SimBus::setUnitFaults(unit, faults);

    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(exchange(hid), -3);
    const qint64 elapsedMs = clock.elapsed();
    qInfo("no reply after %lld ms (nominal %d ms)", elapsedMs, nominalMs);
    QVERIFY2(elapsedMs < 3 * nominalMs + 2000, qPrintable(QString::number(elapsedMs)));
    QVERIFY(hid.hidHandle != nullptr); // no reply leaves the unit open
}

void ExchangeBounds::scanOfSilentUnitReturns_data()
{
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("silentCommand");
    QTest::addColumn<int>("nominalMs");
    // Product information unanswered: the 20 ms settle and the 20 ms wait
    // (a late reply is looked for at later polls, not here).
    QTest::newRow("no product information") << QStringLiteral("00000001") << int(CMD_PRODUCT_INFO) << 40;
    // Serial 0107xxxx answered, application information never: 20 + 50 ms and the 4 s wait.
    QTest::newRow("serial 0107, no application information")
        << QStringLiteral("0107ABCD") << int(CMD_APP_INFO) << 4070;
}

void ExchangeBounds::scanOfSilentUnitReturns()
{
    QFETCH(QString, serial);
    QFETCH(int, silentCommand);
    QFETCH(int, nominalMs);
    SimBus::UnitConfig config;
    config.serial = serial.toStdWString();
    const int unit = SimBus::attach(config);
    EmulatedUnit::Faults faults;
    faults.silentCommand = uint8_t(silentCommand);
    SimBus::setUnitFaults(unit, faults);

    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(hid.hidScan(0x0250, 0x0250), 1);
    const qint64 elapsedMs = clock.elapsed();
    qInfo("scan returned after %lld ms (nominal %d ms)", elapsedMs, nominalMs);
    QVERIFY2(elapsedMs < 3 * nominalMs + 2000, qPrintable(QString::number(elapsedMs)));
    // A unit owed its product information stays open for the later looks,
    // and is closed once they have ended.
    QCOMPARE(SimBus::busCounters().openHandles, hid.productInfoOwed() ? 1 : 0);
    QCOMPARE(hid.productInfoOwed(), silentCommand == CMD_PRODUCT_INFO);
    while (hid.productInfoOwed())
        QCOMPARE(hid.hidLookAgain(), 0);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QCOMPARE(SimBus::unitSnapshot(unit).record().appInfoRequests, silentCommand == CMD_APP_INFO ? 1 : 0);
}

QTEST_GUILESS_MAIN(ExchangeBounds)
#include "tst_exchangebounds.moc"
