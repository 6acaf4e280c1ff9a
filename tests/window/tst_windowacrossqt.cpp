// The window as built with this build's Qt and as built with the other
// major version (the build in RX_COMPARE_BUILD): both builds' rxwidgettree
// describe it under the same locale, each on an X server of its own
// (xvfb-run), and the descriptions must agree widget by widget: forms, texts,
// geometry, states and fonts. Not the offscreen platform: its default font
// is not the one a desktop gives (and differs between Qt 5 and Qt 6).
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

namespace {

// Limit in milliseconds for one run of the program, the start of its X server included. A test row
// makes two runs one after the other, so it may wait about twice this long.
constexpr int kRunTimeoutMs = 60000;

// One run's output in two parts: the version from the first line, without its "qt " prefix, and
// the remaining lines in the order they were written. The order matters, as two descriptions are
// compared index by index.
struct Description {
    QString qtVersion;
    QStringList lines;
};

// Returns true with `description` filled, or false with the reason in `error`; on failure
// `description` is left as it was. Both builds must be given the same locale and arguments, or
// their descriptions cannot be compared.
bool describeWindow(const QString &program, const QString &locale, const QStringList &arguments,
                    Description &description, QString &error)
{
    const QString xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    if (xvfbRun.isEmpty()) {
        error = QStringLiteral("xvfb-run is missing (package xvfb)");
        return false;
    }
    // Local on purpose of its lifetime: after a timeout the early return destroys it, and a
    // QProcess destroyed while running kills its process.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // Drawing goes through the raster engine; the OpenGL integration would
    // only be loaded.
    environment.insert(QStringLiteral("QT_XCB_GL_INTEGRATION"), QStringLiteral("none"));
    environment.insert(QStringLiteral("LANG"), locale);
    environment.insert(QStringLiteral("LC_ALL"), locale);
    // LANGUAGE can outrank LC_ALL in the choice of the interface language, so the caller's own
    // value must not reach the program.
    environment.insert(QStringLiteral("LANGUAGE"), QString());
    // A desktop's theme, style, scaling or font would differ between the
    // machines' Qt 5 and Qt 6 set-ups, not between the builds.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                             "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                             "QT_QPA_PLATFORMTHEME", "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR",
                             "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR", "QT_ENABLE_HIGHDPI_SCALING",
                             "QT_FONT_DPI"})
        environment.remove(QString::fromLatin1(name));
    process.setProcessEnvironment(environment);
    // "-a" lets xvfb-run look for a free display number, so a server that is already running does
    // not get in the way. A failed start is not checked here: waitForFinished then returns false.
    process.start(xvfbRun, QStringList {QStringLiteral("-a"), QStringLiteral("-s"),
                                        QStringLiteral("-screen 0 1024x768x24"), program}
                               + arguments);
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        // The running state is asked first, because exitStatus says nothing useful about a process
        // that has not ended. Both outputs go in last and in one call, so "%1" inside them is not
        // taken for a marker.
        error = QStringLiteral("%1 %2 failed (%3, exit code %4)\n--- output\n%5--- errors\n%6")
                    .arg(program, arguments.join(QLatin1Char(' ')),
                         process.state() != QProcess::NotRunning ? QStringLiteral("timed out")
                         : process.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed")
                                                                      : QStringLiteral("ended"))
                    .arg(process.exitCode())
                    .arg(QString::fromUtf8(process.readAllStandardOutput()),
                         QString::fromUtf8(process.readAllStandardError()));
        return false;
    }
    QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'));
    // The final line break makes split return an empty last element. Only trailing ones go; an
    // empty line further up stays, so that the indexes still follow the output.
    while (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    // An exit code of 0 is not enough: without the version line the rest cannot be trusted to be a
    // description.
    if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("qt "))) {
        error = program + QStringLiteral(" wrote no description");
        return false;
    }
    description.qtVersion = lines.takeFirst().mid(3);
    description.lines = lines;
    return true;
}

// "  label_5 QLabel geometry=..." -> "label_5"
QString describedName(const QString &line)
{
    // Without trimmed, the indentation would count as separators and field 0 of an indented line
    // would be empty.
    return line.trimmed().section(QLatin1Char(' '), 0, 0);
}

} // namespace

class WindowAcrossQt : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void sameWindowWithBothQtVersions_data();
    void sameWindowWithBothQtVersions();

private:
    QString ownProgram = QStringLiteral(RX_WIDGETTREE_OWN);
    QString otherProgram = QStringLiteral(RX_WIDGETTREE_OTHER);
};

void WindowAcrossQt::initTestCase()
{
    // A failure here makes QtTest skip the test rows, so a missing build is reported once and not
    // by each row.
    QVERIFY2(QFileInfo(otherProgram).isExecutable(),
             qPrintable(otherProgram + QStringLiteral(" is missing: build the other Qt version's tree first")));
}

void WindowAcrossQt::sameWindowWithBothQtVersions_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expectedObjects");

    // Objects that must turn up in the description. Two programs that both described too little
    // would still agree with each other, and this list catches that.
    const QStringList window = {QStringLiteral("Widget"), QStringLiteral("label_5"), QStringLiteral("label_3"),
                                QStringLiteral("horizontalLayout_3"), QStringLiteral("pushButtonLoad"),
                                QStringLiteral("textBrowser_uiguide"), QStringLiteral("label_Url")};
    const QStringList about = window + QStringList {QStringLiteral("Dialog"), QStringLiteral("label_image")};
    const QStringList unit = {QStringLiteral("--unit")};
    const QStringList update = {QStringLiteral("--unit"), QStringLiteral("--update")};
    const QStringList unitAbout = {QStringLiteral("--unit"), QStringLiteral("--about")};

    // The plain literal is stored as a QString, which is the type that the "locale" column and
    // QFETCH expect.
    QTest::newRow("english") << "en_US.UTF-8" << QStringList() << window;
    QTest::newRow("english, unit shown, About box") << "en_US.UTF-8" << unitAbout << about;
    QTest::newRow("chinese") << "zh_CN.UTF-8" << QStringList() << window;
    QTest::newRow("english, after an update") << "en_US.UTF-8" << update << window;
    QTest::newRow("chinese, unit shown, About box") << "zh_CN.UTF-8" << unitAbout << about;
    QTest::newRow("other language, unit shown") << "de_DE.UTF-8" << unit << window;
}

void WindowAcrossQt::sameWindowWithBothQtVersions()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expectedObjects);

    Description own;
    Description other;
    QString error;
    // QVERIFY2 leaves the function on failure, so the second program starts only after the first
    // has given a description.
    QVERIFY2(describeWindow(ownProgram, locale, arguments, own, error), qPrintable(error));
    QVERIFY2(describeWindow(otherProgram, locale, arguments, other, error), qPrintable(error));
    // Two builds of the same Qt would prove nothing.
    QVERIFY2(own.qtVersion.section(QLatin1Char('.'), 0, 0) != other.qtVersion.section(QLatin1Char('.'), 0, 0),
             qPrintable(QStringLiteral("both builds use Qt ") + own.qtVersion));

    // Names are taken from this build alone; the comparison below then carries the result over to
    // the other one.
    QStringList names;
    for (const QString &line : own.lines)
        names << describedName(line);
    for (const QString &name : expectedObjects)
        QVERIFY2(names.contains(name), qPrintable(name + QStringLiteral(" is not described")));

    const QString ownQt = QStringLiteral("Qt ") + own.qtVersion + QStringLiteral(": ");
    const QString otherQt = QStringLiteral("Qt ") + other.qtVersion + QStringLiteral(": ");
    for (int i = 0; i < qMin(own.lines.size(), other.lines.size()); ++i) {
        QVERIFY2(own.lines[i] == other.lines[i],
                 qPrintable(QStringLiteral("line %1 differs\n").arg(i + 2) + ownQt + own.lines[i]
                            + QLatin1Char('\n') + otherQt + other.lines[i]));
    }
    // Reached only when the shared lines are equal, so a different count means extra lines at the
    // end of one description.
    QVERIFY2(own.lines.size() == other.lines.size(),
             qPrintable(QStringLiteral("%1%2 lines, %3%4 lines")
                            .arg(ownQt).arg(own.lines.size()).arg(otherQt).arg(other.lines.size())));
}

// This process starts others and shows no window itself, so it needs no display of its own.
QTEST_GUILESS_MAIN(WindowAcrossQt)
#include "tst_windowacrossqt.moc"
