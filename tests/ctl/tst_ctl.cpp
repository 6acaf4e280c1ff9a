// rx330ctl driven in-process against the emulated bus: exit codes, selection,
// JSON read back field by field, progress without control characters, several
// units with faults at once, refusals, a denied open and Ctrl-C.
#include "engine/linkresult.h"
#include "ctl.h"
#include "verdicts.h"

#include "builtinimagefiles.h"
#include "ctlrun.h"
#include "demounits.h"
#include "device/deviceaccess.h"
#include "engine/hidpacket.h"
#include "engine/unitengine.h"
#include "device/unitlock.h"
#include "firmware/firmwareimage.h"
#include "jsonlines.h"
#include "simbus.h"
#include "simunits.h"
#include "testfiles.h"
#include "testimages.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <functional>
#include <thread>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

using namespace TestSupport;

namespace {

// The emulated bus gives its units paths of this form, so a test can go from the id that
// attachUnit returned to the path rx330ctl prints and accepts. Id 2 becomes "sim:unit-2".
QString pathOf(int unitId)
{
    return QStringLiteral("sim:unit-%1").arg(unitId);
}

} // namespace

class TestCtl : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and before each data row. Unit ids start again at 1 after a reset,
    // which is why tests may write "sim:unit-1" or loop from id 1. Without it, units and counters
    // of the row before would leak into the next.
    void init() { SimBus::reset(); }
    void cleanup() { SimBus::reset(); }

    void exitCodes_data();
    void exitCodes();
    void errorsAreJsonUnderJson_data();
    void errorsAreJsonUnderJson();
    void mixedVerdictsGiveOneExitCode_data();
    void mixedVerdictsGiveOneExitCode();
    void helpPerVerb();
    void listJsonFieldByField();
    void infoSelectsOneUnit();
    void imagesJson();
    void verifyGoodAndBadFiles();
    void allUnitsEachGetOneVerdict();
    void progressWithoutTerminalHasNoEscape_data();
    void progressWithoutTerminalHasNoEscape();
    void selectorSendsToTheNamedUnitOnly_data();
    void selectorSendsToTheNamedUnitOnly();
    void olderImageRefusedUnlessAllowed();
    void userImageMustNameTheUnitsProduct();
    void dryRunSendsNothing();
    void promptOnTerminalInput();
    void permissionDeniedOpen_data();
    void permissionDeniedOpen();
    void busyUnitIsLeftAlone();
    void lockFailureIsSaidOnce_data();
    void lockFailureIsSaidOnce();
    void upToDateUnitIsNotSentAgain();
    void serialListSelectsEachUnit();
    void diagnosisOfTheDeviceNode();
    void firstInterruptLetsTransfersFinish();
    void benchLoopUpdatesAgainOnlyAfterUnplug();
    void secondInterruptStopsAtBlockBoundary();
    void demoUnitsComeAndGo();
    void lateIdentificationStillUpdatesWhole_data();
    void lateIdentificationStillUpdatesWhole();
    void listShowsTheDateOfALateUnit_data();
    void listShowsTheDateOfALateUnit();
};

// Each row gives the number of units to attach, the command line, the exit code and a piece of
// text that standard error must contain. An empty text leaves standard error unchecked for success
// rows. The codes that occur here are 0 for success, 2 for wrong usage, 3 for no matching unit and
// 5 for a refused image.
void TestCtl::exitCodes_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("errorText");

    // Version, help and verify rows attach no unit, which shows that these verbs do not need one:
    // "verify" without a file ends with the usage code 2 and not with 3 for an empty bus.
    QTest::newRow("version") << 0 << QStringList {"--version"} << 0 << "";
    QTest::newRow("help") << 0 << QStringList {"--help"} << 0 << "";
    QTest::newRow("no verb") << 1 << QStringList {} << 2 << "no verb";
    QTest::newRow("unknown verb") << 1 << QStringList {"flash"} << 2 << "unknown verb";
    QTest::newRow("unknown option") << 1 << QStringList {"update", "--force"} << 2 << "force";
    QTest::newRow("option of another verb") << 1 << QStringList {"list", "--all"} << 2 << "--all";
    QTest::newRow("serial twice") << 1 << QStringList {"update", "--serial", "00000001", "--serial", "00000001"} << 2
                                  << "given twice";
    QTest::newRow("path and all") << 1 << QStringList {"update", "--path", "sim:unit-1", "--all"} << 2 << "exclude";
    QTest::newRow("verify without file") << 0 << QStringList {"verify"} << 2 << "FILE";
    QTest::newRow("list, no unit") << 0 << QStringList {"list"} << 3 << "no unit found";
    QTest::newRow("update, no unit") << 0 << QStringList {"update", "--yes"} << 3 << "no unit found";
    QTest::newRow("path matches none") << 1 << QStringList {"update", "--path", "sim:unit-9"} << 3
                                       << "no unit with path sim:unit-9";
    QTest::newRow("serial matches none") << 1 << QStringList {"info", "--serial", "ABC"} << 3 << "no unit with serial";
    // Without --yes this command could reach the confirmation prompt. The refusal has to come
    // first, because with two candidates there is no single unit to ask about.
    QTest::newRow("two units, no selector") << 2 << QStringList {"update"} << 2 << "pick one";
    QTest::newRow("two units share a serial") << 2 << QStringList {"update", "--serial", "00000001"} << 2
                                              << "pick one with --path";
    // An empty value must not count as a selector left out. One unit is attached in this row, so
    // an ignored --path would leave exactly one candidate and the update could go ahead on it.
    QTest::newRow("empty path") << 1 << QStringList {"update", "--path", ""} << 2 << "--path needs a value";
    QTest::newRow("empty serial") << 1 << QStringList {"info", "--serial", ""} << 2 << "--serial needs a value";
    QTest::newRow("blank serial") << 1 << QStringList {"update", "--serial", "  "} << 2 << "--serial needs a value";
    // The trailing comma makes a list of two entries, "00000001" and an empty one. The first
    // matches the attached unit, yet the whole list is refused instead of being trimmed to the
    // part that works.
    QTest::newRow("empty serial in a list") << 1 << QStringList {"update", "--serial", "00000001,"} << 2
                                            << "empty serial";
    QTest::newRow("empty image") << 1 << QStringList {"update", "--image", ""} << 2 << "--image needs a value";
    QTest::newRow("info, two serials") << 1 << QStringList {"info", "--serial", "00000001,00000002"} << 2
                                       << "one serial";
    // The unit itself is fine here, so code 5 comes from the image alone. The file is judged
    // before any question is put to the user, as the row has no --yes.
    QTest::newRow("image file missing") << 1 << QStringList {"update", "--image", "/nonexistent/x.dfu"} << 5
                                        << "cannot be read";
    QTest::newRow("all done") << 1 << QStringList {"update", "--yes"} << 0 << "";
}

void TestCtl::exitCodes()
{
    QFETCH(int, units);
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QFETCH(QString, errorText);
    // The units get the same product and serial on purpose: the row "two units share a serial"
    // needs a selector that matches both. Ids run from 1 to the number of units, which the loops
    // below rely on.
    for (int i = 0; i < units; ++i)
        attachUnit(L"RX330A--2018", L"00000001");

    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.code, expected);
    if (!errorText.isEmpty())
        QVERIFY2(run.err.contains(errorText), qPrintable(run.err));
    if (expected >= 2) {
        // Bad input: one clear message, never a partial send.
        QVERIFY(!run.err.isEmpty());
        // The units' own records are asked, not the program's output: a start request is the first
        // sign of a transfer, so zero for each id shows that the error came before anything was
        // sent.
        for (int id = 1; id <= units; ++id)
            QCOMPARE(SimBus::unitSnapshot(id).record().startRequests, 0);
    }
    // Two rows get here, the one without a selector and the one with the shared serial. In both
    // the user needs the paths to choose, since the serial cannot tell these units apart.
    if (expected == 2 && units == 2) // the refusal to guess names every unit
        QVERIFY(run.err.contains(pathOf(1)) && run.err.contains(pathOf(2)));
    // Compared in full, line end included, so that scripts can read the version from a single line
    // with nothing around it.
    if (arguments == QStringList {"--version"})
        QCOMPARE(run.out, QStringLiteral("rx330ctl ") + Ctl::version() + QLatin1Char('\n'));
    if (arguments == QStringList {"--help"}) {
        QVERIFY(run.out.contains("Exit codes") && run.out.contains("5  image refused"));
        QVERIFY(run.out.contains("7  a unit chosen is busy") && run.out.contains("8  declined"));
        for (const QString &line : run.out.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 79, qPrintable(line)); // fits an 80-column terminal
        // The other requests to end, in this system's terms.
#ifdef Q_OS_WIN
        QVERIFY(!run.out.contains("SIG") && run.out.contains("Closing the console window"));
#else
        QVERIFY(run.out.contains("SIGTERM and SIGHUP"));
#endif
    }
}

// A run over several units ends with one exit code: a failed transfer
// outweighs every refusal, and the refusals weigh in a fixed order. Units
// that were up to date, or dry runs, count as done.
void TestCtl::mixedVerdictsGiveOneExitCode_data()
{
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<int>("expected");

    using namespace LinkResult;
    QTest::newRow("none") << QList<int> {} << int(Ctl::kExitOk);
    QTest::newRow("ok, up to date, dry run") << QList<int> {kOk, kUpToDate, Verdicts::dryRun("x.dfu", 1).code}
                                             << int(Ctl::kExitOk);
    QTest::newRow("failed after every refusal")
        << QList<int> {kDenied, kImageRefused, kBusy, kDeclined, kNoReply} << int(Ctl::kExitFailed);
    QTest::newRow("stopped at a block") << QList<int> {kOk, kStopped} << int(Ctl::kExitFailed);
    QTest::newRow("open failed") << QList<int> {kOpenFailed, kDenied} << int(Ctl::kExitFailed);
    QTest::newRow("denied over refused") << QList<int> {kImageRefused, kDenied} << int(Ctl::kExitDenied);
    QTest::newRow("refused over busy") << QList<int> {kBusy, kImageRefused, kUpToDate} << int(Ctl::kExitImageRefused);
    QTest::newRow("busy over declined") << QList<int> {kDeclined, kBusy} << int(Ctl::kExitBusy);
    QTest::newRow("declined") << QList<int> {kDeclined, kOk} << int(Ctl::kExitDeclined);
}

void TestCtl::mixedVerdictsGiveOneExitCode()
{
    QFETCH(QList<int>, codes);
    QFETCH(int, expected);
    QCOMPARE(Verdicts::exitCode(std::vector<int>(codes.begin(), codes.end())), expected);
}

// The place of --json varies between rows. In "unparsable wait" it stands after the argument that
// fails, so the program has to know that JSON is wanted even when parsing did not get through the
// command line.
void TestCtl::errorsAreJsonUnderJson_data()
{
    QTest::addColumn<int>("units");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("kind");

    QTest::newRow("unknown option") << 1 << QStringList {"--json", "update", "--force"} << 2 << "usage";
    QTest::newRow("unparsable wait") << 1 << QStringList {"list", "--wait=soon", "--json"} << 2 << "usage";
    QTest::newRow("empty serial") << 1 << QStringList {"--json", "info", "--serial", ""} << 2 << "usage";
    QTest::newRow("no unit") << 0 << QStringList {"--json", "update", "--yes"} << 3 << "no-unit";
    QTest::newRow("info, no unit") << 0 << QStringList {"--json", "info"} << 3 << "no-unit";
    QTest::newRow("image refused") << 1 << QStringList {"--json", "update", "--image", "/nonexistent/x.dfu"} << 5
                                   << "image-refused";
}

void TestCtl::errorsAreJsonUnderJson()
{
    QFETCH(int, units);
    QFETCH(QStringList, arguments);
    QFETCH(int, expected);
    QFETCH(QString, kind);
    for (int i = 0; i < units; ++i)
        attachUnit(L"RX330A--2018", L"00000001");
    const CtlRun run = runCtl(arguments);
    QCOMPARE(run.code, expected);
    const QList<QJsonObject> lines = jsonLines(run.out);
    // A second line, such as a usage hint or a half-begun result, would break a reader that
    // expects one object, so the count is checked before the object is opened.
    QCOMPARE(lines.size(), 1); // one object, nothing else
    const QJsonObject error = lines.at(0).value("error").toObject();
    QCOMPARE(error.value("kind").toString(), kind);
    QCOMPARE(error.value("exitCode").toInt(), expected);
    QVERIFY(!error.value("message").toString().isEmpty());
    QVERIFY(run.err.contains(error.value("message").toString())); // the same words as on standard error
    QCOMPARE(lines.at(0).value("schema").toInt(), 1);

    // This does not depend on the row: --version ignores the units and puts --json after itself.
    // value(0) gives an empty object if there is no line, so a failure shows as a mismatch and not
    // as an access outside the list.
    const CtlRun version = runCtl({"--version", "--json"});
    QCOMPARE(jsonLines(version.out).value(0).value("version").toString(), Ctl::version());
}

// Both ways of asking for help on a verb must give the same text, so a change to one form cannot
// leave the other behind. Asking for help on an unknown verb is wrong usage and ends with 2.
void TestCtl::helpPerVerb()
{
    for (const QString &verb : QStringList {"list", "info", "images", "verify", "update"}) {
        const CtlRun asked = runCtl({"help", verb});
        QCOMPARE(asked.code, 0);
        QVERIFY2(asked.out.startsWith("Usage: rx330ctl [--json] " + verb), qPrintable(asked.out));
        QCOMPARE(runCtl({verb, "--help"}).out, asked.out);
        for (const QString &line : asked.out.split(QLatin1Char('\n')))
            QVERIFY2(line.size() <= 79, qPrintable(line));
    }
    QVERIFY(runCtl({"help", "update"}).out.contains("--each"));
    QCOMPARE(runCtl({"help", "flash"}).code, 2);
}

// Three units cover the three cases of the image fields: an image older than the firmware, a unit
// without a date, and a product with no built-in image.
void TestCtl::listJsonFieldByField()
{
    // The firmware date is given as BCD bytes with the low part first. 0x23, 0x20 read backwards
    // give 2023, and 0x00, 0x10 give 10:00, so the whole comes back as "202301011000" in the
    // firmware field.
    const int older = attachUnit(L"RX330A--2018", L"0107ABCD", {0x01, 0x01, 0x23, 0x20, 0x00, 0x10, 0, 0});
    const int noDate = attachUnit(L"RX330B-2018", L"00000002", kNoDate);
    const int unknown = attachUnit(L"RX999", L"00000003", kSameAsBuiltIn);
    // Set after the attach, on the emulated unit itself. 0x0203 has two different bytes, so
    // swapped bytes would show as 0x0302 in the check below.
    SimBus::withUnit(older, [](EmulatedUnit &unit) { unit.config().appInfoWord = 0x0203; });

    const CtlRun run = runCtl({"--json", "list"});
    QCOMPARE(run.code, 0);
    // The complete output is parsed as one document. Qt reports an error for text after the end of
    // the document too, so NoError also shows that nothing was printed around it.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(run.out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray units = document.object().value(QLatin1String("units")).toArray();
    QCOMPARE(units.size(), 3);

    const QJsonObject first = units.at(0).toObject();
    QCOMPARE(first.value("path").toString(), pathOf(older));
    QCOMPARE(first.value("product").toString(), QStringLiteral("RX330A--2018"));
    QCOMPARE(first.value("serial").toString(), QStringLiteral("0107ABCD"));
    QCOMPARE(first.value("firmware").toString(), QStringLiteral("202301011000"));
    QCOMPARE(first.value("appInfoWord").toInt(), 0x0203);
    QCOMPARE(first.value("image").toString(), QStringLiteral("rx330ah_fm.dfu"));
    QCOMPARE(first.value("imageVersion").toString(), QStringLiteral("V109"));
    // The built-in image is stamped 2022-07-12 13:54 and this unit reports 2023-01-01 10:00, so
    // the image is the older of the two. The word describes the image, not the unit.
    QCOMPARE(first.value("imageIs").toString(), QStringLiteral("older"));
    QCOMPARE(first.value("access").toString(), QStringLiteral("ok"));
    // isNull() is true for a JSON null but not for a key that is absent. This check and the ones
    // like it below therefore require the field to be there, with null in it.
    QVERIFY(first.value("reason").isNull());

    const QJsonObject second = units.at(1).toObject();
    QCOMPARE(second.value("path").toString(), pathOf(noDate));
    QCOMPARE(second.value("firmware").toString(), QString());
    QVERIFY(second.value("appInfoWord").isNull()); // serial 00000002 is not asked
    QCOMPARE(second.value("image").toString(), QStringLiteral("RX330B-2018_fm_v0109.dfu"));
    QCOMPARE(second.value("imageVersion").toString(), QStringLiteral("0109"));
    // Neither the unit nor its image carries a date, and the listing still says "same". The update
    // verb does not take that as up to date: upToDateUnitIsNotSentAgain shows that such a unit is
    // sent its image.
    QCOMPARE(second.value("imageIs").toString(), QStringLiteral("same"));

    const QJsonObject third = units.at(2).toObject();
    QCOMPARE(third.value("path").toString(), pathOf(unknown));
    QCOMPARE(third.value("firmware").toString(), QStringLiteral("202207121354"));
    // A product without a built-in image stays in the list, with its firmware date shown. Just the
    // three image fields turn null.
    QVERIFY(third.value("image").isNull());
    QVERIFY(third.value("imageVersion").isNull());
    QVERIFY(third.value("imageIs").isNull());
    QVERIFY(run.err.isEmpty()); // nothing but the document, and nothing on stderr
}

void TestCtl::infoSelectsOneUnit()
{
    // This unit is attached first and has another product, so a run that ignored the selector and
    // took the first unit would show the wrong path and the wrong image.
    attachUnit(L"RX330A--2018", L"00000001");
    const int wanted = attachUnit(L"RX330B--2018", L"00000002", kSameAsBuiltIn);
    const CtlRun run = runCtl({"info", "--json", "--serial", "00000002"});
    QCOMPARE(run.code, 0);
    const QJsonObject unit = QJsonDocument::fromJson(run.out.toUtf8()).object().value("unit").toObject();
    QCOMPARE(unit.value("path").toString(), pathOf(wanted));
    QCOMPARE(unit.value("image").toString(), QStringLiteral("rx330bh_fm.dfu"));
    QCOMPARE(unit.value("imageIs").toString(), QStringLiteral("same"));

    // The same unit again, now by path and as text. The text form writes the stamp "202207121354"
    // as "2022-07-12 13:54", while JSON keeps the digits together.
    const CtlRun text = runCtl({"info", "--path", pathOf(wanted)});
    QCOMPARE(text.code, 0);
    QVERIFY(text.out.contains("RX330B--2018") && text.out.contains("firmware: 2022-07-12 13:54"));
    QVERIFY(text.out.contains("the same as the unit's firmware"));
}

void TestCtl::imagesJson()
{
    const CtlRun run = runCtl({"images", "--json"});
    QCOMPARE(run.code, 0);
    const QJsonArray images = QJsonDocument::fromJson(run.out.toUtf8()).object().value("images").toArray();
    QCOMPARE(images.size(), 4);
    // The order of the built-in images is part of what is tested: files, products and the
    // conditions on i below all go by position. The first two images carry a date and a "V"
    // version, the last two have neither.
    const QStringList files {"rx330ah_fm.dfu", "rx330bh_fm.dfu", "RX330A-2018_fm_v0109.dfu", "RX330B-2018_fm_v0109.dfu"};
    const QStringList products {"RX330A--2018", "RX330B--2018", "RX330A-2018", "RX330B-2018"};
    for (int i = 0; i < 4; ++i) {
        const QJsonObject image = images.at(i).toObject();
        QCOMPARE(image.value("file").toString(), files.at(i));
        QCOMPARE(image.value("product").toString(), products.at(i));
        QCOMPARE(image.value("version").toString(), QString(i < 2 ? "V109" : "0109"));
        QCOMPARE(image.value("date").toString(), QString(i < 2 ? "2022-07-12" : ""));
        QCOMPARE(image.value("time").toString(), QString(i < 2 ? "13:54" : ""));
        // The sizes are those of whole files, header included. Their difference of 20480 bytes is
        // 1024 for each of the 20 blocks by which the transfers of 128 and 108 blocks differ.
        QCOMPARE(image.value("size").toInt(), i < 2 ? 131148 : 110668);
        QCOMPARE(image.value("crc").toString(), QStringLiteral("ok"));
    }
}

void TestCtl::verifyGoodAndBadFiles()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray good = makeImage(longFields("RX330A--2018", "V200", "202301011000"), 3000);
    // The signature and first chunk of a PNG picture: bytes 4..7 are no "0.4" tag.
    const QByteArray kPngStart("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    QByteArray badCrc = good;
    badCrc[200] = char(badCrc[200] ^ 0x01);
    QByteArray oldTag = good;
    oldTag[6] = '3'; // "0.3", CRC made right again
    resealCrc(oldTag);
    const QString goodPath = writeFile(dir, "good.dfu", good);
    const QStringList files {goodPath,
                             writeFile(dir, "crc.dfu", badCrc),
                             writeFile(dir, "short.dfu", good.left(ImageHeader::kHeaderSize)),
                             writeFile(dir, "long.dfu", QByteArray(ImageHeader::kHeaderSize + ImageHeader::kMaxPayloadSize + 1, 'x')),
                             writeFile(dir, "tag.dfu", oldTag),
                             writeFile(dir, "picture.png", kPngStart + QByteArray(200, '\x5A')),
                             dir.filePath("missing.dfu")};
    const QStringList verdicts {"ok", "bad CRC", "too short", "too long", "version tag", "not an image", "cannot be read"};
    const QStringList words {"ok", "bad-crc", "too-short", "too-long", "unsupported-tag", "not-an-image", "cannot-open"};

    const CtlRun run = runCtl(QStringList {"verify", "--json"} + files);
    QCOMPARE(run.code, 5);
    const QJsonArray results = QJsonDocument::fromJson(run.out.toUtf8()).object().value("files").toArray();
    QCOMPARE(results.size(), files.size());
    for (int i = 0; i < files.size(); ++i) {
        const QJsonObject result = results.at(i).toObject();
        QCOMPARE(result.value("file").toString(), files.at(i));
        QVERIFY2(result.value("verdict").toString().startsWith(verdicts.at(i)), qPrintable(result.value("verdict").toString()));
        QCOMPARE(result.value("verdictWord").toString(), words.at(i));
        // Every file there is has its size, refused or not.
        QCOMPARE(result.value("size").isNull(), i == files.size() - 1);
        if (i < files.size() - 1)
            QCOMPARE(result.value("size").toInt(), int(QFileInfo(files.at(i)).size()));
    }
    QCOMPARE(QJsonDocument::fromJson(run.out.toUtf8()).object().value("schema").toInt(), 1);
    const QJsonObject first = results.at(0).toObject();
    QCOMPARE(first.value("product").toString(), QStringLiteral("RX330A--2018"));
    QCOMPARE(first.value("version").toString(), QStringLiteral("V200"));
    QCOMPARE(first.value("date").toString(), QStringLiteral("2023-01-01"));
    QCOMPARE(first.value("time").toString(), QStringLiteral("10:00"));
    QCOMPARE(first.value("stamp").toString(), QStringLiteral("202301011000"));
    QCOMPARE(first.value("size").toInt(), good.size());
    QCOMPARE(results.at(1).toObject().value("crc").toString(), QStringLiteral("bad"));

    QCOMPARE(runCtl({"verify", goodPath}).code, 0);
    const CtlRun text = runCtl({"verify", files.at(1)});
    QCOMPARE(text.code, 5);
    QVERIFY(text.out.contains("refused: bad CRC"));
    QVERIFY(runCtl({"verify", goodPath}).out.contains("date 2023-01-01 10:00"));
}

// Four units of four products at once: one unplugged mid-transfer, one
// refusing the end check; the other two deliver their images byte for byte.
void TestCtl::allUnitsEachGetOneVerdict()
{
    // The four units differ in product, so each expects a different image. A mix-up between
    // transfers that run in one process would show in the bytes received.
    const int a = attachUnit(L"RX330A--2018", L"00000001");
    const int b = attachUnit(L"RX330B--2018", L"00000002");
    const int c = attachUnit(L"RX330A-2018", L"00000003", kNoDate);
    const int d = attachUnit(L"RX330B-2018", L"00000004", kNoDate);
    // Faults are set per unit and before the run. The bus drops b after 40 blocks, a fault of the
    // connection, while c takes its whole image and then answers the end check with "not valid", a
    // fault of the unit.
    SimBus::TransportFaults unplug;
    unplug.unplugAtBlock = 40;
    SimBus::setTransportFaults(b, unplug);
    EmulatedUnit::Faults refuse;
    refuse.endAppValid = 0;
    SimBus::setUnitFaults(c, refuse);
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);

    const CtlRun run = runCtl({"update", "--all", "--yes", "--json"});
    // Two of the four updates succeed, but any failed unit makes the run end with 1. The per-unit
    // lines below tell which ones.
    QCOMPARE(run.code, 1);
    const QList<QJsonObject> lines = jsonLines(run.out);
    QVERIFY2(!lines.isEmpty(), qPrintable(run.out));

    struct Expected { int unit; QString image; int blocks; QString result; int code; };
    // The result texts are matched letter for letter, so their odd spelling counts as part of the
    // output. The negative codes tell the failures apart: -1 for the write that failed on the
    // unplugged unit, -5 for the refused end check.
    const QList<Expected> expected {
        {a, "rx330ah_fm.dfu", 128, "ok", 0},
        {b, "rx330bh_fm.dfu", 128, "usb driver err, write!", -1},
        {c, "RX330A-2018_fm_v0109.dfu", 108, "firmware updat fail", -5},
        {d, "RX330B-2018_fm_v0109.dfu", 108, "ok", 0},
    };
    for (const Expected &unit : expected) {
        const QString path = pathOf(unit.unit);
        const QList<QJsonObject> starts = eventsOf(lines, "start", path);
        QCOMPARE(starts.size(), 1);
        QCOMPARE(starts.at(0).value("image").toString(), unit.image);
        QCOMPARE(starts.at(0).value("blocks").toInt(), unit.blocks);
        const QList<QJsonObject> results = eventsOf(lines, "result", path);
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).value("result").toString(), unit.result);
        QCOMPARE(results.at(0).value("code").toInt(), unit.code);
        const QList<QJsonObject> progress = eventsOf(lines, "progress", path);
        // On a progress line "blocks" is the total of the transfer, not the number done so far, so
        // it equals the figure on the start line throughout.
        for (const QJsonObject &line : progress)
            QCOMPARE(line.value("blocks").toInt(), unit.blocks);
        if (unit.code == 0) {
            QCOMPARE(progress.size(), 10); // one line at each tenth
            QCOMPARE(progress.last().value("percent").toInt(), 100);
            // The bytes come from the emulated unit and are held against the payload of the
            // built-in file, so an "ok" has to mean that the right data arrived, not just that the
            // program was content.
            QCOMPARE(receivedBytes(unit.unit), builtInPayload(unit.image));
        }
    }
    // 40 of 128 blocks are 31%, so the tenths at 10, 20 and 30 percent were passed and the one at
    // 40 was not.
    QCOMPARE(eventsOf(lines, "progress", pathOf(b)).size(), 3); // 40 of 128 blocks
    // Failed transfers are reported as result lines on standard output. Standard error stays empty
    // even though two units went wrong.
    QVERIFY(run.err.isEmpty());
    // Every link closed what it opened; the library was ended once, after the last link.
    QCOMPARE(SimBus::busCounters().openHandles, 0);
    QCOMPARE(SimBus::busCounters().exits, 1);
}

void TestCtl::progressWithoutTerminalHasNoEscape_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::newRow("pipe") << false;
    QTest::newRow("terminal") << true;
}

void TestCtl::progressWithoutTerminalHasNoEscape()
{
    QFETCH(bool, terminal);
    attachUnit(L"RX330A--2018", L"00000001");
    const CtlRun run = runCtl({"update", "--yes"}, terminal);
    QCOMPARE(run.code, 0);
    // Works both ways: a terminal has to get escape sequences and a pipe must not. The comparison
    // with the flag covers both rows in one line.
    QCOMPARE(run.out.contains(QChar(0x1b)), terminal);
    QVERIFY(!run.err.contains(QChar(0x1b)));
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.last(), pathOf(1) + QStringLiteral(": ok")); // the verdict closes the output
    QCOMPARE(run.out.count(pathOf(1) + QStringLiteral(": ok")), 1);
    if (!terminal) {
        QCOMPARE(lines.first(), pathOf(1) + QStringLiteral(": sending rx330ah_fm.dfu (128 blocks)"));
        QCOMPARE(lines.size(), 12); // start, ten tenths, verdict
        // Half of 128 blocks falls exactly on 64, so this line can be predicted in full.
        QVERIFY(lines.contains(pathOf(1) + QStringLiteral(": 50% (64/128 blocks)")));
    }
}

void TestCtl::selectorSendsToTheNamedUnitOnly_data()
{
    QTest::addColumn<QStringList>("selector");
    QTest::newRow("path") << QStringList {"--path", "sim:unit-2"};
    QTest::newRow("serial") << QStringList {"--serial", "00000002"};
    // The unit of this row has the serial "0000000B", so a match needs a comparison that ignores
    // case.
    QTest::newRow("serial, other case") << QStringList {"--serial", "0000000b"};

}

void TestCtl::selectorSendsToTheNamedUnitOnly()
{
    QFETCH(QStringList, selector);
    // Both units have the same product and would take the same image. The image cannot show which
    // unit was chosen, so the test looks at the start requests of this one and at the bytes of the
    // other.
    const int other = attachUnit(L"RX330A--2018", L"00000001");
    const int wanted = attachUnit(L"RX330A--2018", selector.contains("0000000b") ? L"0000000B" : L"00000002");
    const CtlRun run = runCtl(QStringList {"update", "--yes"} + selector);
    QCOMPARE(run.code, 0);
    QCOMPARE(SimBus::unitSnapshot(other).record().startRequests, 0);
    QCOMPARE(receivedBytes(wanted), builtInPayload("rx330ah_fm.dfu"));
}

void TestCtl::olderImageRefusedUnlessAllowed()
{
    const int unit = attachUnit(L"RX330A--2018", L"00000001", {0x01, 0x01, 0x23, 0x20, 0x00, 0x10, 0, 0});
    const CtlRun refused = runCtl({"update", "--yes", "--json"});
    QCOMPARE(refused.code, 5);
    const QList<QJsonObject> lines = jsonLines(refused.out);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("code").toInt(), LinkResult::kImageRefused);
    QVERIFY(lines.at(0).value("result").toString().contains("older"));
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);

    const CtlRun allowed = runCtl({"update", "--yes", "--allow-older"});
    QCOMPARE(allowed.code, 0);
    QCOMPARE(receivedBytes(unit), builtInPayload("rx330ah_fm.dfu"));
}

void TestCtl::userImageMustNameTheUnitsProduct()
{
    QTemporaryDir dir;
    const QByteArray mineImage = makeImage(longFields("RX330A--2018", "V200", "202301011000"), 5000);
    const QString mine = writeFile(dir, "a.dfu", mineImage);
    const QString other = writeFile(dir, "b.dfu", makeImage(longFields("RX330B--2018", "V200", "202301011000"), 5000));
    const int unit = attachUnit(L"RX330A--2018", L"00000001");

    const CtlRun refused = runCtl({"update", "--yes", "--image", other});
    QCOMPARE(refused.code, 5);
    QVERIFY(refused.out.contains("is for RX330B--2018"));
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);

    const CtlRun sent = runCtl({"update", "--yes", "--image", mine});
    QCOMPARE(sent.code, 0);
    QCOMPARE(receivedBytes(unit), mineImage.mid(ImageHeader::kHeaderSize));
}

void TestCtl::dryRunSendsNothing()
{
    const int unit = attachUnit(L"RX330A--2018", L"00000001");
    // No --yes is given and no answer is supplied: a dry run has nothing to confirm and goes
    // through without a prompt.
    const CtlRun run = runCtl({"update", "--dry-run"});
    QCOMPARE(run.code, 0);
    // 2432 packets are 19 for each of the 128 blocks, so the announced effort can be checked by
    // hand.
    QVERIFY(run.out.contains("would send rx330ah_fm.dfu (128 blocks, 2432 packets)"));
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);
}

void TestCtl::promptOnTerminalInput()
{
    const int unit = attachUnit(L"RX330A--2018", L"00000001");
    // The flags after the arguments say whether output and input are terminals, and the last
    // argument is what the user types. Input is a terminal and output is not, as when the output
    // goes to a file.
    const CtlRun declined = runCtl({"update"}, false, true, "n");
    // The question goes to standard error, which keeps it visible and out of the results when
    // standard output is redirected. The check on declined.out below holds the other half of this
    // rule.
    QVERIFY(declined.err.contains("[y/N]"));
    QVERIFY2(declined.err.contains(pathOf(unit) + " (serial 00000001): firmware 2021-03-01 09:30 -> rx330ah_fm.dfu, newer"),
             qPrintable(declined.err));
    QVERIFY(!declined.out.contains("[y/N]"));
    // Declining has an exit code of its own, listed as 8 in the help, so a script can tell a "no"
    // from a failed update.
    QCOMPARE(declined.code, int(Ctl::kExitDeclined));
    QVERIFY(declined.out.contains("declined"));
    QCOMPARE(SimBus::unitSnapshot(unit).record().startRequests, 0);
    // The same unit is used again without a reset. It still has its old firmware because the first
    // run sent nothing, so the question comes up a second time.
    const CtlRun accepted = runCtl({"update"}, false, true, "y");
    QCOMPARE(accepted.code, 0);
    QCOMPARE(receivedBytes(unit), builtInPayload("rx330ah_fm.dfu"));
}

void TestCtl::busyUnitIsLeftAlone()
{
    const int busy = attachUnit(L"RX330A--2018", L"00000001");
    const int free = attachUnit(L"RX330A--2018", L"00000002");
    UnitLock otherProgram;
    QCOMPARE(otherProgram.acquire(pathOf(busy).toUtf8()), UnitLock::Result::Taken);

    const CtlRun list = runCtl({"--json", "list"});
    QCOMPARE(list.code, int(Ctl::kExitBusy));
    const QJsonArray units = QJsonDocument::fromJson(list.out.toUtf8()).object().value("units").toArray();
    QCOMPARE(units.at(0).toObject().value("access").toString(), QStringLiteral("busy"));
    QCOMPARE(units.at(1).toObject().value("access").toString(), QStringLiteral("ok"));

    const CtlRun update = runCtl({"--json", "update", "--all", "--yes"});
    QCOMPARE(update.code, int(Ctl::kExitBusy));
    const QList<QJsonObject> lines = jsonLines(update.out);
    const QList<QJsonObject> verdict = eventsOf(lines, "result", pathOf(busy));
    QCOMPARE(verdict.size(), 1);
    QCOMPARE(verdict.at(0).value("code").toInt(), LinkResult::kBusy);
    QCOMPARE(verdict.at(0).value("result").toString(), QString::fromLatin1(Verdicts::kBusyText));
    QCOMPARE(eventsOf(lines, "result", pathOf(free)).at(0).value("code").toInt(), 0);
    QCOMPARE(SimBus::counters(busy).writes, 0); // never touched, not even identified
    QCOMPARE(receivedBytes(free), builtInPayload("rx330ah_fm.dfu"));

    otherProgram.release();
    QCOMPARE(runCtl({"update", "--path", pathOf(busy), "--yes"}).code, 0);
    QCOMPARE(receivedBytes(busy), builtInPayload("rx330ah_fm.dfu"));
}

void TestCtl::lockFailureIsSaidOnce_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("list") << QStringList {"list"};
    QTest::newRow("update --all") << QStringList {"update", "--all", "--yes"};
    QTest::newRow("update --all --json") << QStringList {"--json", "update", "--all", "--yes"};
}

// Without a usable lock folder every unit is opened (for its identification,
// and again for its transfer) without its lock: the run goes on as before
// there were locks, and says why once, on standard error.
void TestCtl::lockFailureIsSaidOnce()
{
    QFETCH(QStringList, arguments);
    const int a = attachUnit(L"RX330A--2018", L"00000001");
    const int b = attachUnit(L"RX330B--2018", L"00000002");
    QTemporaryDir dir;
    // The folder is named but not created, so making a lock file in it has to fail. Its place
    // inside a fresh temporary folder makes sure that no such folder happens to exist.
    const QString missingFolder = dir.filePath(QStringLiteral("gone"));
    // The old value is put back straight after the run and before the checks. A failed QCOMPARE
    // leaves the function at once, and a later restore would be skipped, leaving the following
    // tests with the missing folder.
    const QByteArray folder = qgetenv("RX330_LOCK_DIR");
    qputenv("RX330_LOCK_DIR", QFile::encodeName(missingFolder));
    const CtlRun run = runCtl(arguments);
    qputenv("RX330_LOCK_DIR", folder);
    QCOMPARE(run.code, 0);
    const QStringList notices = run.err.split(QLatin1Char('\n')).filter(QStringLiteral("without the unit lock"));
    // The rows with two units try to lock several times in one run, and each try fails, but there
    // must be one notice in total.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.at(0).startsWith(QStringLiteral("rx330ctl: going on without the unit lock (") + missingFolder
                                      + QStringLiteral("/rx330-unit-")),
             qPrintable(notices.at(0)));
#if defined(_WIN32)
    const int missing = 3; // ERROR_PATH_NOT_FOUND
#else
    const int missing = ENOENT;
#endif
    // The notice must give the system's own reason for this error code in words, so that the user
    // can tell a missing folder from one that may not be written.
    QVERIFY2(notices.at(0).contains(qt_error_string(missing)), qPrintable(notices.at(0)));
    // The list row sends nothing, so there are no received bytes to compare.
    if (arguments.contains(QStringLiteral("update"))) {
        QCOMPARE(receivedBytes(a), builtInPayload("rx330ah_fm.dfu"));
        QCOMPARE(receivedBytes(b), builtInPayload("rx330bh_fm.dfu"));
    }
}

void TestCtl::upToDateUnitIsNotSentAgain()
{
    const int same = attachUnit(L"RX330A--2018", L"00000001", kSameAsBuiltIn);
    const int older = attachUnit(L"RX330A--2018", L"00000002");
    const int noDate = attachUnit(L"RX330B-2018", L"00000003", kNoDate); // its image has no stamp either

    const CtlRun run = runCtl({"--json", "update", "--all", "--yes"});
    QCOMPARE(run.code, 0); // up to date counts as success
    const QList<QJsonObject> lines = jsonLines(run.out);
    const QJsonObject verdict = eventsOf(lines, "result", pathOf(same)).value(0);
    QCOMPARE(verdict.value("code").toInt(), LinkResult::kUpToDate);
    QVERIFY(verdict.value("result").toString().startsWith("already up to date"));
    QCOMPARE(SimBus::unitSnapshot(same).record().startRequests, 0);
    QCOMPARE(receivedBytes(older), builtInPayload("rx330ah_fm.dfu"));
    QCOMPARE(receivedBytes(noDate), builtInPayload("RX330B-2018_fm_v0109.dfu")); // no stamp is never "the same"

    const CtlRun again = runCtl({"update", "--path", pathOf(same), "--yes", "--allow-reinstall"});
    QCOMPARE(again.code, 0);
    QCOMPARE(receivedBytes(same), builtInPayload("rx330ah_fm.dfu"));
}

void TestCtl::serialListSelectsEachUnit()
{
    const int first = attachUnit(L"RX330A--2018", L"0107ABCD");
    const int skipped = attachUnit(L"RX330A--2018", L"00000002");
    const int third = attachUnit(L"RX330B--2018", L"00000003");
    // The list is split at the comma and compared without regard to case: "0107abcd" finds the
    // unit "0107ABCD". The unit between the two is left out, so the list is not taken as a range
    // or as "all".
    const CtlRun run = runCtl({"update", "--yes", "--serial", "0107abcd,00000003"});
    QCOMPARE(run.code, 0);
    QCOMPARE(receivedBytes(first), builtInPayload("rx330ah_fm.dfu"));
    QCOMPARE(receivedBytes(third), builtInPayload("rx330bh_fm.dfu"));
    QCOMPARE(SimBus::unitSnapshot(skipped).record().startRequests, 0);

    // One serial that matches nothing: nothing is sent to the others either.
    SimBus::reset();
    const int alone = attachUnit(L"RX330A--2018", L"0107ABCD");
    // The whole list is resolved before the first transfer. The first serial matches, but the
    // second does not, and the run ends with 3 while the matching unit stays untouched.
    QCOMPARE(runCtl({"update", "--yes", "--serial", "0107ABCD,FFFFFFFF"}).code, 3);
    QCOMPARE(SimBus::unitSnapshot(alone).record().startRequests, 0);
}

void TestCtl::permissionDeniedOpen_data()
{
    // The errno is what the emulated open fails with. From it follow the access word of the
    // listing, the exit code, the start of the update's verdict, and the advice in the reason
    // text.
    QTest::addColumn<int>("openErrno");
    QTest::addColumn<QString>("access");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("remedy");

    // What the user is told to do, in the terms of the system it runs on.
#if defined(Q_OS_WIN)
    const QString deniedRemedy = QStringLiteral("close any other program that uses the flash unit");
#else
    const QString deniedRemedy = QStringLiteral("70-rx330-updater.rules");
#endif
    QTest::newRow("denied") << EACCES << "denied" << 4 << ": permission denied" << deniedRemedy;
    // Windows' sharing violation: another program opened the unit for itself.
    QTest::newRow("kept by another program") << EBUSY << "busy" << 7 << ": busy" << "close that program";
}

void TestCtl::permissionDeniedOpen()
{
    QFETCH(int, openErrno);
    QFETCH(QString, access);
    QFETCH(int, exitCode);
    QFETCH(QString, verdict);
    QFETCH(QString, remedy);
    SimBus::UnitConfig config;
    // Makes each open of this unit fail while the unit still shows up on the bus. It can therefore
    // be listed with its path, though nothing can be asked of it.
    config.openErrno = openErrno;
    const int refused = SimBus::attach(config);
    const CtlRun list = runCtl({"list", "--json"});
    QCOMPARE(list.code, exitCode);
    const QJsonObject unit = QJsonDocument::fromJson(list.out.toUtf8()).object().value("units").toArray().at(0).toObject();
    QCOMPARE(unit.value("path").toString(), pathOf(refused));
    QCOMPARE(unit.value("access").toString(), access);
    QVERIFY(unit.value("reason").toString().contains(pathOf(refused)));
    QVERIFY2(unit.value("reason").toString().contains(remedy), qPrintable(unit.value("reason").toString()));
    // The update gives the same exit code as the listing, and its verdict starts with the path, so
    // the user sees which unit could not be opened.
    const CtlRun update = runCtl({"update", "--yes"});
    QCOMPARE(update.code, exitCode);
    QVERIFY2(update.out.startsWith(pathOf(refused) + verdict), qPrintable(update.out));
    QCOMPARE(SimBus::unitSnapshot(refused).record().startRequests, 0);
}

void TestCtl::diagnosisOfTheDeviceNode()
{
    using DeviceAccess::OpenFailure;
    // A path of another backend's form: nothing to look at.
    QCOMPARE(DeviceAccess::diagnoseOpenFailure("1-2:1.0", 0).failure, OpenFailure::Failed);
#if defined(Q_OS_LINUX)
    // The error passed in already says "denied". The result carries the path along, because the
    // text built from it has to name the node.
    const DeviceAccess::Diagnosis denied = DeviceAccess::diagnoseOpenFailure("/dev/hidraw7", EACCES);
    QCOMPARE(denied.failure, OpenFailure::Denied);
    QCOMPARE(denied.path, QByteArray("/dev/hidraw7"));
    // rx330ctl words what the core found.
    const QString reason = Ctl::openFailureText(denied);
    QVERIFY(reason.contains("/dev/hidraw7") && reason.contains("udevadm"));
    // A node the user may use is not called denied.
    QCOMPARE(DeviceAccess::diagnoseOpenFailure("/dev/null", 0).failure, OpenFailure::Failed);
    // A skip leaves the function at this point, but the checks above have already run and keep
    // their effect.
    if (::geteuid() == 0)
        QSKIP("running as root: every node passes the access check, so a node that only root may use cannot be shown");
    // /dev/mem: a character node that only root may open.
    if (!QFile::exists("/dev/mem"))
        QSKIP("no /dev/mem on this machine");
    // The error given is 0, so "denied" can come only from looking at the node itself. /dev/null
    // above gets the same 0 and ends as Failed, since its access check passes.
    QCOMPARE(DeviceAccess::diagnoseOpenFailure("/dev/mem", 0).failure, OpenFailure::Denied);
#endif
}

namespace {

// Raises SIGINT `count` times once the unit has acknowledged `afterBlocks` blocks.
// On Windows Ctrl-C reaches a program through its console, which a test
// process under Wine does not have: tests/windows/ctlprocess.sh sends the
// built rx330ctl-demo.exe its Ctrl-C instead (Wine turns SIGINT into
// CTRL_C_EVENT).
#if defined(Q_OS_WIN)
#define RX_SKIP_WITHOUT_CONSOLE() QSKIP("Ctrl-C needs a console; tests/windows/ctlprocess.sh sends it")
#else
// Has to be a macro: QSKIP returns from the function it stands in, and inside a helper it would
// leave just the helper. The tests use it as their first statement, before a thread exists that
// would have to be joined.
#define RX_SKIP_WITHOUT_CONSOLE()
#endif
// The caller has to join the thread, and the unit has to reach the given number of blocks, as the
// wait has no limit of its own. Waiting for acknowledged blocks also makes sure that the run is
// under way: SIGINT without a handler would end the test program.
std::thread interruptAfter(int unitId, int afterBlocks, int count)
{
    // The values are copied into the thread, because the parameters are gone once this function
    // has returned.
    return std::thread([unitId, afterBlocks, count] {
        while (SimBus::unitSnapshot(unitId).record().transfer.blocksAcknowledged < afterBlocks)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        for (int i = 0; i < count; ++i) {
            std::raise(SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(60)); // one look of the main loop each
        }
    });
}

} // namespace

void TestCtl::firstInterruptLetsTransfersFinish()
{
    RX_SKIP_WITHOUT_CONSOLE();
    const int a = attachUnit(L"RX330A--2018", L"00000001");
    const int b = attachUnit(L"RX330B--2018", L"00000002");
    // Gives the transfers a real duration. At full emulation speed both could be over before the
    // thread, which looks every 2 ms, had seen the tenth block.
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    // The thread has to exist before runCtl is called, since that call returns only when the run
    // is over.
    std::thread interrupter = interruptAfter(a, 10, 1);
    const CtlRun run = runCtl({"update", "--all", "--yes"});
    // Joined before the first check. A failed check returns from the test, and destroying a thread
    // that was not joined would end the whole program.
    interrupter.join();
    QCOMPARE(run.code, 0);
    QVERIFY(run.err.contains("letting the running transfers finish"));
    QCOMPARE(receivedBytes(a), builtInPayload("rx330ah_fm.dfu"));
    QCOMPARE(receivedBytes(b), builtInPayload("rx330bh_fm.dfu"));
}

void TestCtl::secondInterruptStopsAtBlockBoundary()
{
    RX_SKIP_WITHOUT_CONSOLE();
    const int a = attachUnit(L"RX330A--2018", L"00000001");
    const int b = attachUnit(L"RX330B--2018", L"00000002");
    SimBus::setPacing(SimBus::Pacing::UsbFullSpeed);
    // The same setup as the test above with one more signal. The pause between the two lets the
    // main loop see them separately: the first asks for a quiet end, the second for a stop.
    std::thread interrupter = interruptAfter(a, 10, 2);
    const CtlRun run = runCtl({"update", "--all", "--yes", "--json"});
    interrupter.join();
    QCOMPARE(run.code, 1);
    QVERIFY(run.err.contains("stopping every transfer at the next block boundary"));
    const QList<QJsonObject> lines = jsonLines(run.out);
    // The block count that triggers the signals is that of unit a, but the stop applies to both
    // transfers, so both are held to the same rules.
    for (int unitId : {a, b}) {
        const QList<QJsonObject> results = eventsOf(lines, "result", pathOf(unitId));
        QCOMPARE(results.size(), 1);
        QCOMPARE(results.at(0).value("result").toString(), QStringLiteral("stopped at a block boundary"));
        QCOMPARE(results.at(0).value("code").toInt(), -6);
        const EmulatedUnit::Transfer transfer = SimBus::unitSnapshot(unitId).record().transfer;
        // Whole blocks only, each acknowledged; the transfer did not run to its end.
        QCOMPARE(transfer.dataPackets, transfer.blocksAcknowledged * HidPacket::kPacketsPerBlock);
        QVERIFY(transfer.blocksAcknowledged < 128);
        if (unitId == a) // the interrupts came after its tenth block
            QVERIFY(transfer.blocksAcknowledged >= 10);
        // A stopped transfer must not ask for the end check, which belongs to a complete image.
        QCOMPARE(SimBus::unitSnapshot(unitId).record().endRequests, 0);
    }
}

// The bench loop in-process: a unit that stays is updated once; unplugged
// and plugged in again it is updated again; a unit whose lock another
// program holds waits, untouched, until the lock is free.
void TestCtl::benchLoopUpdatesAgainOnlyAfterUnplug()
{
    RX_SKIP_WITHOUT_CONSOLE(); // ended by SIGTERM, which ends a Windows program outright
    const int unit = attachUnit(L"RX330A--2018", L"00000001");
    const int locked = attachUnit(L"RX330B--2018", L"00000002");
    // Kept behind a pointer so that the bench thread can destroy it in the middle of the run. The
    // lock then goes the way it would when another program ends.
    auto otherProgram = std::make_unique<UnitLock>();
    QCOMPARE(otherProgram->acquire(pathOf(locked).toUtf8()), UnitLock::Result::Taken);
    auto starts = [](int id) { return SimBus::unitSnapshot(id).record().startRequests; };
    // Looks up to 500 times with 10 ms between, about five seconds, and then asks once more for
    // the answer. A condition that does not come true gives false and lets the bench carry on to
    // its signal.
    auto waitFor = [](const std::function<bool()> &condition) {
        for (int i = 0; i < 500 && !condition(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return condition();
    };
    // The bench side: plugs and unplugs, and notes what it saw; it always
    // ends the loop, so a failure never leaves the run waiting.
    QStringList failures;
    // The checks of the bench thread are collected as text, because a failed QCOMPARE there would
    // just leave the lambda. The list is written by that thread alone and read after the join, so
    // it needs no lock.
    auto expect = [&](bool condition, const char *what) {
        if (!condition)
            failures << QLatin1String(what);
    };
    // Captures by reference, so the join below has to come before the locals go out of scope.
    std::thread bench([&] {
        expect(waitFor([&] { return receivedBytes(unit) == builtInPayload("rx330ah_fm.dfu"); }), "first update");
        std::this_thread::sleep_for(std::chrono::milliseconds(1000)); // five looks with the unit still there
        expect(starts(unit) == 1, "not again while attached");
        expect(SimBus::counters(locked).writes == 0, "locked unit untouched");
        SimBus::unplug(unit);
        // Long enough for the loop to look while the unit is away: at five looks a second this
        // covers about two. A shorter gap could pass unnoticed and the unit would count as never
        // having left.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        SimBus::replug(unit);
        expect(waitFor([&] { return starts(unit) == 2; }), "again after the replug");
        otherProgram.reset(); // the other program ends: the unit is taken at the next look
        expect(waitFor([&] { return receivedBytes(locked) == builtInPayload("rx330bh_fm.dfu"); }), "once free");
        std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the verdicts are out
        std::raise(SIGTERM); // counts as Ctrl-C, and is not ignored under a background shell
    });
    // --each needs neither --yes nor a selector, and units may come and go while it runs. The call
    // returns when the bench thread raises its signal.
    const CtlRun run = runCtl({"--json", "update", "--each"});
    bench.join();
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join(", ")));
    // Ending the loop by a signal is the normal way out, so it is not an error.
    QCOMPARE(run.code, 0);
    const QList<QJsonObject> lines = jsonLines(run.out);
    QCOMPARE(eventsOf(lines, "result", pathOf(unit)).size(), 2);
    QVERIFY2(eventsOf(lines, "result", pathOf(locked)).size() == 1, qPrintable(run.out));
    for (const QJsonObject &result : eventsOf(lines, "result", pathOf(unit))) {
        QCOMPARE(result.value("code").toInt(), 0);
        QCOMPARE(result.value("serial").toString(), QStringLiteral("00000001"));
        // The emulated unit reports its old firmware even after the first update. The second round
        // is therefore a real transfer and not one skipped as up to date.
        QCOMPARE(result.value("firmware").toString(), QStringLiteral("202103010930"));
        QCOMPARE(result.value("imageStamp").toString(), QStringLiteral("202207121354"));
        QCOMPARE(result.value("schema").toInt(), 1);
    }
    QCOMPARE(lines.last().value("event").toString(), QStringLiteral("summary"));
    // The summary counts updates, not different units: two for the unit that was plugged in again
    // and one for the unit that waited for its lock make three.
    QCOMPARE(lines.last().value("units").toInt(), 3);
    QCOMPARE(lines.last().value("ok").toInt(), 3);
}

// The demo's units that appear late and leave after their verdict, as a
// unit does that restarts into its new firmware.
void TestCtl::demoUnitsComeAndGo()
{
    // In the description a semicolon separates units and a comma separates the settings of one
    // unit. The times are in milliseconds: the second unit comes after 0.3 seconds, the third
    // after ten minutes, far beyond the length of the test.
    std::vector<DemoUnits::Unit> units;
    std::string error;
    QVERIFY2(DemoUnits::parse("speed=instant,unplug-after-verdict,firmware=202103010930;"
                                      "speed=instant,plug-in=300,firmware=202103010930;plug-in=600000",
                                      units, error),
             error.c_str());
    {
        // This object owns the timed plug-ins. It sits in an inner block so that its end, with the
        // third unit still waiting, is part of what is tested.
        const DemoUnits attached(units);
        QCOMPARE(attached.unitIds().size(), size_t(3));
        // The late units already have their ids but are not on the bus yet, so rx330ctl cannot
        // find them.
        QVERIFY(!SimBus::isPlugged(2) && !SimBus::isPlugged(3));
        // No selector is needed, as the first unit is the one plugged in. With two present, the
        // run would end with the request to pick one.
        const CtlRun first = runCtl({"update", "--yes"});
        QCOMPARE(first.code, 0);
        QVERIFY(first.out.endsWith(pathOf(1) + QStringLiteral(": ok\n")));
        QVERIFY(!SimBus::isPlugged(1)); // gone once it had answered the end check
        // Polls until the timed plug-in has happened, with ten seconds as a generous limit for a
        // wait of 0.3.
        QTRY_VERIFY_WITH_TIMEOUT(SimBus::isPlugged(2), 10000);
        // Again a single candidate: the first unit has left after its verdict and the third has
        // not arrived.
        const CtlRun second = runCtl({"update", "--yes"});
        QCOMPARE(second.code, 0);
        QCOMPARE(receivedBytes(2), builtInPayload("rx330ah_fm.dfu"));
        QVERIFY(SimBus::isPlugged(2));
    } // the third unit's long wait ends with the description's owner
    // The end of the block has neither waited out the ten minutes nor plugged the unit in early.
    QVERIFY(!SimBus::isPlugged(3));
}

// Units that answer their identification after it gave up (no date shown):
// their late reply, read during the transfer or held for its opening, must
// not be taken for another exchange's; every unit ends "ok", its image whole.
void TestCtl::lateIdentificationStillUpdatesWhole_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("lateMs");
    // Two delays times three ways of running give six rows. The delays put the late reply at
    // different moments relative to the transfer, and the row name holds both values, as in
    // "single, 40 ms".
    for (const int lateMs : {40, 500}) {
        for (const char *mode : {"single", "all", "each"})
            QTest::newRow(qPrintable(QStringLiteral("%1, %2 ms").arg(QLatin1String(mode)).arg(lateMs)))
                << QString::fromLatin1(mode) << lateMs;
    }
}

void TestCtl::lateIdentificationStillUpdatesWhole()
{
    QFETCH(QString, mode);
    QFETCH(int, lateMs);
    // Older than the built-in images: a unit whose late reply comes in time
    // for a second identification shows its date and is updated all the same.
    const QString late = QStringLiteral("late=info@%1,firmware=202103010930").arg(lateMs);
    QString description = late;
    QStringList arguments {"--json", "update"};
    if (mode == QLatin1String("single")) {
        arguments << "--yes";
    } else if (mode == QLatin1String("all")) {
        // The first part sets no product and gets the default, the second names another. The two
        // units thus need different images, and a reply or block that went to the wrong transfer
        // would show.
        description = late + ";product=RX330B--2018," + late;
        arguments << "--all" << "--yes";
    } else {
#if defined(Q_OS_WIN)
        // The loop is ended by a signal here, which ends a Windows program
        // itself; tests/windows/ctlprocess.sh runs --each there.
        QSKIP("the bench loop ends on a signal; tests/windows/ctlprocess.sh runs --each");
#endif
        // The units arrive 200 and 700 ms after the start, so the loop meets them one after the
        // other instead of finding both at its first look.
        description = late + ",plug-in=200;product=RX330B--2018,plug-in=700," + late;
        arguments << "--each";
    }
    std::vector<DemoUnits::Unit> units;
    std::string error;
    QVERIFY2(DemoUnits::parse(description.toStdString(), units, error), error.c_str());
    const DemoUnits attached(units);
    // Goes by the order of the units in the description: the default product first, RX330B--2018
    // second. The single mode uses just the first entry.
    const QStringList images {"rx330ah_fm.dfu", "rx330bh_fm.dfu"};
    // Stays empty in the other two modes. joinable() is then false below, and nothing is joined.
    std::thread bench;
    if (mode == QLatin1String("each")) {
        // The bench side ends the loop once both units have their images, or gives up.
        bench = std::thread([&] {
            // At most 1500 looks 20 ms apart, about 30 seconds. The signal follows in either case,
            // so the loop in the main thread comes to an end and the checks can report what is
            // missing.
            for (int i = 0; i < 1500; ++i) {
                bool both = true;
                // A unit that has received an end request has had its transfer run to the end
                // check. The flag stays true only if this holds for each unit.
                for (size_t unit = 0; unit < attached.unitIds().size(); ++unit)
                    both = both && SimBus::unitSnapshot(attached.unitIds()[unit]).record().endRequests > 0;
                if (both)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the verdicts are out
            std::raise(SIGTERM);
        });
    }
    const CtlRun run = runCtl(arguments);
    if (bench.joinable())
        bench.join();
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    const QList<QJsonObject> lines = jsonLines(run.out);
    for (size_t unit = 0; unit < attached.unitIds().size(); ++unit) {
        const int id = attached.unitIds()[unit];
        const QList<QJsonObject> results = eventsOf(lines, "result", pathOf(id));
        // One result per unit: a late reply must not lead to a failed verdict followed by a second
        // try.
        QVERIFY2(results.size() == 1, qPrintable(run.out));
        QCOMPARE(results.at(0).value("result").toString(), QStringLiteral("ok"));
        QCOMPARE(results.at(0).value("code").toInt(), 0);
        // One snapshot serves the checks below, so they all describe the same state of the unit.
        const EmulatedUnit received = SimBus::unitSnapshot(id);
        QVERIFY(received.applicationWhole());
        QCOMPARE(receivedBytes(received), builtInPayload(images.at(int(unit))));
        // A single start request shows that the "ok" came from the first attempt. A transfer that
        // was upset by the late reply and then begun anew would count two.
        QCOMPARE(received.record().startRequests, 1);
    }
}


void TestCtl::listShowsTheDateOfALateUnit_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("imageIs");
    QTest::newRow("300 ms late") << "late=info@300,firmware=202103010930" << "202103010930" << "newer";
    QTest::newRow("500 ms late, the image older") << "late=info@500,firmware=202301011000" << "202301011000"
                                                  << "older";
    // Later than every look: shown without its date, as one that never answers.
    QTest::newRow("5 s late") << "late=info@5000,firmware=202301011000" << "" << "newer";
}

// The identification gives up in its own polling; `list` looks again, a
// poll apart, before it prints, so a late unit still shows its date and the
// image's verdict that depends on it.
void TestCtl::listShowsTheDateOfALateUnit()
{
    QFETCH(QString, description);
    QFETCH(QString, firmware);
    QFETCH(QString, imageIs);
    std::vector<DemoUnits::Unit> units;
    std::string error;
    QVERIFY2(DemoUnits::parse(description.toStdString(), units, error), error.c_str());
    const DemoUnits attached(units);
    const CtlRun run = runCtl({"--json", "list"});
    QVERIFY2(run.code == 0, qPrintable(run.out + run.err));
    const QJsonArray listed = QJsonDocument::fromJson(run.out.toUtf8()).object().value("units").toArray();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.at(0).toObject().value("firmware").toString(), firmware);
    QCOMPARE(listed.at(0).toObject().value("imageIs").toString(), imageIs);
    const EmulatedUnit::Record seen = SimBus::unitSnapshot(attached.unitIds().front()).record();
    QVERIFY(seen.productInfoRequests >= 1 && seen.productInfoRequests <= 1 + UnitEngine::kLateProductInfoLooks);
}

// Provides main() with an application object but no window system, so the tests also run on a
// machine without a display. The .moc file is included after it because the Q_OBJECT class is
// declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCtl)
#include "tst_ctl.moc"
