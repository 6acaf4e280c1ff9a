// The window's texts in the language of the system locale. ctest runs this
// program once per locale (LANG and LC_ALL set before start, as Qt reads the
// locale once); RX_EXPECTED_LANGUAGE says which texts that locale must give:
// "chinese", "english", or "other" (a third language: English texts).
#include <QCheckBox>
#include <QDialog>
#include <QFontMetricsF>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include "engine/linkresult.h"
#include "boxcatcher.h"
#include "sim/simbus.h"
#include "widget.h"

namespace {

// Other is kept apart from English because the caption of the hidden check box differs between
// them; the remaining expectations treat the two alike.
enum class Expected { Chinese, English, Other };

// An unset or unknown value counts as English, so a run by hand without the variable needs an
// English locale to pass.
Expected expectedLanguage()
{
    const QByteArray value = qgetenv("RX_EXPECTED_LANGUAGE");
    if (value == "chinese")
        return Expected::Chinese;
    if (value == "other")
        return Expected::Other;
    return Expected::English;
}

// Gives the expected text for the current run. A third language takes the English argument, so a
// text that differs there, as in hiddenCheckBoxCaption, cannot be checked with this.
QString pick(const char *chinese, const char *english)
{
    return QString::fromUtf8(expectedLanguage() == Expected::Chinese ? chinese : english);
}

// Compared with the browser's plain text character by character, so spacing, spelling and
// punctuation must stay equal to what the window shows.
const char kEnglishGuide[] =
    "1. Open the update software.\r\n"
    "2. Connect the lens to the computer with USB cable.\r\n"
    "3. Hold KEY [MODE] and Power ON .\r\n"
    "4. Click [Start] to update the firmware.\r\n"
    "5. Please waiting for upgrading finished.\r\n"
    "6. Disconnect USB cable.\r\n";

const char kChineseGuide[] =
    "1、打开更新软件;\r\n"
    "2、通过USB线将镜头连接到电脑;\r\n"
    "3、按住[MODE]键开机;\r\n"
    "4、点击\"更新(U)\"开始固件更新;\r\n"
    "5、更新过程中，升级界面将提示更新进度，请等待更新完成;\r\n"
    "6、断开产品与USB线的连接;\r\n";

// Each CR LF ends one plain-text line, so each line is one paragraph and the
// final break leaves an empty last one.
QString guideAsShown(const char *guide)
{
    QString text = QString::fromUtf8(guide);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

// The smallest font size the window may use for a text that is too wide.
constexpr qreal kLegiblePointSize = 7.5;

// Every label and push button of `window` that shows a text, with the width
// its text takes in the widget's own font and the width the widget has for
// it after layout; "" when all fit, else one line per widget that does not.
QString textsWiderThanTheirWidgets(QWidget &window)
{
    QStringList problems;
    const QList<QWidget *> widgets = window.findChildren<QWidget *>();
    for (QWidget *widget : widgets) {
        // findChildren also goes into dialogs owned by the window. Their widgets belong to another
        // top-level window and are left out here; the About box is measured by a call of its own.
        // Invisible widgets are left out as well.
        if (widget->window() != &window || !widget->isVisible())
            continue;
        // A widget that is neither a label nor a push button keeps these starting values and is
        // dropped by the empty-text test below.
        qreal needed = -1;
        int room = 0;
        QString text;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            // The same choice the label makes for itself: under AutoText it is the content that
            // decides. Measured as plain text, the tags of a link would count towards its width.
            if (label->textFormat() == Qt::RichText
                || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text))) {
                QTextDocument document;
                document.setDefaultFont(label->font());
                // A QTextDocument has a margin by default, which would be added to the width on
                // both sides.
                document.setDocumentMargin(0);
                document.setHtml(text);
                needed = document.idealWidth();
            } else {
                // Passing the label makes the metrics use its own resolution.
                needed = QFontMetricsF(label->font(), label).horizontalAdvance(text);
            }
            room = label->contentsRect().width();
        } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
            text = button->text();
            needed = QFontMetricsF(button->font(), button).horizontalAdvance(text);
            // The style needs the button's rectangle and state to work out the room inside the
            // frame; an option left at its defaults would give a width unrelated to this button.
            QStyleOptionButton option;
            option.initFrom(button);
            room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        }
        if (text.isEmpty())
            continue;
        // pointSizeF is -1 for a font set in pixels, so the size is converted: 10 pixels at 96 dpi
        // are 10 * 72 / 96 = 7.5 points, just the smallest size allowed.
        const qreal points = widget->font().pointSizeF() > 0
                                 ? widget->font().pointSizeF()
                                 : widget->font().pixelSize() * 72.0 / widget->logicalDpiY();
        // A text fails by being too wide or by being drawn too small, so shrinking the font
        // without limit is no way to pass. The 0.01 absorbs rounding: 100.005 pixels in 100 still
        // fit, 100.02 do not.
        if (needed > room + 0.01 || points < kLegiblePointSize - 0.01)
            problems.append(QStringLiteral("%1 \"%2\": %3 px in %4 px at %5 pt")
                                .arg(widget->objectName(), text)
                                .arg(needed, 0, 'f', 1)
                                .arg(room)
                                .arg(points));
    }
    return problems.join(QLatin1Char('\n'));
}

// The widgets whose place and size the forms fix; fitting a text must not move them.
void checkFixedGeometry(QWidget &window, const QList<QPair<const char *, QRect>> &expected)
{
    // QVERIFY2 returns from this helper only, not from the test that called it. A caller with more
    // steps to do must ask QTest::currentTestFailed() afterwards. Positions are relative to each
    // widget's parent.
    for (const auto &item : expected) {
        QWidget *widget = window.findChild<QWidget *>(QString::fromLatin1(item.first));
        QVERIFY2(widget, item.first);
        QVERIFY2(widget->geometry() == item.second, item.first);
    }
}

} // namespace

class WindowLanguage : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this before each test function and before each data row, so a unit attached by
    // one does not carry over to the next.
    void init();
    void startUpTexts_data();
    void startUpTexts();
    void titleAndGuide();
    void captionColumnFollowsLanguage();
    void hiddenCheckBoxCaption();
    void noUnitWarningInLanguage();
    void updateStatusInLanguage();
    void aboutDialogInLanguage();
    void buttonsHaveNoAccelerators();
    void everyTextFitsItsWidget_data();
    void everyTextFitsItsWidget();
};

void WindowLanguage::init()
{
    SimBus::reset();
}

void WindowLanguage::startUpTexts_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("expected");

    QTest::newRow("device caption") << "label" << pick("设备信息", "Device Infor:");
    QTest::newRow("device line") << "label_5" << pick("未连接", "Not connnect");
    QTest::newRow("firmware caption") << "label_2" << pick("固件信息", "Firmware Infor:");
    // Not passed through pick: the line is the same in every language.
    QTest::newRow("firmware line") << "label_3" << QStringLiteral("RX330A--2018  V109");
    QTest::newRow("link caption") << "label_6" << pick("请从TORVANE官网获取最新固件:", "Please Get latest updates at:");
    QTest::newRow("update button") << "pushButtonLoad" << pick("更新(U)", "Update");
    QTest::newRow("about button") << "pushButton_3" << pick("关于(A)", "About");
    QTest::newRow("status line") << "label_result" << QString();
}

void WindowLanguage::startUpTexts()
{
    QFETCH(QString, objectName);
    QFETCH(QString, expected);

    // The window is not shown here, so the texts have to be in place when the constructor returns.
    Widget window;
    // Looked up as a plain QWidget because the rows name both labels and buttons; the casts below
    // then choose how to read the text.
    QWidget *widget = window.findChild<QWidget *>(objectName);
    QVERIFY(widget);
    QString shown;
    if (auto *label = qobject_cast<QLabel *>(widget))
        shown = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        shown = button->text();
    QCOMPARE(shown, expected);
}

void WindowLanguage::titleAndGuide()
{
    Widget window;
    window.show();
    QCOMPARE(window.windowTitle(), pick("RX330A/B 2018 更新程序", "RX330A/B 2018 Updater "));
    const QString guide = expectedLanguage() == Expected::Chinese ? guideAsShown(kChineseGuide)
                                                                  : guideAsShown(kEnglishGuide);
    QCOMPARE(child<QTextBrowser>(window, "textBrowser_uiguide")->toPlainText(), guide);
    QCOMPARE(child<QTextBrowser>(window, "textBrowser_uiguide")->document()->blockCount(), 7);

    // The link is the same in every language and opens in the system's browser.
    auto *link = child<QLabel>(window, "label_Url");
    QVERIFY(link->text().contains(QLatin1String("href=\"https://www.example.com/\"")));
    QVERIFY(link->text().contains(QLatin1String(">www.example.com</a>")));
    QVERIFY(link->openExternalLinks());

    auto *bar = child<QProgressBar>(window, "progressBar");
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    QCOMPARE(bar->value(), 0);
    QVERIFY(!bar->isTextVisible());
    // A screen reader's name for it, and each value's caption, in the window's language.
    QCOMPARE(bar->accessibleName(), pick("更新进度", "Update progress"));
    QCOMPARE(child<QLabel>(window, "label_5")->accessibleDescription(), pick("设备信息", "Device Infor:"));
    QCOMPARE(child<QLabel>(window, "label_3")->accessibleDescription(), pick("固件信息", "Firmware Infor:"));
}

void WindowLanguage::captionColumnFollowsLanguage()
{
    Widget window;
    // The Chinese captions are shorter, so their column may be at most 60 pixels wide instead of
    // 90. Both captions share the limit, which keeps the texts beside them aligned.
    const int width = expectedLanguage() == Expected::Chinese ? 60 : 90;
    QCOMPARE(child<QLabel>(window, "label")->maximumWidth(), width);
    QCOMPARE(child<QLabel>(window, "label_2")->maximumWidth(), width);
}

void WindowLanguage::hiddenCheckBoxCaption()
{
    Widget window;
    window.show();
    auto *checkBox = child<QCheckBox>(window, "cb_usr");
    QVERIFY(checkBox->isHidden());
    QVERIFY(checkBox->isChecked());
    // The one text with three variants, so it is chosen here and not by pick.
    const char *caption = "EnableAutoControl";
    if (expectedLanguage() == Expected::Chinese)
        caption = "允许自动控制环模式";
    else if (expectedLanguage() == Expected::Other)
        caption = "EnableControl";
    QCOMPARE(checkBox->text(), QString::fromUtf8(caption));
}

void WindowLanguage::noUnitWarningInLanguage()
{
    Widget window;
    // Created before the click, so that it is already in place when the warning box appears. No
    // unit is attached in this test, which is what leads to the warning.
    BoxCatcher catcher;
    child<QPushButton>(window, "pushButtonLoad")->click();
    QCOMPARE(catcher.boxes.size(), 1);
    QCOMPARE(catcher.boxes[0].title, pick("警告", "Warning"));
    QCOMPARE(catcher.boxes[0].text, pick("设备未连接!", "DEVICE NOT FOUND!"));
}

void WindowLanguage::updateStatusInLanguage()
{
    // Attached before the window exists, so the window finds the unit from the start.
    SimBus::attach();
    Widget window;
    auto *button = child<QPushButton>(window, "pushButtonLoad");
    auto *status = child<QLabel>(window, "label_result");
    QTRY_COMPARE(child<QLabel>(window, "label_3")->text(), QStringLiteral("RX330A--2018  V109"));
    QStringList statuses;
    // Polls the status label and notes each change once, skipping the empty text. Declared after
    // `statuses`, the timer is destroyed before it, so the callback cannot run with a dead list.
    QTimer watch;
    connect(&watch, &QTimer::timeout, this, [&] {
        if (!status->text().isEmpty() && (statuses.isEmpty() || statuses.last() != status->text()))
            statuses.append(status->text());
    });
    // Started before the click; otherwise the first status could be replaced before it was noted.
    watch.start(1);
    button->click();
    // The waiting macro runs the event loop, which lets both the update and the polling timer go
    // on. An update outlasts the usual five seconds of QTRY, hence the longer limit. Once it
    // passes, the list is not empty and first() is valid.
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(pick("升级完成", "Updated successfully")), 20000);
    QCOMPARE(statuses.first(), pick("升级中", "Updating"));
}

void WindowLanguage::aboutDialogInLanguage()
{
    Widget window;
    window.show();
    child<QPushButton>(window, "pushButton_3")->click();
    // Looked up straight after the click, so this relies on the click returning while the dialog
    // is still open, as a child of the window.
    auto *dialog = window.findChild<QDialog *>(QStringLiteral("Dialog"));
    QVERIFY(dialog);
    QCOMPARE(dialog->windowTitle(), pick("关于", "About"));
    // The version is the project's (project(... VERSION) in CMakeLists.txt).
    const QString version = QStringLiteral(RX_PROJECT_VERSION);
    QCOMPARE(child<QLabel>(*dialog, "label_app_name")->text(),
             pick("TORVANE 固件更新工具 版本: ", "TORVANE Fimrware Update Tool  Version: ") + version);
    QCOMPARE(child<QLabel>(*dialog, "label_company")->text(),
             pick("托尔万影像有限公司", "TORVANE Imaging Co., Ltd."));
    dialog->reject();
}

void WindowLanguage::buttonsHaveNoAccelerators()
{
    // "(U)" and "(A)" are plain characters: Alt+U and Alt+A do nothing.
    Widget window;
    window.show();
    window.activateWindow();
    // Shortcuts are matched only in the active window. Without this wait the keys might do nothing
    // for that reason alone, and the checks below would pass wrongly.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Each key would leave its own trace if it worked: Alt+U a warning box, as no unit is
    // attached, and Alt+A the About dialog.
    BoxCatcher catcher;
    QTest::keyClick(&window, Qt::Key_U, Qt::AltModifier);
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    // There is no event to wait for when nothing should happen, so a late reaction gets 100 ms to
    // show itself.
    QTest::qWait(100);
    QVERIFY(catcher.boxes.isEmpty());
    QVERIFY(window.findChildren<QDialog *>().isEmpty());

    // The same keys do reach a button whose caption marks them, so the check can fail.
    child<QPushButton>(window, "pushButton_3")->setText(QStringLiteral("&A"));
    QTest::keyClick(&window, Qt::Key_A, Qt::AltModifier);
    // A button reached by its shortcut plays a short press before it clicks, so the dialog is
    // waited for.
    QTRY_COMPARE(window.findChildren<QDialog *>().size(), 1);
}

void WindowLanguage::everyTextFitsItsWidget_data()
{
    // The fonts of a Debian desktop at the default sizes of common desktops
    // (a Chinese desktop draws Latin text in its Chinese font too); the
    // About box sets its own sizes.
    QTest::addColumn<QString>("family");
    QTest::addColumn<int>("points");
    // Two families at 9, 10, 11 and 12 points give eight rows.
    for (const char *family : {"DejaVu Sans", "WenQuanYi Zen Hei"})
        for (int points = 9; points <= 12; ++points)
            QTest::addRow("%s %d pt", family, points) << QString::fromLatin1(family) << points;
}

void WindowLanguage::everyTextFitsItsWidget()
{
    QFETCH(QString, family);
    QFETCH(int, points);
    const QFont original = QApplication::font();
    // Set before the window is built, so that its construction and layout already use this font.
    QApplication::setFont(QFont(family, points));
    // The font belongs to the whole application, and a failed check returns early; the guard
    // restores it on each way out. Being declared before the window, it runs after the window is
    // destroyed.
    auto restoreFont = qScopeGuard([&] { QApplication::setFont(original); });

    Widget window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Handles layout and paint events still queued after the window appears, so the widths
    // measured below are final.
    QApplication::processEvents();
    // The same rectangles hold for every font row: a larger font may change how a text is drawn,
    // but not where its widget sits. They are checked only after all the texts have been shown.
    const QList<QPair<const char *, QRect>> windowGeometry = {
        {"progressBar", QRect(20, 110, 361, 20)},     {"label_result", QRect(20, 135, 181, 21)},
        {"layoutWidget", QRect(21, 11, 361, 18)},     {"layoutWidget1", QRect(21, 39, 361, 18)},
        {"layoutWidget2", QRect(35, 70, 301, 27)},    {"textBrowser_uiguide", QRect(20, 160, 361, 141)},
        {"label_6", QRect(10, 300, 191, 25)},         {"label_Url", QRect(210, 300, 171, 25)},
    };
    QString problems = textsWiderThanTheirWidgets(window);
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("no unit:\n") + problems));

    // The texts set while the window runs: the unit's line, the firmware
    // line of its image and the status line in every state.
    SimBus::attach();
    auto *device = child<QLabel>(window, "label_5");
    // Here the unit arrives while the window is open, so its line changes at run time and has to
    // be fitted again.
    QTRY_COMPARE(device->text(), QStringLiteral("RX330A--2018 202207121354"));
    QApplication::processEvents();
    problems = textsWiderThanTheirWidgets(window);
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("unit shown:\n") + problems));
    // Reports handed straight to the window's slot, so that each status text appears without a
    // transfer.
    const QList<QPair<const char *, int>> reports = {
        {TransferReport::kLoading, 50}, {TransferReport::kOk, 0}, {TransferReport::kNoAck, LinkResult::kNoReply}};
    for (const auto &report : reports) {
        // The slot is found by name and argument types. invokeMethod returns false when they do
        // not match, so a renamed slot fails here and does not pass unnoticed.
        QVERIFY(QMetaObject::invokeMethod(&window, "HidLoadEndSlot", Q_ARG(QString, QString::fromLatin1(report.first)),
                                          Q_ARG(uint, uint(report.second))));
        // The width check skips empty texts, so a status that stayed empty would otherwise count
        // as fitting.
        QVERIFY(!child<QLabel>(window, "label_result")->text().isEmpty());
        QApplication::processEvents();
        problems = textsWiderThanTheirWidgets(window);
        QVERIFY2(problems.isEmpty(), qPrintable(QLatin1String(report.first) + QStringLiteral(":\n") + problems));
    }
    checkFixedGeometry(window, windowGeometry);
    // A failure in checkFixedGeometry ends only that helper, so the test has to stop itself here.
    if (QTest::currentTestFailed())
        return;

    child<QPushButton>(window, "pushButton_3")->click();
    auto *dialog = window.findChild<QDialog *>(QStringLiteral("Dialog"));
    QVERIFY(dialog);
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    QApplication::processEvents();
    problems = textsWiderThanTheirWidgets(*dialog);
    QVERIFY2(problems.isEmpty(), qPrintable(QStringLiteral("About:\n") + problems));
    // The search starts at the dialog because the main window has a "label" of its own.
    checkFixedGeometry(*dialog, {{"label_app_name", QRect(150, 30, 201, 16)},
                                 {"label_company", QRect(150, 50, 211, 16)},
                                 {"label", QRect(150, 70, 141, 16)},
                                 {"horizontalLayoutWidget", QRect(140, 100, 121, 25)}});
    dialog->reject();
}

// Creates the QApplication once for the whole program, so all tests in a run share one locale.
QTEST_MAIN(WindowLanguage)
#include "tst_windowlanguage.moc"
