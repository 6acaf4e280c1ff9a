// The device link's library and handle operations and its exchanges, each
// against an emulated unit: attempt counts, result codes, handle state.
#include "usbhidfixture.h"

#include "engine/hidpacket.h"

using namespace TestSupport;

// Lets Faults values travel through QVariant, which addColumn and QFETCH rely on.
Q_DECLARE_METATYPE(EmulatedUnit::Faults)

class TestExchanges : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void initFailureLeavesLinkNotReady();
    void openFailsWithoutUnitOrWhenRefused();
    void openWhileOpenReleasesOldHandleAndKeepsImage();
    void closeWithoutHandleKeepsImage();
    void closeWithHandleClearsImageStorage();
    void closeClearsEvenWhenLibraryRefusesReinit();

    void unitFaultKeepsHandleOpen_data();
    void unitFaultKeepsHandleOpen();
    void transportFailureClosesHandle_data();
    void transportFailureClosesHandle();

    void decodesProductInformation_data();
    void decodesProductInformation();
    void readsApplicationWord();
    void endCheckJudgesUnitAnswer_data();
    void endCheckJudgesUnitAnswer();

    void plausibleDateTimes_data();
    void plausibleDateTimes();

private:
    // Runs exchange `name` on an open handle; the data exchange sends block 0.
    int runExchange(UsbHid &hid, const QByteArray &name);
};

// Qt Test calls this before each test function and again before each data row, so units, faults
// and counters set up by one case do not leak into the next.
void TestExchanges::init()
{
    SimBus::reset();
}

// Maps a row's name to one exchange so that the fault tables can run the same checks over all
// five. A name that matches none of the comparisons runs the end exchange, so a misspelt row would
// test that one.
int TestExchanges::runExchange(UsbHid &hid, const QByteArray &name)
{
    if (name == "product")
        return hid.hidReadProductInfo();
    if (name == "app")
        return hid.hidReadAppInfo();
    if (name == "start")
        return hid.hidLoadStart();
    if (name == "data") {
        unsigned char block[1024] = {};
        return hid.hidLoadData(block, 0);
    }
    return hid.hidLoadEnd();
}

void TestExchanges::initFailureLeavesLinkNotReady()
{
    // A unit is attached from the start, so the -1 results below come from the failed
    // initialisation and not from an empty bus.
    SimBus::attach();
    SimBus::setInitFails(true);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), -1);
    QVERIFY(!hid.hidReady);
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, "sim:unit-1"), -1);
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), -1);

    SimBus::setInitFails(false);
    // The same object can be initialised again after a failure; the presence check then turns from
    // -1 to 1.
    QCOMPARE(hid.hidInit(), 0);
    QVERIFY(hid.hidReady);
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, "sim:unit-1"), 1);
}

void TestExchanges::openFailsWithoutUnitOrWhenRefused()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    // Nothing is attached yet, so both ways of opening must fail and leave the handle null.
    QCOMPARE(hid.hidOpen(kMakerId, kMakerId), -1);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), -1);
    QVERIFY(!hid.hidHandle);

    // Now the unit exists but refuses to open. The result is the same -1, so a caller cannot tell
    // the two cases apart by the code.
    SimBus::attach();
    SimBus::setOpenFails(true);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), -1);
    QCOMPARE(hid.hidOpen(kMakerId, kMakerId), -1);
    QVERIFY(!hid.hidHandle);

    SimBus::setOpenFails(false);
    QCOMPARE(hid.hidOpen(kMakerId, kMakerId), 0);
    QVERIFY(hid.hidHandle);
    // Non-blocking: a read with nothing waiting comes back at once.
    unsigned char buffer[64];
    // hid_read returns 0 when a non-blocking handle has no report waiting. On a blocking handle
    // this call would wait for one.
    QCOMPARE(hid_read(hid.hidHandle, buffer, sizeof buffer), 0);
}

void TestExchanges::openWhileOpenReleasesOldHandleAndKeepsImage()
{
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(3000);
    loadAndOpen(hid, image);
    QCOMPARE(SimBus::busCounters().openHandles, 1);

    // Reopening differs from hidClose(): the old handle goes, but the loaded image must stay, as
    // the block count, length and bytes checked below show.
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    QCOMPARE(SimBus::busCounters().openHandles, 1); // the old one is closed, not leaked
    QCOMPARE(hid.hidOpen(kMakerId, kMakerId), 0);
    QCOMPARE(SimBus::busCounters().openHandles, 1);
    QCOMPARE(hid.blockCount, uint16_t(3));
    QCOMPARE(hid.imageLength, 3000u);
    // The payload of this long-form image starts at byte 76, so mid(76) is what the link should
    // hold in its storage.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hid.imageData), 3000), image.mid(76));
    QCOMPARE(hid.hidReadProductInfo(), 0); // the new handle works
}

void TestExchanges::closeWithoutHandleKeepsImage()
{
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    const QByteArray image = longImage(2048);
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), 0);
    // The count is compared with its value just before the call, so closes made earlier do not
    // matter.
    const int closesBefore = SimBus::busCounters().closes;
    // Without an open handle hidClose() leaves the image alone, so an image may be loaded before
    // the unit is opened. The 2048 bytes still count as two blocks afterwards.
    hid.hidClose();
    QCOMPARE(SimBus::busCounters().closes, closesBefore);
    QCOMPARE(hid.blockCount, uint16_t(2));
    QCOMPARE(hid.imageLength, 2048u);
    QCOMPARE(hid.imageData[0], uchar(image.at(76)));
}

void TestExchanges::closeWithHandleClearsImageStorage()
{
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    // 0x20000 bytes make 128 blocks, so a close that cleared only the first part of the storage
    // would be caught by imageStorageEmpty().
    loadAndOpen(hid, longImage(0x20000));
    hid.hidClose();
    QVERIFY(!hid.hidHandle);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QVERIFY(imageStorageEmpty(hid));
    // The record's texts and numbers survive a close.
    QCOMPARE(hid.imageRangeStart, 0x20220712u);
    QCOMPARE(hid.imageProductName, QStringLiteral("RX330A--2018"));
}

void TestExchanges::closeClearsEvenWhenLibraryRefusesReinit()
{
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(5000));
    // Set only after the open has succeeded, so the library's refusal first takes effect during
    // the close.
    SimBus::setInitFails(true);
    hid.hidClose();
    QVERIFY(!hid.hidHandle); // never left pointing at a closed handle
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QVERIFY(imageStorageEmpty(hid));
}

// The rows fix how long each exchange waits and which code it gives: -3 when no reply comes within
// its reads, -4 when a reply has a bad CRC. Changing a polling limit in the link means changing
// the read count here.
void TestExchanges::unitFaultKeepsHandleOpen_data()
{
    QTest::addColumn<QByteArray>("exchange");
    QTest::addColumn<EmulatedUnit::Faults>("unitFaults");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("reads"); // the reply's polling; one read before the request finds nothing waiting
    // Each helper sets a single fault for a single command, so the other exchanges of the unit
    // keep working normally.
    const auto silent = [](uint8_t command) { EmulatedUnit::Faults faults; faults.silentCommand = command; return faults; };
    const auto badCrc = [](uint8_t command) { EmulatedUnit::Faults faults; faults.badCrcCommand = command; return faults; };
    // No reply: every attempt is read, then -3.
    QTest::newRow("silent: product information, 10 reads") << QByteArray("product") << silent(CMD_PRODUCT_INFO) << -3 << 10;
    QTest::newRow("silent: application information, 400 reads") << QByteArray("app") << silent(CMD_APP_INFO) << -3 << 400;
    QTest::newRow("silent: start, 100 reads") << QByteArray("start") << silent(CMD_LOAD_START) << -3 << 100;
    QTest::newRow("silent: data, 500 reads") << QByteArray("data") << silent(CMD_LOAD_DATA) << -3 << 500;
    QTest::newRow("silent: end, 40 reads") << QByteArray("end") << silent(CMD_LOAD_END) << -3 << 40;
    // A reply with a wrong CRC: the first reply is the answer.
    QTest::newRow("damaged: product information") << QByteArray("product") << badCrc(CMD_PRODUCT_INFO) << -4 << 1;
    QTest::newRow("damaged: application information") << QByteArray("app") << badCrc(CMD_APP_INFO) << -4 << 1;
    QTest::newRow("damaged: block acknowledgement") << QByteArray("data") << badCrc(CMD_LOAD_DATA) << -4 << 1;
    // Neither the start reply nor the end reply has its CRC examined.
    QTest::newRow("damaged: start reply not examined") << QByteArray("start") << badCrc(CMD_LOAD_START) << 0 << 1;
}

void TestExchanges::unitFaultKeepsHandleOpen()
{
    QFETCH(QByteArray, exchange);
    QFETCH(EmulatedUnit::Faults, unitFaults);
    QFETCH(int, result);
    QFETCH(int, reads);
    const int unit = SimBus::attach();
    SimBus::setUnitFaults(unit, unitFaults);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    // Clears what loading and opening have counted, so the read count below belongs to the
    // exchange alone.
    SimBus::resetCounters();

    QCOMPARE(runExchange(hid, exchange), result);
    // The extra one is the read made before the request. A silent product request therefore gives
    // 1 + 10 = 11 reads, and a damaged reply 1 + 1 = 2.
    QCOMPARE(SimBus::counters(unit).reads, 1 + reads);
    QVERIFY(hid.hidHandle); // a missing or damaged reply leaves the handle open
    // The image is still loaded: the 1024 bytes count as one block. A transport failure, by
    // contrast, clears it.
    QCOMPARE(hid.blockCount, uint16_t(1));
}

// Each exchange gets two rows, one where its write fails (-1) and one where its read fails (-2).
void TestExchanges::transportFailureClosesHandle_data()
{
    QTest::addColumn<QByteArray>("exchange");
    QTest::addColumn<int>("command");
    QTest::addColumn<bool>("failWrite");
    QTest::addColumn<int>("result");
    const QList<QPair<QByteArray, int>> exchanges = {
        {"product", CMD_PRODUCT_INFO}, {"app", CMD_APP_INFO}, {"start", CMD_LOAD_START},
        {"data", CMD_LOAD_DATA}, {"end", CMD_LOAD_END}};
    for (const auto &exchange : exchanges) {
        QTest::newRow(exchange.first + " write fails") << exchange.first << exchange.second << true << -1;
        QTest::newRow(exchange.first + " read fails") << exchange.first << exchange.second << false << -2;
    }
}

void TestExchanges::transportFailureClosesHandle()
{
    QFETCH(QByteArray, exchange);
    QFETCH(int, command);
    QFETCH(bool, failWrite);
    QFETCH(int, result);
    const int unit = SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    SimBus::resetCounters();
    SimBus::TransportFaults faults;
    // A write fault is chosen by its number and a read fault by the command, so the read made
    // before the request still succeeds and the failure hits the reply.
    if (failWrite)
        faults.failWriteNumber = 1;
    else
        faults.failReadCommand = uint8_t(command);
    SimBus::setTransportFaults(unit, faults);

    QCOMPARE(runExchange(hid, exchange), result);
    // Unlike a missing or damaged reply, a transport failure closes the handle and clears the
    // image. A caller has to load and open again before the next attempt.
    QVERIFY(!hid.hidHandle);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QVERIFY(imageStorageEmpty(hid));
    // This matters most for the data exchange, which would otherwise go on with the other packets
    // of the block.
    if (failWrite) // nothing after the failed write
        QCOMPARE(SimBus::counters(unit).writes, 1);
}

void TestExchanges::decodesProductInformation_data()
{
    QTest::addColumn<QByteArray>("bytes8to15");
    QTest::addColumn<bool>("wrongCommand");
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");
    // The date is little-endian BCD, so 12 07 22 20 gives 0x20220712. The time 54 13 reads as
    // 0x1354 and is kept in the upper half, as 0x13540000.
    QTest::newRow("time in 12..13") << QByteArray::fromHex("1207222054130000") << false << 0x20220712u << 0x13540000u;
    QTest::newRow("time in 14..15") << QByteArray::fromHex("1207222000005413") << false << 0x20220712u << 0x13540000u;
    // Bytes 01 00 mean 00:01 and 09 13 mean 13:09. The first pair is used because it is not zero;
    // the second counts only when the first is zero, as in the row above.
    QTest::newRow("12..13 win over 14..15") << QByteArray::fromHex("1207222001000913") << false << 0x20220712u << 0x00010000u;
    QTest::newRow("year byte 0x85 is 2085") << QByteArray::fromHex("0101852000000000") << false << 0x20850101u << 0u;
    // Month 0A lies between 01 and 12 when compared as a plain number, so it is accepted although
    // it is not a decimal digit.
    QTest::newRow("month 0A passes") << QByteArray::fromHex("010A222030100000") << false << 0x20220A01u << 0x10300000u;
    // From here on one bad field clears date and time together, so a caller never gets half of a
    // stamp.
    QTest::newRow("day 00 clears both") << QByteArray::fromHex("0007222054130000") << false << 0u << 0u;
    QTest::newRow("month 13 clears both") << QByteArray::fromHex("1213222054130000") << false << 0u << 0u;
    QTest::newRow("hour 24 clears both") << QByteArray::fromHex("1207222000240000") << false << 0u << 0u;
    QTest::newRow("minute 60 clears both") << QByteArray::fromHex("1207222060130000") << false << 0u << 0u;
    QTest::newRow("reply byte 0 not 05: undecoded") << QByteArray::fromHex("1207222054130000") << true << 0u << 0u;
}

void TestExchanges::decodesProductInformation()
{
    QFETCH(QByteArray, bytes8to15);
    QFETCH(bool, wrongCommand);
    QFETCH(uint, date);
    QFETCH(uint, time);
    SimBus::UnitConfig config;
    // The row's bytes must fit productInfoBytes, since std::copy does not check the size of its
    // target.
    std::copy(bytes8to15.begin(), bytes8to15.end(), config.unit.productInfoBytes.begin());
    const int unit = SimBus::attach(config);
    if (wrongCommand) {
        EmulatedUnit::Faults faults;
        faults.wrongCommandByte = CMD_PRODUCT_INFO; // byte 0 = 0x06, CRC right
        SimBus::setUnitFaults(unit, faults);
    }
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    // A marker value, so that a date of zero proves the exchange cleared the field and did not
    // merely leave it untouched.
    hid.fwDate = 0xDEADBEEF;
    // The result is 0 for an implausible stamp and for a wrong command byte too. Callers see these
    // only as a zero date and time.
    QCOMPARE(hid.hidReadProductInfo(), 0);
    QCOMPARE(hid.fwDate, date);
    QCOMPARE(hid.fwTime, time);
    QCOMPARE(hid.hidPacket[0], uchar(wrongCommand ? 0x06 : 0x05)); // hidPacket holds the reply
    if (date == 0x20220712u && time == 0x13540000u) {
        // Date and time join to 0x2022071213540000. Dropping the lowest 16 bits leaves
        // 0x202207121354, whose hex digits are the same text as the image's stamp.
        const quint64 combined = (quint64(hid.fwDate) << 32) | hid.fwTime;
        QCOMPARE(QString::number(combined >> 16, 16), QStringLiteral("202207121354"));
    }
}

void TestExchanges::readsApplicationWord()
{
    SimBus::UnitConfig config;
    // The two bytes differ, so reading them in the wrong order would give 0x5AA5 and fail.
    config.unit.appInfoWord = 0xA55A;
    SimBus::attach(config);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    QCOMPARE(hid.hidOpenPath("sim:unit-1"), 0);
    QCOMPARE(hid.hidReadAppInfo(), 0);
    QCOMPARE(hid.appInfoWord, uint16_t(0xA55A));
}

void TestExchanges::endCheckJudgesUnitAnswer_data()
{
    QTest::addColumn<bool>("shortRangeEnd");
    QTest::addColumn<EmulatedUnit::Faults>("unitFaults"); // a range left unset is the request's, echoed
    QTest::addColumn<int>("result");
    // The test sends no application, so the unit's own verdict could not be valid. The answer is
    // therefore forced to 1 first, and set() runs afterwards so that a row can still override it.
    const auto answer = [](auto set) { EmulatedUnit::Faults faults; faults.endAppValid = 1; set(faults); return faults; };
    const auto asAsked = [](EmulatedUnit::Faults &) {};
    QTest::newRow("valid, equal ranges") << false << answer(asAsked) << 0;
    // A unit may return the range end in the lower half: 0x1354 is accepted for 0x13540000. The
    // 0x1355 row shows that the shifted form is still compared.
    QTest::newRow("valid, range end 0x1354 for 0x13540000") << true << answer(asAsked) << 0;
    QTest::newRow("app_valid 0") << false << answer([](EmulatedUnit::Faults &f) { f.endAppValid = 0; }) << -5;
    QTest::newRow("range start differs")
        << false << answer([](EmulatedUnit::Faults &f) { f.endRangeStart = 0x20220713; }) << -5;
    QTest::newRow("range end differs")
        << false << answer([](EmulatedUnit::Faults &f) { f.endRangeEnd = 0x13550000; }) << -5;
    QTest::newRow("range end shifted differs")
        << false << answer([](EmulatedUnit::Faults &f) { f.endRangeEnd = 0x1355; }) << -5;
}

void TestExchanges::endCheckJudgesUnitAnswer()
{
    QFETCH(bool, shortRangeEnd);
    QFETCH(EmulatedUnit::Faults, unitFaults);
    QFETCH(int, result);
    SimBus::UnitConfig config;
    config.unit.shortRangeEnd = shortRangeEnd;
    const int unit = SimBus::attach(config);
    SimBus::setUnitFaults(unit, unitFaults);
    UsbHid hid;
    QCOMPARE(hid.hidInit(), 0);
    loadAndOpen(hid, longImage(1024));
    // No start or data exchange comes first; the end check needs only a loaded image, whose ranges
    // it compares, and an open handle.
    QCOMPARE(hid.hidLoadEnd(), result);
    // A refused application (-5) is an answer from the unit and not a transport failure, so the
    // handle stays open.
    QVERIFY(hid.hidHandle);
}

void TestExchanges::plausibleDateTimes_data()
{
    QTest::addColumn<uint>("date");
    QTest::addColumn<uint>("time");
    QTest::addColumn<int>("result");
    QTest::newRow("2022-07-12 13:54") << 0x20220712u << 0x13540000u << 0;
    // Only the upper half of the time holds hour and minute, here 23 and 59; the FFFF below it is
    // not checked.
    QTest::newRow("lower time nibbles ignored") << 0x20220712u << 0x2359FFFFu << 0;
    QTest::newRow("month 0A passes") << 0x20220A01u << 0u << 0;
    QTest::newRow("day 31, month 12") << 0x19991231u << 0u << 0;
    QTest::newRow("all zero") << 0u << 0u << -1;
    QTest::newRow("year starting 0") << 0x09990712u << 0u << -1;
    // Year digits must be decimal, so the A is refused here, while the month 0A above passes
    // because months are only checked against a range.
    QTest::newRow("year digit A") << 0x2A220712u << 0u << -1;
    QTest::newRow("month 00") << 0x20220012u << 0u << -1;
    QTest::newRow("month 13") << 0x20221312u << 0u << -1;
    QTest::newRow("day 00") << 0x20220700u << 0u << -1;
    QTest::newRow("day 32") << 0x20220732u << 0u << -1;
    // The hour is the top byte and the minute the one below it, so 0x24 and 0x60 are each the
    // first value past their range.
    QTest::newRow("hour 24") << 0x20220712u << 0x24000000u << -1;
    QTest::newRow("minute 60") << 0x20220712u << 0x00600000u << -1;
}

void TestExchanges::plausibleDateTimes()
{
    QFETCH(uint, date);
    QFETCH(uint, time);
    QFETCH(int, result);
    // The time comes first in this call, though the columns list the date first. Both have the
    // same type, so swapping them would compile without a complaint.
    QCOMPARE(UsbHid::bcdDateTimeCheck(time, date), result);
}

// Runs the tests with a QCoreApplication but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestExchanges)
#include "tst_exchanges.moc"
