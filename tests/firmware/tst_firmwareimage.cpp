#include "firmware/firmwareimage.h"
#include "builtinimagefiles.h"
#include "testimages.h"

#include "engine/littleendian.h"
#include <QtTest>
#include <cstring>

using namespace ImageHeader;
using namespace TestSupport;

Q_DECLARE_METATYPE(ImageHeader::Fields)

namespace {

// A header written byte by byte, independent of the encoder: `area` fills the
// version area from offset 44 (up to 32 bytes, rest zero), the payload is
// non-NUL so that a reader running past the header would show it.
QByteArray rawImage(const QByteArray &productField, const QByteArray &area, int payloadSize = 16)
{
    // The zero fill leaves the stored CRC and the payload length at 0 and supplies the NUL that
    // ends a shorter product name or version area.
    QByteArray image(kHeaderSize, '\0');
    std::memcpy(image.data() + kTagOffset, kVersionTag, kTagSize);
    // A longer name is cut and cannot spill into the version area; one that fills the field leaves
    // it without a NUL.
    std::memcpy(image.data() + kProductNameOffset, productField.constData(),
                size_t(qMin(productField.size(), kProductNameSize)));
    std::memcpy(image.data() + kVersionAreaOffset, area.constData(), size_t(qMin(area.size(), kVersionAreaSize)));
    image.append(QByteArray(payloadSize, 'P'));
    return image;
}

} // namespace

// Qt Test runs the private slots and pairs a test with the slot of the same name plus _data,
// calling the test once per row. Rename both together, or QFETCH finds no column.
class TestFirmwareImage : public QObject
{
    Q_OBJECT

private slots:
    void bcdFromDigitsPacksDigits_data();
    void bcdFromDigitsPacksDigits();
    void acceptsOnlySizesWithPayloadUpTo2MiB_data();
    void acceptsOnlySizesWithPayloadUpTo2MiB();
    void derivesHeaderValues_data();
    void derivesHeaderValues();
    void productNameIsBoundedByItsField();
    void acceptsOnlyTheExactVersionTag_data();
    void acceptsOnlyTheExactVersionTag();
    void builtInImagesPassCrcAndCarryTheirHeaders_data();
    void builtInImagesPassCrcAndCarryTheirHeaders();
    void crcCoversEveryWholeWordFromOffset4_data();
    void crcCoversEveryWholeWordFromOffset4();
    void encodeRoundTrips_data();
    void encodeRoundTrips();
    void encodeRefusesFieldsThatDoNotFit_data();
    void encodeRefusesFieldsThatDoNotFit();
};

// Position fixes the nibble: character i goes to bits 28 - 4 * i, so the first digit is the
// highest. A character that is not a digit still uses up its place, while a NUL stops the scan and
// leaves the remaining nibbles 0.
void TestFirmwareImage::bcdFromDigitsPacksDigits_data()
{
    QTest::addColumn<QByteArray>("digits"); // always 8 bytes, NULs included
    QTest::addColumn<uint>("bcd");
    QTest::newRow("date") << QByteArray("20220712") << 0x20220712u;
    QTest::newRow("digits 9 to 2") << QByteArray("98765432") << 0x98765432u;
    QTest::newRow("time then NUL") << QByteArray("1354\0\0\0\0", 8) << 0x13540000u;
    QTest::newRow("letter leaves its nibble 0") << QByteArray("1a2\0\0\0\0\0", 8) << 0x10200000u;
    QTest::newRow("eight NULs") << QByteArray(8, '\0') << 0u;
    // The literal is split because \0 followed by 45 would be read as the octal escape \045, one
    // character instead of three.
    QTest::newRow("NUL ends the scan") << QByteArray("12\0" "45678", 8) << 0x12000000u;
    QTest::newRow("only eight are read") << QByteArray("123456789") << 0x12345678u;
    QTest::newRow("dot and space are skipped") << QByteArray("1.2 3456", 8) << 0x10203456u;
}

void TestFirmwareImage::bcdFromDigitsPacksDigits()
{
    QFETCH(QByteArray, digits);
    QFETCH(uint, bcd);
    QCOMPARE(bcdFromDigits(digits.constData()), uint32_t(bcd));
}

// Sizes are those of whole files: 76 header bytes plus a payload of 1 to 0x200000 bytes, so the
// accepted range is 77 to 2097228.
void TestFirmwareImage::acceptsOnlySizesWithPayloadUpTo2MiB_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("empty file") << qint64(0) << false;
    QTest::newRow("header only") << qint64(76) << false;
    QTest::newRow("one payload byte") << qint64(77) << true;
    QTest::newRow("2 MiB payload") << qint64(76 + 0x200000) << true;
    QTest::newRow("2 MiB and one byte") << qint64(76 + 0x200001) << false;
    QTest::newRow("negative") << qint64(-1) << false;
}

void TestFirmwareImage::acceptsOnlySizesWithPayloadUpTo2MiB()
{
    QFETCH(qint64, size);
    QFETCH(bool, accepted);
    QCOMPARE(isAcceptedSize(size), accepted);
}

// Area index n is file offset 44 + n. Byte 55 (index 11) picks the form: non-zero is long, with
// the stamp at index 0 and the label at 13; zero is short, with the version text at 0 and the
// ranges at 12 and 20. If byte 57 (index 13) is zero there is no label, and versionLabel falls
// back to versionText.
void TestFirmwareImage::derivesHeaderValues_data()
{
    QTest::addColumn<QByteArray>("area");
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QByteArray>("versionText");
    QTest::addColumn<QByteArray>("versionLabel");
    QTest::addColumn<bool>("hasLabel");
    QTest::addColumn<uint>("version");
    QTest::addColumn<uint>("rangeStart");
    QTest::addColumn<uint>("rangeEnd");

    // The version is the four characters from index 8, 1354. The ranges are read from the stamp
    // itself: 20220712 from index 0, then from index 8 the scan takes 1354 and stops at the NUL,
    // giving 0x13540000.
    QTest::newRow("long built-in") << QByteArray("202207121354\0V109", 17) << true << QByteArray("202207121354")
                                   << QByteArray("V109") << true << 0x1354u << 0x20220712u << 0x13540000u;
    QTest::newRow("short 0109") << QByteArray("0109") << false << QByteArray("0109") << QByteArray("0109")
                                << false << 0x0109u << 0u << 0u;
    QTest::newRow("short 01.09") << QByteArray("01.09") << false << QByteArray("01.09") << QByteArray("01.09")
                                 << false << 0x0109u << 0u << 0u;
    // Unlike in bcdFromDigits, a dot takes no nibble here: 1, 0 and 9 close up and fill from the
    // top, so the value is 0x1090 and not 0x0109.
    QTest::newRow("short 1.0.9") << QByteArray("1.0.9") << false << QByteArray("1.0.9") << QByteArray("1.0.9")
                                 << false << 0x1090u << 0u << 0u;
    QTest::newRow("short fifth digit ignored") << QByteArray("12345") << false << QByteArray("12345")
                                               << QByteArray("12345") << false << 0x1234u << 0u << 0u;
    QTest::newRow("short with ranges")
        << QByteArray("0109\0\0\0\0\0\0\0\0" "20220101" "20231231", 28) << false << QByteArray("0109")
        << QByteArray("022010120231231") << true // byte 57 alone decides the label
        << 0x0109u << 0x20220101u << 0x20231231u;
    // Eleven characters end at index 10, so byte 55 stays 0 and the digits count as a short
    // version text, whose first four give 0x2022.
    QTest::newRow("partial date with byte 55 zero is short")
        << QByteArray("20220712135") << false << QByteArray("20220712135") << QByteArray("20220712135") << false
        << 0x2022u << 0u << 0u;
    // The version takes index 8 to 11 by position, so three NULs and a 7 give 0x0007, while the
    // range scan from index 8 ends at its first NUL and gives 0. The split literal keeps \0 and 7
    // from merging into the escape \07.
    QTest::newRow("byte 55 alone makes the long form")
        << QByteArray("\0\0\0\0\0\0\0\0\0\0\0" "7", 12) << true << QByteArray() << QByteArray() << false
        << 0x0007u << 0u << 0u;
    QTest::newRow("long without label shows the stamp")
        << QByteArray("202207121354") << true << QByteArray("202207121354") << QByteArray("202207121354")
        << false << 0x1354u << 0x20220712u << 0x13540000u;
    // The area is 12 + 20 = 32 bytes with no NUL. The text is cut at 31 characters, hence 19 of
    // the 20 L; the label runs from index 13 to 31, which is also 19 characters.
    QTest::newRow("unterminated area stops at the header's end")
        << (QByteArray("202207121354") + QByteArray(20, 'L')) << true
        << (QByteArray("202207121354") + QByteArray(19, 'L')) << QByteArray(19, 'L') << true << 0x1354u
        << 0x20220712u << 0x13540000u;
}

void TestFirmwareImage::derivesHeaderValues()
{
    QFETCH(QByteArray, area);
    const QByteArray image = rawImage("RX330B--2018", area);
    const Values values = decode(bytesOf(image));
    QTEST(values.longForm, "longForm");
    QTEST(QByteArray::fromStdString(values.versionText), "versionText");
    QTEST(QByteArray::fromStdString(values.versionLabel), "versionLabel");
    QTEST(values.hasLabel, "hasLabel");
    QTEST(uint(values.version), "version");
    QTEST(uint(values.rangeStart), "rangeStart");
    QTEST(uint(values.rangeEnd), "rangeEnd");
    QCOMPARE(QByteArray::fromStdString(values.productName), QByteArray("RX330B--2018"));
}

void TestFirmwareImage::productNameIsBoundedByItsField()
{
    // 32 characters and no NUL: the name must not run on into the version area.
    const QByteArray image = rawImage(QByteArray(32, 'N'), QByteArray("0109"));
    QCOMPARE(QByteArray::fromStdString(decode(bytesOf(image)).productName), QByteArray(32, 'N'));
}

void TestFirmwareImage::acceptsOnlyTheExactVersionTag_data()
{
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("0.4 and NUL") << QByteArray("0.4\0", 4) << true;
    QTest::newRow("0.3 and NUL") << QByteArray("0.3\0", 4) << false;
    // Four bytes count, the closing NUL included: this row and the next share the first three
    // characters with a good tag and must still fail.
    QTest::newRow("0.4 and a digit") << QByteArray("0.41", 4) << false;
    QTest::newRow("0.4 and a space") << QByteArray("0.4 ", 4) << false;
    QTest::newRow("all zero") << QByteArray(4, '\0') << false;
}

void TestFirmwareImage::acceptsOnlyTheExactVersionTag()
{
    QFETCH(QByteArray, tag);
    QByteArray image = rawImage("RX330A-2018", "0109");
    image.replace(kTagOffset, kTagSize, tag);
    QTEST(hasVersionTag(bytesOf(image)), "accepted");
}

// Sizes are header plus payload: 131148 = 76 + 0x20000 and 110668 = 76 + 0x1B000. In the long form
// the version comes from the stamp, not the label, so V109 goes with 0x1354.
void TestFirmwareImage::builtInImagesPassCrcAndCarryTheirHeaders_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("size");
    QTest::addColumn<QByteArray>("productName");
    QTest::addColumn<QByteArray>("versionLabel");
    QTest::addColumn<uint>("version");
    QTest::newRow("rx330ah") << "rx330ah_fm.dfu" << 131148 << QByteArray("RX330A--2018") << QByteArray("V109") << 0x1354u;
    QTest::newRow("rx330bh") << "rx330bh_fm.dfu" << 131148 << QByteArray("RX330B--2018") << QByteArray("V109") << 0x1354u;
    QTest::newRow("RX330A short") << "RX330A-2018_fm_v0109.dfu" << 110668 << QByteArray("RX330A-2018")
                                  << QByteArray("0109") << 0x0109u;
    QTest::newRow("RX330B short") << "RX330B-2018_fm_v0109.dfu" << 110668 << QByteArray("RX330B-2018")
                                  << QByteArray("0109") << 0x0109u;
}

void TestFirmwareImage::builtInImagesPassCrcAndCarryTheirHeaders()
{
    QFETCH(QString, name);
    QFETCH(int, size);
    const QByteArray image = builtInImage(name);
    QCOMPARE(image.size(), size);
    QVERIFY(crcMatches(bytesOf(image), image.size()));
    QVERIFY(hasVersionTag(bytesOf(image)));
    const Values values = decode(bytesOf(image));
    QTEST(QByteArray::fromStdString(values.productName), "productName");
    QTEST(QByteArray::fromStdString(values.versionLabel), "versionLabel");
    QTEST(uint(values.version), "version");
    const uint32_t lengthField = LittleEndian::getLe32(bytesOf(image) + kPayloadLengthOffset);
    QCOMPARE(lengthField, uint32_t(size - kHeaderSize));
}

void TestFirmwareImage::crcCoversEveryWholeWordFromOffset4_data()
{
    // 81 bytes: words from offset 4 up to byte 79 are covered, byte 80 is not.
    QTest::addColumn<int>("offset");
    QTest::addColumn<bool>("stillMatches");
    QTest::newRow("stored CRC") << 0 << false;
    QTest::newRow("tag") << 4 << false;
    QTest::newRow("payload length field") << 8 << false;
    QTest::newRow("version area") << 60 << false;
    QTest::newRow("first payload byte") << 76 << false;
    QTest::newRow("last byte of the last whole word") << 79 << false;
    QTest::newRow("trailing byte") << 80 << true;
}

// Seals an image, checks that it matches, then changes one byte. (81 - 4) / 4 gives 19 whole
// words, bytes 4 to 79, so a change to byte 80 must go unnoticed; one in those words or in the
// stored CRC must not.
void TestFirmwareImage::crcCoversEveryWholeWordFromOffset4()
{
    QFETCH(int, offset);
    QByteArray image = rawImage("RX330A-2018", "0109", 5);
    resealCrc(image);
    QCOMPARE(image.size(), 81);
    QVERIFY(crcMatches(bytesOf(image), image.size()));
    // Flipping a bit changes the byte whatever its value; storing a constant might leave it as it
    // was.
    image[offset] = char(image[offset] ^ 0x01);
    QTEST(crcMatches(bytesOf(image), image.size()), "stillMatches");
}

void TestFirmwareImage::encodeRoundTrips_data()
{
    QTest::addColumn<Fields>("fields");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("versionArea"); // offsets 44 to 75 as written
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QByteArray>("productName");
    QTest::addColumn<QByteArray>("versionText");
    QTest::addColumn<QByteArray>("versionLabel");
    QTest::addColumn<uint>("version");
    QTest::addColumn<uint>("rangeStart");
    QTest::addColumn<uint>("rangeEnd");

    QTest::newRow("long form") << longFields("RX330B--2018") << QByteArray(0x20000, '\x5A')
                               << QByteArray("202207121354\0V109", 17) + QByteArray(15, '\0') << true
                               << QByteArray("RX330B--2018") << QByteArray("202207121354") << QByteArray("V109")
                               << 0x1354u << 0x20220712u << 0x13540000u;
    Fields withRanges = shortFields("RX330A-2018");
    withRanges.rangeStart = "20220101";
    withRanges.rangeEnd = "20231231";
    // Byte 57, the first range's second digit, makes the rest of the ranges a label.
    QTest::newRow("short form with ranges")
        << withRanges << QByteArray(0x1B000, '\x01')
        << QByteArray("0109") + QByteArray(8, '\0') + "2022010120231231" + QByteArray(4, '\0') << false
        << QByteArray("RX330A-2018") << QByteArray("0109") << QByteArray("022010120231231") << 0x0109u
        << 0x20220101u << 0x20231231u;
    Fields longest = longFields("RX330B--2018");
    longest.productName = std::string(31, 'N');
    longest.label = std::string(17, 'L');
    QTest::newRow("long form at its limits")
        << longest << QByteArray(0x200000, '\xFF')
        << QByteArray("202207121354", 13) + QByteArray(17, 'L') + QByteArray(2, '\0') << true
        << QByteArray(31, 'N') << QByteArray("202207121354") << QByteArray(17, 'L') << 0x1354u << 0x20220712u
        << 0x13540000u;
    Fields longestText = shortFields("RX330A-2018");
    longestText.versionText = "1.2.3.4.5.6";
    QTest::newRow("short form at its limits")
        << longestText << QByteArray(1, '\0') << QByteArray("1.2.3.4.5.6") + QByteArray(21, '\0') << false
        << QByteArray("RX330A-2018") << QByteArray("1.2.3.4.5.6") << QByteArray("1.2.3.4.5.6") << 0x1230u << 0u
        << 0u;
}

void TestFirmwareImage::encodeRoundTrips()
{
    QFETCH(Fields, fields);
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, versionArea);
    QString error;
    const QByteArray image = FirmwareImage::encodeImage(fields, payload, &error);
    QVERIFY2(!image.isEmpty(), qPrintable(error));
    QCOMPARE(image.size(), kHeaderSize + payload.size());
    QVERIFY(crcMatches(bytesOf(image), image.size()));
    QVERIFY(hasVersionTag(bytesOf(image)));
    const uint32_t length = uint32_t(payload.size());
    const char lengthBytes[4] = {char(length), char(length >> 8), char(length >> 16), char(length >> 24)};
    QCOMPARE(image.mid(kPayloadLengthOffset, 4), QByteArray(lengthBytes, 4));
    QCOMPARE(image.mid(kVersionAreaOffset, kVersionAreaSize), versionArea);
    QCOMPARE(image.mid(kPayloadOffset), payload);
    const Values values = decode(bytesOf(image));
    QTEST(values.longForm, "longForm");
    QTEST(QByteArray::fromStdString(values.productName), "productName");
    QTEST(QByteArray::fromStdString(values.versionText), "versionText");
    QTEST(QByteArray::fromStdString(values.versionLabel), "versionLabel");
    QTEST(uint(values.version), "version");
    QTEST(uint(values.rangeStart), "rangeStart");
    QTEST(uint(values.rangeEnd), "rangeEnd");
}

// Each row breaks one rule and keeps the other fields good. With a second fault, a row would still
// pass after the check it is named for had gone.
void TestFirmwareImage::encodeRefusesFieldsThatDoNotFit_data()
{
    QTest::addColumn<bool>("longForm");
    QTest::addColumn<QByteArray>("productName");
    QTest::addColumn<QByteArray>("text");   // stamp (long) or version text (short)
    QTest::addColumn<QByteArray>("label");  // long form only
    QTest::addColumn<QByteArray>("range");  // short form: range start
    QTest::addColumn<int>("payloadSize");

    const QByteArray name("RX330A--2018");
    const QByteArray stamp("202207121354");
    QTest::newRow("product name of 32") << true << QByteArray(32, 'N') << stamp << QByteArray("V1") << QByteArray() << 16;
    QTest::newRow("product name not ASCII") << true << QByteArray("RX\xC3\xA9") << stamp << QByteArray("V1") << QByteArray() << 16;
    QTest::newRow("product name with NUL") << true << QByteArray("RX\0A", 4) << stamp << QByteArray("V1") << QByteArray() << 16;
    QTest::newRow("label of 18") << true << name << stamp << QByteArray(18, 'L') << QByteArray() << 16;
    // A stamp has exactly 12 digits: with 11, byte 55 would be 0 and the image would read as the
    // short form; with 13, index 12 would no longer be the NUL before the label.
    QTest::newRow("stamp of 11") << true << name << QByteArray("20220712135") << QByteArray("V1") << QByteArray() << 16;
    QTest::newRow("stamp of 13") << true << name << QByteArray("2022071213540") << QByteArray("V1") << QByteArray() << 16;
    // The fifth character is the letter O, not a zero; bcdFromDigits would turn it into a 0 nibble
    // without notice.
    QTest::newRow("stamp with letter") << true << name << QByteArray("2022O7121354") << QByteArray("V1") << QByteArray() << 16;
    QTest::newRow("version text of 12") << false << name << QByteArray("010901090109") << QByteArray() << QByteArray() << 16;
    QTest::newRow("version text with letter") << false << name << QByteArray("v109") << QByteArray() << QByteArray() << 16;
    QTest::newRow("range of 7") << false << name << QByteArray("0109") << QByteArray() << QByteArray("2022071") << 16;
    QTest::newRow("range with letter") << false << name << QByteArray("0109") << QByteArray() << QByteArray("2022O712") << 16;
    QTest::newRow("empty payload") << true << name << stamp << QByteArray("V1") << QByteArray() << 0;
    QTest::newRow("payload over 2 MiB") << true << name << stamp << QByteArray("V1") << QByteArray() << 0x200001;
}

void TestFirmwareImage::encodeRefusesFieldsThatDoNotFit()
{
    QFETCH(bool, longForm);
    QFETCH(QByteArray, text);
    QFETCH(int, payloadSize);
    Fields fields;
    QFETCH(QByteArray, productName);
    fields.productName = productName.toStdString();
    fields.longForm = longForm;
    if (longForm) {
        fields.stamp = text.toStdString();
        QFETCH(QByteArray, label);
        fields.label = label.toStdString();
    } else {
        fields.versionText = text.toStdString();
        QFETCH(QByteArray, range);
        fields.rangeStart = range.toStdString();
    }
    QString error;
    QVERIFY(FirmwareImage::encodeImage(fields, QByteArray(payloadSize, 'P'), &error).isEmpty());
    QVERIFY(!error.isEmpty());
}

// Runs the slots under QCoreApplication, so no display is needed. The .moc include belongs here
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestFirmwareImage)
#include "tst_firmwareimage.moc"
