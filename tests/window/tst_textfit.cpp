// The font a label of fixed width gets for its text: its own while the text
// fits, a smaller size down to the legible one, then a narrower width, and
// its own again once a shorter text fits.
#include <QApplication>
#include <QFontMetricsF>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QtMath>

#include "textfit.h"

class TextFitTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void labelGetsLargestFontThatFits_data();
    void labelGetsLargestFontThatFits();
    void shorterTextGetsTheOwnFontBack();
    void richTextIsMeasuredAsLaidOut();
    void pushButtonCaptionFitsItsContents();
};

void TextFitTest::initTestCase()
{
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
}

void TextFitTest::labelGetsLargestFontThatFits_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("smaller");  // a smaller size than the label's own
    QTest::addColumn<bool>("narrower"); // a narrower width at the legible size
    QTest::addColumn<bool>("fits");
    QTest::newRow("fits") << 200 << "Firmware Infor:" << false << false << true;
    QTest::newRow("a little too wide") << 90 << "Firmware Infor:" << true << false << true;
    QTest::newRow("too wide at the legible size") << 201 << "TORVANE Fimrware Update Tool  Version: 0.1"
                                                  << true << true << true;
    QTest::newRow("far too long") << 60 << "TORVANE Fimrware Update Tool  Version: 0.1" << true << true << false;
}

void TextFitTest::labelGetsLargestFontThatFits()
{
    QFETCH(int, width);
    QFETCH(QString, text);
    QFETCH(bool, smaller);
    QFETCH(bool, narrower);
    QFETCH(bool, fits);
    QWidget window;
    QLabel label(text, &window);
    label.setGeometry(0, 0, width, 20);
    const QFont own = label.font();
    TextFit::fitText(&label);

    const QFont font = label.font();
    const qreal needed = QFontMetricsF(font, &label).horizontalAdvance(text);
    QCOMPARE(needed <= width, fits);
    QCOMPARE(font.family(), own.family());
    QCOMPARE(font.pointSizeF() < own.pointSizeF(), smaller);
    QVERIFY(font.pointSizeF() >= TextFit::kLegiblePointSize);
    QCOMPARE(font.stretch() > 0 && font.stretch() < QFont::Unstretched, narrower);
    if (narrower)
        QCOMPARE(font.pointSizeF(), TextFit::kLegiblePointSize);
    if (smaller && !narrower) {
        // The largest such size: one step larger would not fit.
        QFont larger = font;
        larger.setPointSizeF(font.pointSizeF() + TextFit::kPointStep);
        QVERIFY(QFontMetricsF(larger, &label).horizontalAdvance(text) > width);
    }
    if (!fits)
        QCOMPARE(font.stretch(), TextFit::kNarrowestStretch);
}

void TextFitTest::shorterTextGetsTheOwnFontBack()
{
    // The device line: a long unit name, then the short "not connected" text.
    QWidget window;
    QLabel label(QStringLiteral("RX330A--2018 202207121354 and then some more"), &window);
    label.setGeometry(0, 0, 150, 20);
    TextFit::fitText(&label);
    QVERIFY(label.font().pointSizeF() < 9);
    label.setText(QStringLiteral("Not connnect"));
    TextFit::fitText(&label);
    QCOMPARE(label.font().pointSizeF(), 9.0);
    // Inherited again, not merely equal: the window's font reaches it.
    QVERIFY(!label.testAttribute(Qt::WA_SetFont));
    window.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCOMPARE(label.font().pointSizeF(), 10.0);
}

void TextFitTest::richTextIsMeasuredAsLaidOut()
{
    // An anchor in a rich-text label, as the link labels hold: its markup
    // takes no room, its visible text does.
    QWidget window;
    const QString link = QStringLiteral("<a href=\"https://www.example.com/\">www.example.com</a>");
    QLabel label(link, &window);
    QTextDocument document;
    document.setDefaultFont(label.font());
    document.setDocumentMargin(0);
    document.setHtml(link);
    const int shown = qCeil(document.idealWidth());
    label.setGeometry(0, 0, shown + 1, 20);
    TextFit::fitText(&label);
    QCOMPARE(label.font().pointSizeF(), 9.0);
    label.setGeometry(0, 0, shown - 10, 20);
    TextFit::fitText(&label);
    QVERIFY(label.font().pointSizeF() < 9.0);
}

void TextFitTest::pushButtonCaptionFitsItsContents()
{
    QWidget window;
    QPushButton button(QStringLiteral("&Update the unit"), &window);
    button.setGeometry(0, 0, 75, 25);
    // Too wide at 9 pt with the metrics of either Qt version.
    QVERIFY(TextFit::textWidth(&button, button.font()) > TextFit::roomForText(&button));
    TextFit::fitText(&button);
    QVERIFY(button.font().pointSizeF() < 9.0);
    // The mnemonic mark is not shown, so it is not measured.
    QVERIFY(TextFit::textWidth(&button, button.font())
            < QFontMetricsF(button.font()).horizontalAdvance(button.text()));
    QVERIFY(TextFit::textWidth(&button, button.font()) <= TextFit::roomForText(&button));
    QVERIFY(TextFit::roomForText(&button) < 75);
}

QTEST_MAIN(TextFitTest)
#include "tst_textfit.moc"
