// Finding and identifying the maker's units: hidScan and hidCheckPresent
// against emulated units with chosen strings, paths and answers.
#include "usbhidfixture.h"

#include "engine/hidpacket.h"

#include <cstring>
#include <optional>
#include <string>

using namespace TestSupport;

// What the unit does with the product information request.
enum class Fault { None, NoReply, BadCrc, ReadFails };
// Lets a Fault travel in a QVariant, which addColumn<Fault> and QFETCH need. The macro has to
// stand at global scope, after the enum is complete.
Q_DECLARE_METATYPE(Fault)

namespace {

// For each string, std::nullopt stands for a unit that reports none, which is not the same as one
// reporting an empty string. With the default empty path the bus names the unit itself: the first
// one attached after a reset answers to "sim:unit-1", and several tests rely on that.
SimBus::UnitConfig unitConfig(const std::optional<std::wstring> &manufacturer,
                              const std::optional<std::wstring> &product,
                              const std::optional<std::wstring> &serial, const std::string &path = std::string())
{
    SimBus::UnitConfig config;
    config.manufacturer = manufacturer;
    config.product = product;
    config.serial = serial;
    config.path = path;
    return config;
}

// Looks at the whole array instead of stopping at the first NUL, so a path cleared by zeroing only
// its first byte does not pass: "sim:unit-1" would leave "im:unit-1" behind and give false.
bool devicePathEmpty(const UsbHid &hid)
{
    for (char c : hid.devicePath)
        if (c != 0)
            return false;
    return true;
}

} // namespace

class TestIdentification : public QObject
{
    Q_OBJECT
private slots:
    void init();

    void makerFilter_data();
    void makerFilter();
    void twoUnitsEachQueriedByOwnPath();
    void foreignDeviceWithSameIdsNeverQueried();
    void scanRecordsUnitStrings_data();
    void scanRecordsUnitStrings();
    void noUnitClearsPathKeepsProductName();
    void unitThatCannotBeOpenedIsNotCounted();
    void productInfoOutcomeDecidesRecord_data();
    void productInfoOutcomeDecidesRecord();
    void scanClosesEveryUnit();
    void pathThatDoesNotFitIsSkipped();

    void presenceFollowsPath();
    void presenceWithEmptyPathClearsRecord();
    void presenceNeverMatchesOverlongPath();
};

// Qt runs this before each test function and again before each data row. Unit numbers, default
// paths and bus counters therefore start afresh, which is what makes literals such as unplug(1),
// "sim:unit-1" and an open count of 2 valid.
void TestIdentification::init()
{
    SimBus::reset();
}

// The rows pin the comparison down as one of whole strings without regard to case: "torvane"
// passes, while a longer name, a shorter one and one with a leading blank are all refused.
void TestIdentification::makerFilter_data()
{
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<int>("count");
    QTest::newRow("TORVANE") << QStringLiteral("TORVANE") << 1;
    QTest::newRow("torvane") << QStringLiteral("torvane") << 1;
    QTest::newRow("TorVane") << QStringLiteral("TorVane") << 1;
    QTest::newRow("TORVANE-X") << QStringLiteral("TORVANE-X") << 0;
    QTest::newRow("TORVAN") << QStringLiteral("TORVAN") << 0;
    QTest::newRow(" TORVANE") << QStringLiteral(" TORVANE") << 0;
    QTest::newRow("empty") << QString() << 0;
    // A QString column cannot carry the difference between empty and not reported, because even a
    // null QString converts to an empty wstring. This marker text is turned into std::nullopt by
    // the test.
    QTest::newRow("not reported (null)") << QStringLiteral("<null>") << 0;
}

void TestIdentification::makerFilter()
{
    QFETCH(QString, manufacturer);
    QFETCH(int, count);
    const std::optional<std::wstring> reported = manufacturer == QLatin1String("<null>")
        ? std::nullopt : std::optional<std::wstring>(manufacturer.toStdWString());
    const int unit = SimBus::attach(unitConfig(reported, std::wstring(L"RX330A--2018"), std::wstring(L"00000001")));
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), count);
    // The path is written out instead of taken from hid.devicePath, because in the refused rows
    // the scan has found nothing to remember. The unit is there under this path, so a result of 0
    // can come only from the maker filter.
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, "sim:unit-1"), count);
    // An accepted unit is asked once, by the scan, and the presence check adds no second request.
    // A refused unit is not asked at all.
    QCOMPARE(SimBus::unitSnapshot(unit).record().productInfoRequests, count);
}

// A scan writes one record over and over, so the last unit found wins. The two units differ in
// path, product, serial and date so that a record mixed from both would show.
void TestIdentification::twoUnitsEachQueriedByOwnPath()
{
    SimBus::UnitConfig first = unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"),
                                          std::wstring(L"00000001"), "sim:first");
    SimBus::UnitConfig second = unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330B--2018"),
                                           std::wstring(L"00000002"), "sim:second");
    // The first four bytes, lowest first, make fwDate 0x20230201. The next two, 0x30 and 0x09,
    // make 0x0930, which is expected in the upper half of fwTime: 0x09300000.
    second.unit.productInfoBytes = {0x01, 0x02, 0x23, 0x20, 0x30, 0x09, 0, 0};
    const int firstUnit = SimBus::attach(first);
    const int secondUnit = SimBus::attach(second);
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 2);
    // The record is the second unit's, all of it from that unit.
    QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:second"));
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330B--2018"));
    QCOMPARE(hid.serialText, QStringLiteral("00000002"));
    QCOMPARE(hid.serialValue, 2);
    QCOMPARE(hid.fwDate, 0x20230201u);
    QCOMPARE(hid.fwTime, 0x09300000u);
    // If both queries had reached the same unit, the counts would be 2 and 0 while the scan could
    // still return 2.
    QCOMPARE(SimBus::unitSnapshot(firstUnit).record().productInfoRequests, 1);
    QCOMPARE(SimBus::unitSnapshot(secondUnit).record().productInfoRequests, 1);
}

void TestIdentification::foreignDeviceWithSameIdsNeverQueried()
{
    // The foreign device comes first: hid_open by ids alone would reach it.
    const int foreign = SimBus::attach(unitConfig(std::wstring(L"OTHERCO"), std::wstring(L"Gamepad"),
                                                  std::wstring(L"0107ABCD"), "sim:foreign"));
    const int unit = SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"),
                                               std::wstring(L"00000001"), "sim:unit"));
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:unit"));
    QCOMPARE(hid.fwDate, 0x20220712u);
    // Checks for requests of every kind, not just product information: a foreign device must not
    // be written to at all.
    QVERIFY(SimBus::unitSnapshot(foreign).record().requests.empty());
    QCOMPARE(SimBus::unitSnapshot(unit).record().productInfoRequests, 1);
}

void TestIdentification::scanRecordsUnitStrings_data()
{
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("productNull");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("serialNull");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<int>("serialValue");
    QTest::addColumn<int>("appInfoRequests");
    // This row and the next differ in where 0107 stands: in the upper 16 bits of 0x0107ABCD it
    // leads to the second request, in the lower 16 bits of 0x00010107 it does not.
    QTest::newRow("serial 0107ABCD asks for application information")
        << "RX330A--2018" << false << "0107ABCD" << false << "RX330A--2018" << 0x0107ABCD << 1;
    QTest::newRow("serial 00010107 does not")
        << "RX330A--2018" << false << "00010107" << false << "RX330A--2018" << 0x00010107 << 0;
    // A serial that does not parse as a whole gives the value 0, without picking out the digits
    // 0107 at its end. The text is still kept as reported.
    QTest::newRow("serial not hexadecimal")
        << "RX330A--2018" << false << "SN-0107" << false << "RX330A--2018" << 0 << 0;
    // Nine hexadecimal digits need 36 bits. The value becomes 0, not a number cut down to 32 bits.
    QTest::newRow("serial too big for 32 bits")
        << "RX330A--2018" << false << "FFFFFFFFF" << false << "RX330A--2018" << 0 << 0;
    // Only the letter z is raised; r and x stay lower case. The serial "1" also shows that no
    // padding to eight digits is needed.
    QTest::newRow("lower z becomes Z, upper case kept")
        << "rx330z-Zz" << false << "1" << false << "rx330Z-ZZ" << 1 << 0;
    QTest::newRow("null product and serial are empty")
        << QString() << true << QString() << true << QString() << 0 << 0;
}

void TestIdentification::scanRecordsUnitStrings()
{
    QFETCH(QString, product);
    QFETCH(bool, productNull);
    QFETCH(QString, serial);
    QFETCH(bool, serialNull);
    QFETCH(QString, productName);
    QFETCH(int, serialValue);
    QFETCH(int, appInfoRequests);
    SimBus::UnitConfig config = unitConfig(
        std::wstring(L"TORVANE"), productNull ? std::nullopt : std::optional<std::wstring>(product.toStdWString()),
        serialNull ? std::nullopt : std::optional<std::wstring>(serial.toStdWString()));
    // A value that is neither zero nor a likely leftover, so the last check can tell a stored
    // answer from a word that was left at 0 because nothing was asked.
    config.unit.appInfoWord = 0x4242;
    const int unit = SimBus::attach(config);
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(hid.deviceProductName, productName);
    QCOMPARE(hid.serialText, serial);
    QCOMPARE(hid.serialValue, serialValue);
    QCOMPARE(SimBus::unitSnapshot(unit).record().appInfoRequests, appInfoRequests);
    QCOMPARE(hid.appInfoWord, uint16_t(appInfoRequests ? 0x4242 : 0));
}

void TestIdentification::noUnitClearsPathKeepsProductName()
{
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330A--2018"));
    SimBus::unplug(1);
    // The second scan uses the same object, so it shows what survives from the first. Only the
    // path tells that the unit is gone; the product name and firmware date still describe the unit
    // last seen.
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 0);
    QVERIFY(devicePathEmpty(hid));
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330A--2018"));
    QCOMPARE(hid.fwDate, 0x20220712u);
}

void TestIdentification::unitThatCannotBeOpenedIsNotCounted()
{
    SimBus::attach();
    // The unit is still listed but refuses to open. Unlike a unit that opens and then answers
    // badly, it is not counted and leaves no product name in the record.
    SimBus::setOpenFails(true);
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 0);
    QVERIFY(devicePathEmpty(hid));
    QVERIFY(hid.deviceProductName.isEmpty());
}

// serialKept matters only for the three faults. After a good reply the test expects the unit's own
// serial, whatever that column holds.
void TestIdentification::productInfoOutcomeDecidesRecord_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<bool>("pathRemembered");
    QTest::addColumn<bool>("serialKept");
    QTest::newRow("reply") << Fault::None << true << true;
    QTest::newRow("no reply: remembered, serial unchanged") << Fault::NoReply << true << true;
    QTest::newRow("wrong CRC: serial emptied, path unchanged") << Fault::BadCrc << false << false;
    QTest::newRow("read fails: serial emptied, path unchanged") << Fault::ReadFails << false << false;
}

void TestIdentification::productInfoOutcomeDecidesRecord()
{
    QFETCH(Fault, fault);
    QFETCH(bool, pathRemembered);
    QFETCH(bool, serialKept);
    const int unit = SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"),
                                               std::wstring(L"00000001"), "sim:queried"));
    UsbHid hid;
    std::strcpy(hid.devicePath, "sim:earlier");
    hid.serialText = QStringLiteral("earlier");
    EmulatedUnit::Faults faults;
    SimBus::TransportFaults transportFaults;
    switch (fault) {
    case Fault::None: break;
    case Fault::NoReply: faults.silentCommand = CMD_PRODUCT_INFO; break;
    case Fault::BadCrc: faults.badCrcCommand = CMD_PRODUCT_INFO; break;
    case Fault::ReadFails: transportFaults.failReadCommand = CMD_PRODUCT_INFO; break;
    }
    SimBus::setUnitFaults(unit, faults);
    SimBus::setTransportFaults(unit, transportFaults);

    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1); // counted whatever it answered
    QCOMPARE(QByteArray(hid.devicePath), QByteArray(pathRemembered ? "sim:queried" : "sim:earlier"));
    if (fault == Fault::None)
        QCOMPARE(hid.serialText, QStringLiteral("00000001"));
    else
        QCOMPARE(hid.serialText, serialKept ? QStringLiteral("earlier") : QString());
    QCOMPARE(hid.fwDate, fault == Fault::None ? 0x20220712u : 0u);
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330A--2018"));
    // A unit owed its product information stays open for the later looks.
    QCOMPARE(hid.hidHandle != nullptr, fault == Fault::NoReply);
    QCOMPARE(hid.productInfoOwed(), fault == Fault::NoReply);
}

void TestIdentification::scanClosesEveryUnit()
{
    SimBus::attach();
    SimBus::attach();
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 2);
    // One open for each unit and one close for each open: a unit left open would show in
    // openHandles even if hidHandle had been reset.
    QCOMPARE(SimBus::busCounters().opens, 2);
    QCOMPARE(SimBus::busCounters().closes, 2);
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QVERIFY(!hid.hidHandle);
}

void TestIdentification::pathThatDoesNotFitIsSkipped()
{
    // devicePath needs one byte for its terminating NUL, so the limit is one below the array size.
    const std::string longest(UsbHid::kDevicePathSize - 1, 'p'); // 1023 characters fit
    const std::string tooLong(UsbHid::kDevicePathSize, 'q');     // 1024 do not
    const int fitting = SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"),
                                                  std::wstring(L"00000001"), longest));
    const int overlong = SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330B--2018"),
                                                   std::wstring(L"00000002"), tooLong));
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QCOMPARE(std::string(hid.devicePath), longest);
    // The overlong unit is attached second and would otherwise overwrite the name. Keeping the
    // first one's shows that it is skipped before anything of it is recorded.
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330A--2018"));
    QCOMPARE(SimBus::unitSnapshot(fitting).record().productInfoRequests, 1);
    QVERIFY(SimBus::unitSnapshot(overlong).record().requests.empty());

    // With only the overlong unit left, the scan must report nothing and clear the path, instead
    // of storing a shortened one that would match no unit.
    SimBus::unplug(fitting);
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 0);
    QVERIFY(devicePathEmpty(hid));
}

void TestIdentification::presenceFollowsPath()
{
    // This serial makes the scan ask for application information. Without it appInfoWord would be
    // 0 from the start and its clearing below could not be seen.
    const int unit = SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"),
                                               std::wstring(L"0107ABCD")));
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    QVERIFY(hid.appInfoWord != 0);
    // Passing the record's own array covers the case where the path to look for lies in the very
    // memory that the call may clear.
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, hid.devicePath), 1);
    QCOMPARE(QByteArray(hid.devicePath), QByteArray("sim:unit-1"));
    QCOMPARE(hid.serialValue, 0x0107ABCD);
    QCOMPARE(SimBus::busCounters().openHandles, 0); // nothing opened by the check

    SimBus::unplug(unit);
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, hid.devicePath), 0);
    QVERIFY(devicePathEmpty(hid));
    QCOMPARE(hid.serialValue, 0);
    QCOMPARE(hid.appInfoWord, uint16_t(0));
    QCOMPARE(hid.deviceProductName, QStringLiteral("RX330A--2018"));

    SimBus::replug(unit);
    // The path is a literal because the failed check above has emptied devicePath. The unit comes
    // back under the same path after a replug.
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, "sim:unit-1"), 1);
}

void TestIdentification::presenceWithEmptyPathClearsRecord()
{
    SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"), std::wstring(L"0107ABCD")));
    UsbHid hid;
    QCOMPARE(hid.hidScan(kMakerId, kMakerId), 1);
    // A unit is attached, yet an empty path matches none. It counts as absent, and the record is
    // cleared just as after an unplug.
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, ""), 0);
    QCOMPARE(hid.serialValue, 0);
    QCOMPARE(hid.appInfoWord, uint16_t(0));
    QVERIFY(devicePathEmpty(hid));
}

void TestIdentification::presenceNeverMatchesOverlongPath()
{
    const std::string tooLong(UsbHid::kDevicePathSize + 10, 'q');
    SimBus::attach(unitConfig(std::wstring(L"TORVANE"), std::wstring(L"RX330A--2018"), std::wstring(L"1"), tooLong));
    UsbHid hid;
    // The path asked for equals the attached unit's exactly, all 1034 characters, and still must
    // not match: a scan could never have remembered it.
    QCOMPARE(hid.hidCheckPresent(kMakerId, kMakerId, tooLong.c_str()), 0);
}

QTEST_GUILESS_MAIN(TestIdentification)
#include "tst_identification.moc"
