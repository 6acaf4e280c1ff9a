// loadImageRecord: the image record and transfer geometry the link fills from
// an image, and the images it refuses without touching the record.
#include "usbhidfixture.h"

#include <cstring>

using namespace TestSupport;

class TestImageRecord : public QObject
{
    Q_OBJECT
private slots:
    void fillsRecordFromEitherForm_data();
    void fillsRecordFromEitherForm();
    void geometryFollowsPayloadLength_data();
    void geometryFollowsPayloadLength();
    void refusesImageAndKeepsRecord_data();
    void refusesImageAndKeepsRecord();
};

// The block counts are the payload divided by 1024: 0x20000 gives 128 and 0x1B000 gives 108. In
// the long form 0x1354 is both the version and the upper half of rangeEnd, and the version text
// joins the digits of rangeStart and version. The short form has no range, so both ends are 0, and
// its text is the version alone in four digits.
void TestImageRecord::fillsRecordFromEitherForm_data()
{
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<uint>("version");
    QTest::addColumn<uint>("rangeStart");
    QTest::addColumn<uint>("rangeEnd");
    QTest::addColumn<QByteArray>("versionText");
    QTest::addColumn<QString>("productName");
    QTest::addColumn<QString>("displayText");
    QTest::newRow("long form") << longImage(0x20000) << 128 << 0x1354u << 0x20220712u << 0x13540000u
                               << QByteArray("202207121354") << "RX330A--2018" << "RX330A--2018  V109";
    // One space between name and version in this form.
    QTest::newRow("short form") << shortImage(0x1B000) << 108 << 0x0109u << 0u << 0u << QByteArray("0109")
                                << "RX330A-2018" << "RX330A-2018 0109";
}

void TestImageRecord::fillsRecordFromEitherForm()
{
    QFETCH(QByteArray, image);
    QFETCH(int, blocks);
    QFETCH(uint, version);
    QFETCH(uint, rangeStart);
    QFETCH(uint, rangeEnd);
    QFETCH(QByteArray, versionText);
    QFETCH(QString, productName);
    QFETCH(QString, displayText);
    UsbHid hid;
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), 0);
    // The header takes 76 bytes in both forms; the rest is payload.
    const int payload = image.size() - 76;
    QCOMPARE(int(hid.imageLength), payload);
    QCOMPARE(hid.blockSize, uint16_t(1024));
    QCOMPARE(hid.packetsPerBlock, uint16_t(19));
    QCOMPARE(int(hid.blockCount), blocks);
    // The count covers whole blocks, 19 packets each, even if the last block is only partly
    // filled: 128 blocks make 2432 packets.
    QCOMPARE(int(hid.packetCount), blocks * 19);
    QCOMPARE(uint(hid.imageVersion), version);
    QCOMPARE(uint(hid.imageRangeStart), rangeStart);
    QCOMPARE(uint(hid.imageRangeEnd), rangeEnd);
    QCOMPARE(QByteArray(hid.imageVersionText), versionText);
    QCOMPARE(hid.imageProductName, productName);
    QCOMPARE(hid.imageDisplayText, displayText);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hid.imageData), payload), image.mid(76));
    QCOMPARE(hid.imageData[payload], uchar(0)); // nothing beyond the payload
}

// Blocks are rounded up, so 1024 bytes still fit one block and 1025 need two. The last row is the
// largest payload accepted: 2048 blocks make 38912 packets, which still fits the 16-bit
// packetCount.
void TestImageRecord::geometryFollowsPayloadLength_data()
{
    QTest::addColumn<int>("payload");
    QTest::addColumn<int>("blocks");
    QTest::newRow("1 byte") << 1 << 1;
    QTest::newRow("1024 bytes") << 1024 << 1;
    QTest::newRow("1025 bytes") << 1025 << 2;
    QTest::newRow("2 MiB") << 0x200000 << 2048;
}

void TestImageRecord::geometryFollowsPayloadLength()
{
    QFETCH(int, payload);
    QFETCH(int, blocks);
    UsbHid hid;
    const QByteArray image = longImage(payload);
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), 0);
    QCOMPARE(int(hid.imageLength), payload);
    QCOMPARE(int(hid.blockCount), blocks);
    QCOMPARE(int(hid.packetCount), blocks * 19);
}

void TestImageRecord::refusesImageAndKeepsRecord_data()
{
    QTest::addColumn<QByteArray>("image");
    const QByteArray valid = shortImage(500);
    // Each of the two tag rows changes one byte of an otherwise valid image, so the tag alone can
    // be the reason for refusal. Byte 6 is its last digit and byte 7 the NUL that ends it.
    QByteArray tagged03 = valid;
    tagged03[6] = '3';
    QByteArray tagNotNul = valid;
    tagNotNul[7] = ' ';
    QTest::newRow("tag 0.3") << tagged03;
    QTest::newRow("tag 0.4 without its NUL") << tagNotNul;
    // A complete header with no payload is refused too: the smallest image accepted has one byte
    // after the header.
    QTest::newRow("header only") << valid.left(76);
    QTest::newRow("shorter than the header") << valid.left(40);
    QByteArray oversized = valid.left(76);
    oversized.append(QByteArray(0x200001, 'x')); // one byte over 2 MiB of payload
    QTest::newRow("payload over 2 MiB") << oversized;
}

void TestImageRecord::refusesImageAndKeepsRecord()
{
    QFETCH(QByteArray, image);
    UsbHid hid;
    // The loaded image differs from the refused ones in form, length and version, so a single
    // field written before the refusal would show. Its 3000 bytes round up to 3 blocks and 57
    // packets.
    const QByteArray loaded = longImage(3000);
    QCOMPARE(hid.loadImageRecord(bytesOf(loaded), loaded.size()), 0);

    // Every reason for refusal gives the same result, -3, so a caller cannot tell a wrong tag from
    // a wrong size by it.
    QCOMPARE(hid.loadImageRecord(bytesOf(image), image.size()), -3);
    QCOMPARE(hid.imageLength, 3000u);
    QCOMPARE(hid.blockCount, uint16_t(3));
    QCOMPARE(hid.packetCount, uint16_t(57));
    QCOMPARE(hid.imageVersion, uint16_t(0x1354));
    QCOMPARE(hid.imageRangeStart, 0x20220712u);
    QCOMPARE(QByteArray(hid.imageVersionText), QByteArray("202207121354"));
    QCOMPARE(hid.imageProductName, QStringLiteral("RX330A--2018"));
    QCOMPARE(hid.imageDisplayText, QStringLiteral("RX330A--2018  V109"));
    // The payload buffer is part of what must survive: a check made only after copying would
    // already have overwritten these bytes.
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(hid.imageData), 3000), loaded.mid(76));
    QCOMPARE(hid.imageData[3000], uchar(0));
}

QTEST_GUILESS_MAIN(TestImageRecord)
#include "tst_imagerecord.moc"
