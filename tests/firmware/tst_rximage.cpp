#include "firmware/firmwareimage.h"
#include "testfiles.h"
#include "testimages.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace ImageHeader;
using namespace TestSupport;

namespace {

// exitCode stays -1 when the tool did not start, ran out of time or crashed. Tests ask for 0 or
// for a value above 0, and such a run passes neither.
struct Run {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

Run rximage(const QStringList &args)
{
    QProcess process;
    // Started without a shell, so an argument with spaces, such as a temporary path, arrives
    // whole. RXIMAGE_PATH has to be a string literal for QStringLiteral.
    process.start(QStringLiteral(RXIMAGE_PATH), args);
    Run run;
    // waitForFinished also returns false when the process could not start. A tool still running
    // after 30 seconds is killed by the QProcess destructor on this return.
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    // Lines end in \r\n on Windows (the C library's text mode): compare lines.
    run.out = process.readAllStandardOutput().replace("\r\n", "\n");
    run.err = process.readAllStandardError().replace("\r\n", "\n");
    return run;
}

} // namespace

class TestRxImage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void payloadIsXorshift32OfTheSeed();
    void packVerifyInfoRoundTrip_data();
    void packVerifyInfoRoundTrip();
    void packFromFileEqualsPackFromSeed();
    void refusesBadInputWithOneLineAndNoOutput_data();
    void refusesBadInputWithOneLineAndNoOutput();
    void failedPackLeavesAnExistingOutputAlone();
    void verifyNamesTheReason_data();
    void verifyNamesTheReason();

private:
    QString path(const QString &name) const { return dir.filePath(name); }
    // Deleted with its files when the test object goes. The tests share it, so a new file name
    // must not clash with one in use.
    QTemporaryDir dir;
};

void TestRxImage::initTestCase()
{
    QVERIFY(dir.isValid());
    // Images that verify and info must refuse, built here from a good one.
    ImageHeader::Fields fields;
    fields.productName = "RX330A-2018";
    fields.longForm = false;
    fields.versionText = "0109";
    const QByteArray good = FirmwareImage::encodeImage(fields, QByteArray(1000, '\x11'));
    QVERIFY(!good.isEmpty());
    QByteArray badCrc = good;
    badCrc[500] = char(badCrc[500] ^ 0x80);
    QByteArray oldTag = good;
    oldTag.replace(kTagOffset, kTagSize, QByteArray("0.3\0", 4));
    resealCrc(oldTag);
    QByteArray oversized = FirmwareImage::encodeImage(fields, QByteArray(0x200000, '\x11'));
    oversized.append('\x11');
    resealCrc(oversized);
    QByteArray wrongLength = good;
    wrongLength[kPayloadLengthOffset] = char(wrongLength[kPayloadLengthOffset] + 1);
    resealCrc(wrongLength);
    QVERIFY(writeFile(path("badcrc.dfu"), badCrc));
    QVERIFY(writeFile(path("oldtag.dfu"), oldTag));
    QVERIFY(writeFile(path("oversized.dfu"), oversized));
    QVERIFY(writeFile(path("wronglength.dfu"), wrongLength));
    QVERIFY(writeFile(path("short.dfu"), good.left(kHeaderSize)));
    QVERIFY(writeFile(path("header-less.dfu"), good.left(40)));
    QVERIFY(writeFile(path("big.bin"), QByteArray(0x200001, '\x22')));
    QVERIFY(writeFile(path("small.bin"), QByteArray(100, '\x22')));
    // The signature and first chunk of a PNG picture: no "0.4" tag at byte 4.
    QVERIFY(writeFile(path("picture.png"), QByteArray("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16) + QByteArray(200, '\x5A')));
}

void TestRxImage::payloadIsXorshift32OfTheSeed()
{
    // First word from seed 1: shift left 13 and XOR gives 0x2001, shift right 17 changes nothing,
    // shift left 5 and XOR gives 0x42021. Words are written lowest byte first, hence 21 20 04 00;
    // ten bytes are two words and half of a third.
    const Run run = rximage({"payload", "--size", "10", "--seed", "1", "--out", path("seed1.bin")});
    QCOMPARE(run.exitCode, 0);
    // xorshift32 (13, 17, 5) from 1: 270369 = 0x00042021, then 67634689 = 0x04080601.
    // Values of the recurrence; the third word, 0x9DCCA8C5, is cut to two bytes.
    QCOMPARE(readFile(path("seed1.bin")), QByteArray("\x21\x20\x04\x00\x01\x06\x08\x04\xC5\xA8", 10));
    const Run again = rximage({"payload", "--size", "10", "--seed", "1", "--out", path("seed1again.bin")});
    QCOMPARE(again.exitCode, 0);
    QCOMPARE(readFile(path("seed1again.bin")), readFile(path("seed1.bin")));
}

void TestRxImage::packVerifyInfoRoundTrip_data()
{
    QTest::addColumn<QStringList>("packArgs");
    QTest::addColumn<int>("size");
    // Whole lines that info must print, spacing included. Other lines it prints go unchecked, so
    // the list may be partial.
    QTest::addColumn<QStringList>("infoLines");
    QTest::newRow("long form")
        << QStringList{"--form", "long", "--product", "RX330B--2018", "--stamp", "202207121354", "--label", "V109",
                       "--size", "131072", "--seed", "7"}
        << 131148
        << QStringList{"product name:   RX330B--2018", "form:           long", "version text:   202207121354",
                       "label:          V109", "version:        0x1354", "range start:    0x20220712",
                       "range end:      0x13540000", "payload length: 131072 (field), 131072 (file)",
                       "tag:            0.4\\0"};
    // The size is also taken in hexadecimal: 0x1B000 is 110592, and with the header 110668. The
    // version text keeps its dot while the version drops it, 01.09 to 0x0109.
    QTest::newRow("short form with ranges")
        << QStringList{"--form", "short", "--product", "RX330A-2018", "--version", "01.09", "--range-start",
                       "20220101", "--range-end", "20231231", "--size", "0x1B000", "--seed", "9"}
        << 110668
        << QStringList{"product name:   RX330A-2018", "form:           short", "version text:   01.09",
                       "version:        0x0109", "range start:    0x20220101", "range end:      0x20231231",
                       "payload length: 110592 (field), 110592 (file)"};
}

void TestRxImage::packVerifyInfoRoundTrip()
{
    QFETCH(QStringList, packArgs);
    QFETCH(int, size);
    QFETCH(QStringList, infoLines);
    const QString image = path("roundtrip.dfu");
    // Both rows write the same name; without this, the image of the row before could hide a pack
    // that wrote nothing.
    QFile::remove(image);
    const Run pack = rximage(QStringList{"pack"} + packArgs + QStringList{"--out", image});
    QVERIFY2(pack.exitCode == 0, pack.err.constData());
    QCOMPARE(readFile(image).size(), size);

    const Run verify = rximage({"verify", image});
    QVERIFY2(verify.exitCode == 0, verify.err.constData());
    QVERIFY(verify.err.isEmpty());

    const Run info = rximage({"info", image});
    QVERIFY2(info.exitCode == 0, info.err.constData());
    const QStringList printed = QString::fromUtf8(info.out).split('\n');
    for (const QString &line : infoLines)
        QVERIFY2(printed.contains(line), qPrintable(line));
    // The CRC value itself is not pinned; exactly one line must report it as ok.
    QVERIFY(printed.filter(QRegularExpression("^crc: +ok ")).size() == 1);
}

// Packing takes its payload from a file or generates it from a size and a seed. With size 5000 and
// seed 42 both ways must give the same 76 + 5000 = 5076 bytes, with the payload in them unchanged.
void TestRxImage::packFromFileEqualsPackFromSeed()
{
    QCOMPARE(rximage({"payload", "--size", "5000", "--seed", "42", "--out", path("p42.bin")}).exitCode, 0);
    const QStringList common = {"pack", "--form", "long", "--product", "RX330A--2018", "--stamp", "202207121354",
                                "--label", "V109"};
    QCOMPARE(rximage(common + QStringList{"--payload", path("p42.bin"), "--out", path("fromfile.dfu")}).exitCode, 0);
    QCOMPARE(rximage(common + QStringList{"--size", "5000", "--seed", "42", "--out", path("fromseed.dfu")}).exitCode, 0);
    const QByteArray fromFile = readFile(path("fromfile.dfu"));
    QCOMPARE(fromFile.size(), 5076);
    QCOMPARE(fromFile, readFile(path("fromseed.dfu")));
    QCOMPARE(fromFile.mid(kPayloadOffset), readFile(path("p42.bin")));
}

void TestRxImage::refusesBadInputWithOneLineAndNoOutput_data()
{
    QTest::addColumn<QStringList>("args"); // "OUT" stands for the output path, "@name" for a file of the fixture
    // A complete long-form command but for its payload, so a row appends the payload options and
    // its fault.
    const QStringList longPack = {"pack", "--form", "long", "--product", "RX330A--2018", "--stamp", "202207121354",
                                  "--label", "V109", "--out", "OUT"};
    QTest::newRow("pack: missing payload file") << longPack + QStringList{"--payload", "@missing.bin"};
    QTest::newRow("pack: payload over 2 MiB") << longPack + QStringList{"--payload", "@big.bin"};
    // 2097153 is 0x200001, one byte over the limit.
    QTest::newRow("pack: generated payload over 2 MiB") << longPack + QStringList{"--size", "2097153", "--seed", "1"};
    QTest::newRow("pack: payload and seed both") << longPack + QStringList{"--payload", "@small.bin", "--seed", "1"};
    QTest::newRow("pack: unknown option") << longPack + QStringList{"--payload", "@small.bin", "--colour", "red"};
    QTest::newRow("pack: option without value") << longPack + QStringList{"--payload"};
    // longPack already holds --label V109, so this label is the second.
    QTest::newRow("pack: option given twice") << longPack + QStringList{"--payload", "@small.bin", "--label", "V110"};
    QTest::newRow("pack: stray argument") << longPack + QStringList{"--payload", "@small.bin", "extra"};
    QTest::newRow("pack: name of 32 characters")
        << QStringList{"pack", "--form", "long", "--product", QString(32, 'N'), "--stamp", "202207121354",
                       "--payload", "@small.bin", "--out", "OUT"};
    QTest::newRow("pack: name not ASCII")
        << QStringList{"pack", "--form", "long", "--product", QString::fromUtf8("RX330\xC3\x84"), "--stamp",
                       "202207121354", "--payload", "@small.bin", "--out", "OUT"};
    QTest::newRow("pack: label of 18 characters")
        << QStringList{"pack", "--form", "long", "--product", "RX", "--stamp", "202207121354", "--label",
                       QString(18, 'L'), "--payload", "@small.bin", "--out", "OUT"};
    QTest::newRow("pack: stamp of 11 digits")
        << QStringList{"pack", "--form", "long", "--product", "RX", "--stamp", "20220712135", "--payload",
                       "@small.bin", "--out", "OUT"};
    // --version belongs to the short form; in the long form the version comes from the stamp.
    QTest::newRow("pack: short option in long form") << longPack + QStringList{"--payload", "@small.bin", "--version", "0109"};
    QTest::newRow("pack: version text of 12")
        << QStringList{"pack", "--form", "short", "--product", "RX", "--version", "010901090109", "--payload",
                       "@small.bin", "--out", "OUT"};
    QTest::newRow("pack: range of 7 digits")
        << QStringList{"pack", "--form", "short", "--product", "RX", "--version", "0109", "--range-end", "2023123",
                       "--payload", "@small.bin", "--out", "OUT"};
    QTest::newRow("pack: unknown form")
        << QStringList{"pack", "--form", "medium", "--product", "RX", "--payload", "@small.bin", "--out", "OUT"};
    QTest::newRow("payload: size 0") << QStringList{"payload", "--size", "0", "--seed", "1", "--out", "OUT"};
    QTest::newRow("payload: seed not a number") << QStringList{"payload", "--size", "8", "--seed", "x", "--out", "OUT"};
    QTest::newRow("unknown command") << QStringList{"unpack", "@small.bin"};
    QTest::newRow("no command") << QStringList{};
    QTest::newRow("verify: missing file") << QStringList{"verify", "@missing.dfu"};
    QTest::newRow("verify: header only") << QStringList{"verify", "@short.dfu"};
    QTest::newRow("verify: bad CRC") << QStringList{"verify", "@badcrc.dfu"};
    QTest::newRow("verify: tag 0.3") << QStringList{"verify", "@oldtag.dfu"};
    QTest::newRow("verify: payload over 2 MiB") << QStringList{"verify", "@oversized.dfu"};
    QTest::newRow("verify: payload length field wrong") << QStringList{"verify", "@wronglength.dfu"};
    QTest::newRow("verify: two files") << QStringList{"verify", "@badcrc.dfu", "@oldtag.dfu"};
    QTest::newRow("info: shorter than the header") << QStringList{"info", "@header-less.dfu"};
    QTest::newRow("info: bad CRC") << QStringList{"info", "@badcrc.dfu"};
    QTest::newRow("info: tag 0.3") << QStringList{"info", "@oldtag.dfu"};
}

void TestRxImage::refusesBadInputWithOneLineAndNoOutput()
{
    QFETCH(QStringList, args);
    const QString out = path("refused.out");
    QFile::remove(out);
    // args is a local copy of the row's list, so it can be changed in place. @missing.bin becomes
    // a path in dir at which no file was made.
    for (QString &arg : args) {
        if (arg == QLatin1String("OUT"))
            arg = out;
        else if (arg.startsWith('@'))
            arg = path(arg.mid(1));
    }
    const Run run = rximage(args);
    // Above 0 rather than not 0: a crash or a timeout gives -1 and must not pass as a refusal.
    QVERIFY(run.exitCode > 0);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.startsWith("rximage: "));
    QVERIFY(!QFile::exists(out));
    // The trailing star also finds a partly written file left beside the output under a longer
    // name, such as refused.out.tmp.
    const QStringList leftovers = QDir(dir.path()).entryList({"refused.out*"}, QDir::Files | QDir::Hidden);
    QVERIFY2(leftovers.isEmpty(), qPrintable(leftovers.join(' ')));
}

// A product name of 40 characters makes pack refuse. The file already at the output path must keep
// its content, so pack may not empty or replace it before the input has been accepted.
void TestRxImage::failedPackLeavesAnExistingOutputAlone()
{
    const QString out = path("kept.dfu");
    QVERIFY(writeFile(out, "previous content"));
    const Run run = rximage({"pack", "--form", "long", "--product", QString(40, 'N'), "--stamp", "202207121354",
                             "--payload", path("small.bin"), "--out", out});
    QVERIFY(run.exitCode > 0);
    QCOMPARE(readFile(out), QByteArray("previous content"));
}

QTEST_GUILESS_MAIN(TestRxImage)
void TestRxImage::verifyNamesTheReason_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("reason");
    QTest::newRow("header only") << "short.dfu" << "too short: no payload after the 76-byte header";
    QTest::newRow("payload over 2 MiB") << "oversized.dfu" << "too long: the payload exceeds 2097152 bytes";
    QTest::newRow("bad CRC") << "badcrc.dfu" << "bad CRC";
    QTest::newRow("tag 0.3") << "oldtag.dfu" << "version tag is not \"0.4\": not supported";
    QTest::newRow("PNG picture") << "picture.png" << "not an image";
    QTest::newRow("payload length field wrong") << "wronglength.dfu" << "payload length field 1001 differs";
}

void TestRxImage::verifyNamesTheReason()
{
    QFETCH(QString, file);
    QFETCH(QString, reason);
    const Run run = rximage({"verify", path(file)});
    QCOMPARE(run.exitCode, 1);
    // The message must repeat the path as it was passed. Giving arg both strings fills the two
    // places in one pass, so a %1 or %2 inside the path is not replaced again.
    QVERIFY2(run.err.startsWith(QStringLiteral("rximage: %1: %2").arg(path(file), reason).toUtf8()), run.err.constData());
}

#include "tst_rximage.moc"
