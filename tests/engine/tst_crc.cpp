// The word CRC of packets and images: worked examples, the short-buffer rule
// and the table-driven code against the bit-by-bit definition.
#include "engine/crc.h"
#include "referencecrc.h"
#include "testimages.h"

#include <QRandomGenerator>
#include <cstring>
#include <vector>
#include <QtTest>

using TestSupport::bitwiseWordCrc;

namespace {

QByteArray hex(const unsigned char *bytes, int count)
{
    return QByteArray(reinterpret_cast<const char *>(bytes), count).toHex(' ').toUpper();
}

} // namespace

class TestCrc : public QObject
{
    Q_OBJECT
private slots:
    void appendsWorkedExamples_data();
    void appendsWorkedExamples();
    void shortBufferGetsAllOnes_data();
    void shortBufferGetsAllOnes();
    void tableMatchesBitwiseDefinition();
    void checkAcceptsAppendedAndRejectsAnyFlippedBit();
    void zeroWordsGiveAllOnes();
};

void TestCrc::appendsWorkedExamples_data()
{
    QTest::addColumn<int>("command");
    QTest::addColumn<QByteArray>("crcBytes");
    QTest::newRow("product information 05") << 0x05 << QByteArray("DD E4 3C 7C");
    QTest::newRow("application information 09") << 0x09 << QByteArray("92 C2 3A BC");
}

void TestCrc::appendsWorkedExamples()
{
    QFETCH(int, command);
    QFETCH(QByteArray, crcBytes);
    unsigned char packet[64] = {};
    packet[0] = uchar(command);
    crcAppend(packet, 64);
    QCOMPARE(hex(packet + 60, 4), crcBytes);
    QVERIFY(crcCheck(packet, 64));
}

void TestCrc::shortBufferGetsAllOnes_data()
{
    QTest::addColumn<int>("length");
    QTest::newRow("4 bytes") << 4;
    QTest::newRow("5 bytes") << 5;
    QTest::newRow("7 bytes") << 7;
}

void TestCrc::shortBufferGetsAllOnes()
{
    QFETCH(int, length);
    unsigned char buffer[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    crcAppend(buffer, length);
    QCOMPARE(hex(buffer + length - 4, 4), QByteArray("FF FF FF FF"));
    QVERIFY(crcCheck(buffer, length));
}

void TestCrc::tableMatchesBitwiseDefinition()
{
    QRandomGenerator random(0x5EED);
    QByteArray data(4096, '\0');
    for (char &c : data)
        c = char(random.bounded(256));
    const unsigned char *bytes = TestSupport::bytesOf(data);
    for (int words : {1, 2, 15, 17, 1023}) {
        QCOMPARE(crc32WordBytes(bytes, words), bitwiseWordCrc(bytes, words));
        // crc32Words reads the same words through a word pointer.
        std::vector<uint32_t> aligned(static_cast<size_t>(words));
        std::memcpy(aligned.data(), bytes, size_t(words) * 4);
        QCOMPARE(crc32Words(aligned.data(), words), bitwiseWordCrc(bytes, words));
    }
    // Unaligned start: the byte version needs no alignment.
    QCOMPARE(crc32WordBytes(bytes + 1, 100), bitwiseWordCrc(bytes + 1, 100));
}

void TestCrc::checkAcceptsAppendedAndRejectsAnyFlippedBit()
{
    unsigned char packet[64];
    for (int i = 0; i < 64; ++i)
        packet[i] = uchar(i * 37 + 5);
    crcAppend(packet, 64);
    QVERIFY(crcCheck(packet, 64));
    for (int bit = 0; bit < 64 * 8; ++bit) {
        packet[bit / 8] ^= uchar(1u << (bit % 8));
        QVERIFY2(!crcCheck(packet, 64), qPrintable(QStringLiteral("bit %1").arg(bit)));
        packet[bit / 8] ^= uchar(1u << (bit % 8));
    }
}

void TestCrc::zeroWordsGiveAllOnes()
{
    const uint32_t word = 0x12345678;
    QCOMPARE(crc32Words(&word, 0), 0xFFFFFFFFu);
    QCOMPARE(crc32Words(&word, -3), 0xFFFFFFFFu);
}

QTEST_APPLESS_MAIN(TestCrc)
#include "tst_crc.moc"
