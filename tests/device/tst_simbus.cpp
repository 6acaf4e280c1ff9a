// The emulated bus behind hidapi's API, as other backends behave: argument
// checks, enumeration strings, vanished devices, blocking reads.
#include "simbus.h"

#include "engine/crc.h"
#include "engine/hidpacket.h"

#include <hidapi.h>

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>

namespace {

// The buffer is what hid_write takes: byte 0 is the report id, 0 here, and the 64-byte packet
// starts at byte 1. The CRC goes in last, once the command byte is set, and is given the packet
// without the id.
void productInfoReport(unsigned char report[65])
{
    std::memset(report, 0, 65);
    report[1] = CMD_PRODUCT_INFO;
    crcAppend(report + 1, 64);
}

// Builds the same layout as productInfoReport, for a command of the caller's choice.
void requestReport(unsigned char report[65], uint8_t command)
{
    std::memset(report, 0, 65);
    report[1] = command;
    crcAppend(report + 1, 64);
}

// The command byte of the next report within `timeoutMs`, or -1 when none came.
int nextReplyCommand(hid_device *device, int timeoutMs)
{
    unsigned char reply[64] = {};
    const int count = hid_read_timeout(device, reply, sizeof reply, timeoutMs);
    // A read error comes back as -2, so a test that expects -1 (silence) fails on a dead handle
    // instead of passing.
    return count > 0 ? reply[0] : count == 0 ? -1 : -2;
}

} // namespace

class TestSimBus : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void enumerationListsUnitsWithTheirStrings();
    void rejectsBadArgumentsAndMalformedReports();
    void vanishedUnitFailsEveryCall();
    void blockingReadWaitsForReplyAndWakesOnUnplug();
    void resetOrphansOpenHandles();
    void removedUnitIsForgottenAndItsHandlesFail();
    void lateReplyKeepsOrderAndWaitsForAnOpening();
    void lateReplyDueWhileOpenGoesToThatHandle();
};

void TestSimBus::init()
{
    // The bus is shared by the whole process and QtTest calls init before each test function.
    // Numbering restarts here, which is why the tests can open the first unit as "sim:unit-1".
    SimBus::reset();
}

void TestSimBus::enumerationListsUnitsWithTheirStrings()
{
    // Cleared strings stand for a device that reports none. The explicit path replaces the
    // numbered one, but the unit still uses up number 1, so the third unit attached below is
    // "sim:unit-3".
    SimBus::UnitConfig nulls;
    nulls.manufacturer.reset();
    nulls.product.reset();
    nulls.serial.reset();
    nulls.path = "sim:nulls";
    SimBus::UnitConfig other;
    other.vendorId = 0x1234;
    SimBus::attach(nulls);
    SimBus::attach(other);
    SimBus::attach();

    // Zero for vendor and product matches any device, so the unit with the foreign vendor id is
    // counted here and must be absent from the filtered list below.
    hid_device_info *all = hid_enumerate(0, 0);
    int count = 0;
    for (hid_device_info *info = all; info; info = info->next)
        ++count;
    QCOMPARE(count, 3);
    hid_free_enumeration(all);

    hid_device_info *maker = hid_enumerate(0x0250, 0x0250);
    QVERIFY(maker && maker->next && !maker->next->next);
    QCOMPARE(QByteArray(maker->path), QByteArray("sim:nulls"));
    // A string the device lacks must arrive as a null pointer, not as an empty string.
    QVERIFY(!maker->manufacturer_string && !maker->product_string && !maker->serial_number);
    QCOMPARE(QByteArray(maker->next->path), QByteArray("sim:unit-3"));
    QCOMPARE(QString::fromWCharArray(maker->next->manufacturer_string), QStringLiteral("TORVANE"));
    hid_free_enumeration(maker);
}

void TestSimBus::rejectsBadArgumentsAndMalformedReports()
{
    const int unit = SimBus::attach();
    unsigned char report[65];
    productInfoReport(report);
    // These four calls reach no unit, so they add nothing to the violations counted below.
    QCOMPARE(hid_write(nullptr, report, 65), -1);
    QCOMPARE(hid_read(nullptr, report, 64), -1);
    QVERIFY(!hid_open_path(nullptr));
    QVERIFY(!hid_open_path("sim:nobody"));

    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    QCOMPARE(hid_write(device, report + 1, 64), -1); // no report id in front
    report[0] = 3;
    QCOMPARE(hid_write(device, report, 65), -1);     // numbered report
    // Just the two malformed writes are on record: the one shifted by a byte and the one with
    // report id 3.
    QCOMPARE(int(SimBus::unitSnapshot(unit).record().violations.size()), 2);
    report[0] = 0;
    // Only byte 0 was changed, and it lies outside the CRC, so the same packet is now accepted.
    // The returned 65 includes the id byte, while the read below returns 64 because the reply
    // comes without one.
    QCOMPARE(hid_write(device, report, 65), 65);
    // Without this the second read, which finds no reply left, would block instead of returning 0.
    QCOMPARE(hid_set_nonblocking(device, 1), 0);
    unsigned char reply[64];
    QCOMPARE(hid_read(device, reply, sizeof reply), 64);
    QCOMPARE(reply[0], uchar(CMD_PRODUCT_INFO));
    QCOMPARE(hid_read(device, reply, sizeof reply), 0);
    hid_close(device);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
}

void TestSimBus::vanishedUnitFailsEveryCall()
{
    const int unit = SimBus::attach();
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    // In nonblocking mode an idle device gives 0, so the -1 expected below can only mean that the
    // unit is gone.
    hid_set_nonblocking(device, 1);
    SimBus::unplug(unit);
    unsigned char report[65];
    productInfoReport(report);
    QCOMPARE(hid_write(device, report, 65), -1);
    // The report buffer doubles as the read target. The writes after the replug send it again, so
    // they count on a failed read leaving it unchanged.
    QCOMPARE(hid_read(device, report, 64), -1);
    QVERIFY(!hid_enumerate(0x0250, 0x0250));
    QVERIFY(!hid_open(0x0250, 0x0250, nullptr));

    // The unit returns under the same id, but a handle belongs to the connection it was opened on:
    // only a new opening reaches the unit again.
    SimBus::replug(unit);
    QCOMPARE(hid_write(device, report, 65), -1); // the old handle stays dead
    hid_device *fresh = hid_open(0x0250, 0x0250, nullptr);
    QVERIFY(fresh);
    QCOMPARE(hid_write(fresh, report, 65), 65);
    hid_close(device);
    hid_close(fresh);
}

void TestSimBus::blockingReadWaitsForReplyAndWakesOnUnplug()
{
    const int unit = SimBus::attach();
    SimBus::setReplyLatencyMs(30);
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    unsigned char report[65];
    productInfoReport(report);
    QCOMPARE(hid_write(device, report, 65), 65);
    unsigned char reply[64] = {};
    QCOMPARE(hid_read(device, reply, sizeof reply), 64); // blocking by default: waits out the latency
    QCOMPARE(reply[0], uchar(CMD_PRODUCT_INFO));

    // 1 marks a read that has not returned, since the outcomes here are 64, 0 or -1. The thread
    // uses device, reply and result by reference, so it has to be joined before the handle is
    // closed.
    std::atomic<int> result {1};
    std::thread reader([&] { result = hid_read(device, reply, sizeof reply); });
    QTest::qWait(50);
    QCOMPARE(result.load(), 1); // still waiting: nothing was asked
    // The unplug must come before the join: with no request pending, nothing else would end the
    // blocking read.
    SimBus::unplug(unit);
    reader.join();
    QCOMPARE(result.load(), -1);
    hid_close(device);
}

void TestSimBus::resetOrphansOpenHandles()
{
    SimBus::attach();
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    SimBus::reset();
    SimBus::attach(); // same path, new unit
    unsigned char report[65];
    productInfoReport(report);
    // The new unit has the same path, so a handle that looked its unit up by path would succeed
    // here.
    QCOMPARE(hid_write(device, report, 65), -1);
    // An orphaned handle must still be closed by its owner, and closing it must leave the count at
    // exactly 0.
    hid_close(device);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
}

void TestSimBus::removedUnitIsForgottenAndItsHandlesFail()
{
    const int first = SimBus::attach();
    SimBus::attach();
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    unsigned char reply[64] = {};
    std::atomic<int> result {1};
    std::thread reader([&] { result = hid_read(device, reply, sizeof reply); }); // blocking, nothing asked
    QTest::qWait(30);
    SimBus::remove(first);
    reader.join();
    QCOMPARE(result.load(), -1); // woken by the removal
    unsigned char report[65];
    productInfoReport(report);
    QCOMPARE(hid_write(device, report, 65), -1);
    // Unlike an unplugged unit, a removed one cannot come back: its path is gone, while the second
    // unit keeps its own path and number.
    QVERIFY(!hid_open_path("sim:unit-1"));

    hid_device_info *listed = hid_enumerate(0x0250, 0x0250);
    QVERIFY(listed);
    QCOMPARE(QByteArray(listed->path), QByteArray("sim:unit-2"));
    QVERIFY(!listed->next);
    hid_free_enumeration(listed);
    QCOMPARE(SimBus::attach(), 3); // the removed unit's id is not given again
    hid_close(device);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
}

void TestSimBus::lateReplyKeepsOrderAndWaitsForAnOpening()
{
    const int unit = SimBus::attach();
    SimBus::TransportFaults faults;
    faults.lateCommand = CMD_PRODUCT_INFO;
    faults.lateMs = 200; // long enough that a loaded machine reads before it falls due
    SimBus::setTransportFaults(unit, faults);
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    unsigned char report[65];
    requestReport(report, CMD_PRODUCT_INFO);
    QCOMPARE(hid_write(device, report, 65), 65);
    requestReport(report, CMD_APP_INFO); // answered at once by itself, but in order here
    QCOMPARE(hid_write(device, report, 65), 65);
    // The second reply would be ready by now, but it is held behind the late one, so nothing can
    // be read yet.
    QCOMPARE(nextReplyCommand(device, 0), -1);
    hid_close(device);
    QTest::qWait(300); // both replies fall due while no handle is open

    hid_device *next = hid_open_path("sim:unit-1");
    QVERIFY(next);
    // The replies stayed with the unit while no handle was open and go to the next opening in
    // request order. The 1000 ms is an upper limit, not a delay.
    QCOMPARE(nextReplyCommand(next, 1000), int(CMD_PRODUCT_INFO));
    QCOMPARE(nextReplyCommand(next, 1000), int(CMD_APP_INFO));
    QCOMPARE(nextReplyCommand(next, 20), -1);
    hid_close(next);

    // A reply to a later request waits behind the late one on an open handle too.
    hid_device *open = hid_open_path("sim:unit-1");
    QVERIFY(open);
    requestReport(report, CMD_PRODUCT_INFO);
    QCOMPARE(hid_write(open, report, 65), 65);
    requestReport(report, CMD_LOAD_START);
    QCOMPARE(hid_write(open, report, 65), 65);
    QCOMPARE(nextReplyCommand(open, 0), -1);
    QCOMPARE(nextReplyCommand(open, 1000), int(CMD_PRODUCT_INFO));
    // With the late reply read, the one behind it is available at once, hence the timeout of 0.
    QCOMPARE(nextReplyCommand(open, 0), int(CMD_LOAD_START));
    hid_close(open);
}

void TestSimBus::lateReplyDueWhileOpenGoesToThatHandle()
{
    const int unit = SimBus::attach();
    SimBus::TransportFaults faults;
    faults.lateCommand = CMD_PRODUCT_INFO;
    faults.lateMs = 20;
    SimBus::setTransportFaults(unit, faults);
    hid_device *device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    unsigned char report[65];
    requestReport(report, CMD_PRODUCT_INFO);
    QCOMPARE(hid_write(device, report, 65), 65);
    // The wait of 50 ms exceeds the delay of 20 ms, so the reply is handed to the open handle and
    // is lost when that closes. In the test above it fell due with no handle open and was kept.
    QTest::qWait(50); // due while the handle is open, though nothing reads it
    hid_close(device);
    hid_device *next = hid_open_path("sim:unit-1");
    QVERIFY(next);
    QCOMPARE(nextReplyCommand(next, 50), -1); // it went with the handle that was open
    hid_close(next);

    // An unplug empties the unit's endpoint.
    device = hid_open_path("sim:unit-1");
    QVERIFY(device);
    // The report still holds the request built above. Its reply is pending when the handle closes,
    // and without the unplug it would wait for the next opening.
    QCOMPARE(hid_write(device, report, 65), 65);
    hid_close(device);
    SimBus::unplug(unit);
    SimBus::replug(unit);
    // Waits past the 20 ms delay, so that a reply which had survived the unplug would be due by
    // the time the unit is opened.
    QTest::qWait(40);
    next = hid_open_path("sim:unit-1");
    QVERIFY(next);
    QCOMPARE(nextReplyCommand(next, 50), -1);
    hid_close(next);
}

// Provides a QCoreApplication without a GUI.
QTEST_GUILESS_MAIN(TestSimBus)
#include "tst_simbus.moc"
