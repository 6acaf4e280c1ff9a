#include "firmware/firmwareentry.h"
#include "firmware/firmwareimage.h"
#include "builtinimagefiles.h"
#include "testfiles.h"
#include "testimages.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

using namespace ImageHeader;
using namespace TestSupport;

namespace {

const QString kTwoSpaces = QStringLiteral("  ");

// A CRC-valid image whose tag is not the one this updater supports.
QByteArray oldTagImage(int payloadSize)
{
    return retagImage(makeImage(shortFields("RX330A-2018"), payloadSize), "0.3");
}

QByteArray entryBytes(const FirmwareEntry &entry)
{
    return QByteArray(reinterpret_cast<const char *>(entry.bytes), entry.size);
}

// Entries with their buffers released when the test ends, whatever it checked.
struct Catalogue {
    FirmwareEntry entries[kFirmwareCapacity];
    int count = 0;
    ~Catalogue() { releaseFirmwareEntries(entries, kFirmwareCapacity); }
};

} // namespace

class TestFirmwareEntry : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readsImageAndParsesItsHeader_data();
    void readsImageAndParsesItsHeader();
    void rejectsImageWithBadCrc();
    void acceptsCrcValidImageWithOtherTagWithoutNames();
    void rejectsFilesOutsideTheAcceptedSizes_data();
    void rejectsFilesOutsideTheAcceptedSizes();
    void replacesTheBufferOfARefilledEntry();
    void catalogueOrdersBySizeThenNameAndSkipsFailures();
    void findsFirstEntryWithExactlyTheName_data();
    void findsFirstEntryWithExactlyTheName();
    void catalogueStopsAtCapacity();
    void catalogueOfMissingFolderIsEmpty();
    void builtInCatalogueHoldsTheFourImagesInOrder();
    void releaseEmptiesTheEntries();

private:
    QTemporaryDir folder;
    Catalogue mixed; // the catalogue of the mixed folder built in initTestCase
};

void TestFirmwareEntry::initTestCase()
{
    QVERIFY(folder.isValid());
    const QString dir = folder.path();
    QVERIFY(writeFile(dir + "/big.DFU", makeImage(longFields("RX330A--2018", "V200"), 3000)));
    QVERIFY(writeFile(dir + "/Zeta.dfu", makeImage(longFields("RX330B--2018", "Z1"), 2000)));
    QVERIFY(writeFile(dir + "/alpha.dfu", makeImage(longFields("RX330B--2018", "A1"), 2000)));
    QByteArray broken = makeImage(longFields("RX330C--2018", "X"), 2500);
    broken[kPayloadOffset + 10] = char(broken[kPayloadOffset + 10] ^ 0x40);
    QVERIFY(writeFile(dir + "/broken.dfu", broken));
    QVERIFY(writeFile(dir + "/small.dfu", makeImage(longFields("RX330A--2018", "S1"), 100)));
    QVERIFY(writeFile(dir + "/tiny.dfu", makeImage(shortFields("RX330A-2018", "0109"), 50)));
    QVERIFY(writeFile(dir + "/old.dfu", oldTagImage(10)));
    QVERIFY(writeFile(dir + "/other.bin", makeImage(longFields("RX330D--2018", "O"), 5000)));
    QVERIFY(writeFile(dir + "/other.dfu.txt", makeImage(longFields("RX330D--2018", "O"), 5000)));
    QVERIFY(QDir(dir).mkdir("folder.dfu"));
    mixed.count = loadFirmwareCatalog(dir, mixed.entries, kFirmwareCapacity);
}

void TestFirmwareEntry::readsImageAndParsesItsHeader_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("displayText");
    QTest::newRow("long form shows its label")
        << makeImage(longFields("RX330A--2018", "V109"), 1024) << "RX330A--2018" << "RX330A--2018" + kTwoSpaces + "V109";
    QTest::newRow("short form shows its version text after two spaces")
        << makeImage(shortFields("RX330A-2018", "0109"), 1025) << "RX330A-2018" << "RX330A-2018" + kTwoSpaces + "0109";
    QTest::newRow("size not a multiple of four") << makeImage(longFields("RX330B--2018", "V1"), 3) << "RX330B--2018"
                                                 << "RX330B--2018" + kTwoSpaces + "V1";
}

void TestFirmwareEntry::readsImageAndParsesItsHeader()
{
    QFETCH(QByteArray, image);
    const QString path = folder.filePath("read.img");
    QVERIFY(writeFile(path, image));
    FirmwareEntry entry;
    QCOMPARE(readFirmwareEntry(path, entry), 1);
    QCOMPARE(entry.size, int32_t(image.size()));
    QCOMPARE(entryBytes(entry), image);
    QTEST(entry.productName, "productName");
    QTEST(entry.displayText, "displayText");
    releaseFirmwareEntries(&entry, 1);
}

void TestFirmwareEntry::rejectsImageWithBadCrc()
{
    QByteArray image = makeImage(longFields("RX330A--2018", "V109"), 0x20000);
    image[kPayloadOffset + 0x1000] = char(image[kPayloadOffset + 0x1000] + 1);
    const QString path = folder.filePath("badcrc.img");
    QVERIFY(writeFile(path, image));
    FirmwareEntry entry;
    QCOMPARE(readFirmwareEntry(path, entry), -1);
    QVERIFY(!entry.bytes);
    QCOMPARE(entry.size, 0);
    QVERIFY(entry.productName.isNull());
    QVERIFY(entry.displayText.isNull());
}

void TestFirmwareEntry::acceptsCrcValidImageWithOtherTagWithoutNames()
{
    const QByteArray image = oldTagImage(64);
    const QString path = folder.filePath("oldtag.img");
    QVERIFY(writeFile(path, image));
    FirmwareEntry entry;
    QCOMPARE(readFirmwareEntry(path, entry), 1);
    QCOMPARE(entryBytes(entry), image);
    QVERIFY(entry.productName.isNull());
    QVERIFY(entry.displayText.isNull());
    releaseFirmwareEntries(&entry, 1);
}

void TestFirmwareEntry::rejectsFilesOutsideTheAcceptedSizes_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("exists");
    QByteArray headerOnly = makeImage(longFields("RX330A--2018", "V109"), 1).left(kHeaderSize);
    resealCrc(headerOnly);
    QByteArray oversized = makeImage(longFields("RX330A--2018", "V109"), 0x200000);
    oversized.append('\0');
    resealCrc(oversized);
    QTest::newRow("missing file") << QByteArray() << false;
    QTest::newRow("empty file") << QByteArray() << true;
    QTest::newRow("shorter than a word") << QByteArray("\xFF\xFF", 2) << true;
    QTest::newRow("header without payload, CRC valid") << headerOnly << true;
    QTest::newRow("payload over 2 MiB, CRC valid") << oversized << true;
}

void TestFirmwareEntry::rejectsFilesOutsideTheAcceptedSizes()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, exists);
    const QString path = folder.filePath("size.img");
    QFile::remove(path);
    if (exists)
        QVERIFY(writeFile(path, content));
    FirmwareEntry entry;
    entry.displayText = QStringLiteral("untouched");
    QCOMPARE(readFirmwareEntry(path, entry), -1);
    QVERIFY(!entry.bytes);
    QCOMPARE(entry.size, 0);
    QCOMPARE(entry.displayText, QStringLiteral("untouched"));
}

void TestFirmwareEntry::replacesTheBufferOfARefilledEntry()
{
    const QString first = folder.filePath("first.img");
    const QString second = folder.filePath("second.img");
    QVERIFY(writeFile(first, makeImage(longFields("RX330A--2018", "V109"), 200)));
    QVERIFY(writeFile(second, oldTagImage(100)));
    FirmwareEntry entry;
    QCOMPARE(readFirmwareEntry(first, entry), 1);
    QCOMPARE(entry.productName, QStringLiteral("RX330A--2018"));
    // The second image has no names: the first one's must not linger.
    QCOMPARE(readFirmwareEntry(second, entry), 1);
    QCOMPARE(entry.size, int32_t(kHeaderSize + 100));
    QVERIFY(entry.productName.isNull());
    QVERIFY(entry.displayText.isNull());
    releaseFirmwareEntries(&entry, 1);
}

void TestFirmwareEntry::catalogueOrdersBySizeThenNameAndSkipsFailures()
{
    // big.DFU (3000) first; broken.dfu (2500) fails and Zeta.dfu takes index 1;
    // at 2000 bytes "Zeta" sorts before "alpha" ('Z' < 'a'); other extensions
    // and the folder named folder.dfu are not listed.
    QCOMPARE(mixed.count, 6);
    const QStringList expected = {
        "RX330A--2018" + kTwoSpaces + "V200", "RX330B--2018" + kTwoSpaces + "Z1",
        "RX330B--2018" + kTwoSpaces + "A1",   "RX330A--2018" + kTwoSpaces + "S1",
        "RX330A-2018" + kTwoSpaces + "0109",  QString(),
    };
    const QList<int> sizes = {3076, 2076, 2076, 176, 126, 86};
    for (int i = 0; i < mixed.count; ++i) {
        QCOMPARE(mixed.entries[i].displayText, expected.at(i));
        QCOMPARE(mixed.entries[i].size, int32_t(sizes.at(i)));
        QVERIFY(mixed.entries[i].bytes);
    }
    QVERIFY(!mixed.entries[6].bytes);
    QCOMPARE(mixed.entries[6].size, 0);
}

void TestFirmwareEntry::findsFirstEntryWithExactlyTheName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index"); // -1: no entry
    QTest::newRow("larger of two with the same name") << "RX330A--2018" << 0;
    QTest::newRow("equal sizes: first file name") << "RX330B--2018" << 1;
    QTest::newRow("short-form entry") << "RX330A-2018" << 4;
    QTest::newRow("lower case") << "rx330a--2018" << -1;
    QTest::newRow("trailing space") << "RX330A--2018 " << -1;
    QTest::newRow("inner space") << "RX330A- 2018" << -1;
    QTest::newRow("name of the skipped image") << "RX330C--2018" << -1;
    QTest::newRow("name of another extension") << "RX330D--2018" << -1;
    QTest::newRow("empty name finds the untagged entry") << "" << 5;
    QTest::newRow("null name finds the untagged entry") << QString() << 5;
}

void TestFirmwareEntry::findsFirstEntryWithExactlyTheName()
{
    QFETCH(QString, name);
    QFETCH(int, index);
    const FirmwareEntry *found = findFirmwareEntry(mixed.entries, mixed.count, name);
    QCOMPARE(found, index < 0 ? nullptr : &mixed.entries[index]);
}

void TestFirmwareEntry::catalogueStopsAtCapacity()
{
    FirmwareEntry entries[3];
    entries[2].displayText = QStringLiteral("beyond capacity");
    QCOMPARE(loadFirmwareCatalog(folder.path(), entries, 2), 2);
    QCOMPARE(entries[0].size, int32_t(3076));
    QCOMPARE(entries[1].displayText, "RX330B--2018" + kTwoSpaces + "Z1");
    QVERIFY(!entries[2].bytes);
    QCOMPARE(entries[2].displayText, QStringLiteral("beyond capacity"));
    releaseFirmwareEntries(entries, 2);
}

void TestFirmwareEntry::catalogueOfMissingFolderIsEmpty()
{
    FirmwareEntry entries[2];
    QCOMPARE(loadFirmwareCatalog(folder.filePath("no-such-folder"), entries, 2), 0);
    QVERIFY(!entries[0].bytes);
}

void TestFirmwareEntry::builtInCatalogueHoldsTheFourImagesInOrder()
{
    Catalogue builtIn;
    builtIn.count = loadFirmwareCatalog(builtInImageFolder(), builtIn.entries, kFirmwareCapacity);
    QCOMPARE(builtIn.count, 4);
    const QStringList names = {"RX330A--2018", "RX330B--2018", "RX330A-2018", "RX330B-2018"};
    const QStringList labels = {"V109", "V109", "0109", "0109"};
    const QList<int> sizes = {131148, 131148, 110668, 110668};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(builtIn.entries[i].productName, names.at(i));
        QCOMPARE(builtIn.entries[i].displayText, names.at(i) + kTwoSpaces + labels.at(i));
        QCOMPARE(builtIn.entries[i].size, int32_t(sizes.at(i)));
    }
    QCOMPARE(findFirmwareEntry(builtIn.entries, builtIn.count, "RX330B--2018"), &builtIn.entries[1]);
    QCOMPARE(findFirmwareEntry(builtIn.entries, builtIn.count, "RX330A-2018"), &builtIn.entries[2]);
}

void TestFirmwareEntry::releaseEmptiesTheEntries()
{
    Catalogue catalogue;
    catalogue.count = loadFirmwareCatalog(folder.path(), catalogue.entries, kFirmwareCapacity);
    QVERIFY(catalogue.count > 0);
    releaseFirmwareEntries(catalogue.entries, catalogue.count);
    for (int i = 0; i < catalogue.count; ++i) {
        QVERIFY(!catalogue.entries[i].bytes);
        QCOMPARE(catalogue.entries[i].size, 0);
    }
}

QTEST_GUILESS_MAIN(TestFirmwareEntry)
#include "tst_firmwareentry.moc"
