// Writes a description of the updater's window, widget by widget, to
// standard output: object name, class, geometry, size limits, visibility,
// enabled state, focus policy, font and the texts and settings a user sees,
// and for each label and button with a text whether the window shows all of
// it (fits=1, for those not hidden): its text, in the font it is drawn with (smaller where the
// window has shrunk it to fit), within the room the widget has for it, and
// the widget within its parents.
// Builds made with different Qt versions run it under the same locale and
// platform, and tst_windowacrossqt compares what they write; pixels would
// differ between font rasterisers, this does not.
//
// Usage: rxwidgettree [--unit [--update]] [--about]
//   --unit   an RX330B unit is attached (emulated) and the description is
//            taken once the window shows it and has picked its image
//   --update the update button is clicked and the description is taken
//            when the final status line shows
//   --about  the About box is opened and described after the window
// The first line names the Qt version and is not part of the description.
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtMath>

#include <cstdio>
#include <cstring>

#include "applicationattributes.h"
#include "sim/simbus.h"
#include "textfit.h"
#include "widget.h"

namespace {

constexpr int kWaitMs = 10000;
constexpr int kUpdateWaitMs = 60000;

QString escaped(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QChar(QChar::ParagraphSeparator), QLatin1String("\\p"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString rect(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QString size(const QSize &s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

QString hex(uint value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// A button's caption as drawn: "&&" shows as "&", a single "&" marks the
// mnemonic and is not drawn.
QString captionAsShown(const QString &text)
{
    QString shown;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

// The width the text advances and the height its glyphs cover. A form's
// label is often a pixel lower than the font's line (16 pixels for a 17-pixel
// line of DejaVu Sans 9 pt) and shows its glyphs whole all the same; only
// ink outside the widget is cut off.
QSize plainTextSize(const QString &text, const QFontMetrics &metrics)
{
    const QStringList lines = text.split(QLatin1Char('\n'));
    int widest = 0;
    int tallest = 0;
    for (const QString &line : lines) {
        widest = qMax(widest, metrics.horizontalAdvance(line));
        tallest = qMax(tallest, metrics.tightBoundingRect(line).height());
    }
    return QSize(widest, metrics.lineSpacing() * int(lines.size() - 1) + tallest);
}

// Whether the widget and all of its parents up to the window lie within
// their parents: a part outside is cut off.
bool insideParents(const QWidget *widget)
{
    for (; !widget->isWindow(); widget = widget->parentWidget()) {
        if (!widget->parentWidget()->rect().contains(widget->geometry()))
            return false;
    }
    return true;
}

// Whether the window shows the whole text of a label or button: measured in
// the font the widget draws with now, against the room the widget's frame,
// margin and indent (a label's) or the style's button contents rectangle
// leave it.
bool textFits(const QWidget *widget)
{
    QSize needed;
    QRect room;
    const QFontMetrics metrics(widget->font(), widget);
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        room = label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(), -label->margin());
        int indent = label->indent();
        if (indent < 0 && label->frameWidth() > 0)
            indent = metrics.horizontalAdvance(QLatin1Char('x')) / 2;
        if (indent > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
            room.setWidth(room.width() - indent);
        if (label->textFormat() == Qt::RichText
            || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()))) {
            QTextDocument document;
            document.setDefaultFont(widget->font());
            document.setDocumentMargin(0);
            document.setHtml(label->text());
            // Its width only: the document's line is taller than the glyphs
            // (19 pixels for the About box's 16-pixel link in DejaVu Sans 10 pt).
            needed = QSize(qCeil(document.idealWidth()), 0);
        } else {
            needed = plainTextSize(label->text(), metrics);
        }
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        needed = plainTextSize(captionAsShown(button->text()), metrics);
        if (const auto *push = qobject_cast<const QPushButton *>(widget)) {
            QStyleOptionButton option;
            option.initFrom(push);
            option.text = push->text();
            if (push->isFlat())
                option.features |= QStyleOptionButton::Flat;
            if (push->autoDefault())
                option.features |= QStyleOptionButton::AutoDefaultButton;
            if (push->isDefault())
                option.features |= QStyleOptionButton::DefaultButton;
            room = push->style()->subElementRect(QStyle::SE_PushButtonContents, &option, push);
        } else if (const auto *check = qobject_cast<const QCheckBox *>(widget)) {
            // The text beside the indicator.
            QStyleOptionButton option;
            option.initFrom(check);
            option.text = check->text();
            room = check->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, check);
        } else {
            room = button->contentsRect();
        }
    }
    const bool fits = needed.width() <= room.width() && needed.height() <= room.height() && insideParents(widget);
    if (!fits)
        std::fprintf(stderr, "rxwidgettree: %s: the text needs %s, the widget has %s%s\n",
                     qUtf8Printable(widget->objectName()), qUtf8Printable(size(needed)),
                     qUtf8Printable(size(room.size())), insideParents(widget) ? "" : ", and lies partly outside its parent");
    return fits;
}

// The settings of a form widget that its class adds to those of QWidget.
QString classSettings(const QWidget *widget)
{
    QStringList settings;
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        settings << QStringLiteral("text=") + escaped(label->text())
                 << QStringLiteral("alignment=") + hex(uint(label->alignment()))
                 << QStringLiteral("interaction=") + hex(uint(label->textInteractionFlags()))
                 << QStringLiteral("externalLinks=") + QString::number(label->openExternalLinks())
                 << QStringLiteral("pixmap=") + QString::number(label->property("pixmap").value<QPixmap>().isNull() ? 0 : 1)
                 << QStringLiteral("scaled=") + QString::number(label->hasScaledContents());
        if (!label->text().isEmpty() && label->isVisible())
            settings << QStringLiteral("fits=") + QString::number(textFits(label));
    } else if (const auto *button = qobject_cast<const QAbstractButton *>(widget)) {
        settings << QStringLiteral("text=") + escaped(button->text())
                 << QStringLiteral("shortcut=") + escaped(button->shortcut().toString())
                 << QStringLiteral("checkable=") + QString::number(button->isCheckable())
                 << QStringLiteral("checked=") + QString::number(button->isChecked());
        if (!button->text().isEmpty() && button->isVisible())
            settings << QStringLiteral("fits=") + QString::number(textFits(button));
    } else if (const auto *bar = qobject_cast<const QProgressBar *>(widget)) {
        settings << QStringLiteral("range=%1..%2").arg(bar->minimum()).arg(bar->maximum())
                 << QStringLiteral("value=") + QString::number(bar->value())
                 << QStringLiteral("textVisible=") + QString::number(bar->isTextVisible());
    } else if (const auto *browser = qobject_cast<const QTextBrowser *>(widget)) {
        settings << QStringLiteral("text=") + escaped(browser->toPlainText())
                 << QStringLiteral("paragraphs=") + QString::number(browser->document()->blockCount())
                 << QStringLiteral("readOnly=") + QString::number(browser->isReadOnly());
    }
    return settings.join(QLatin1Char(' '));
}

void describeLayout(const QLayout *layout, int depth)
{
    const QMargins margins = layout->contentsMargins();
    std::printf("%*s%s %s geometry=%s spacing=%d margins=%d,%d,%d,%d items=%d\n", depth * 2, "",
                qUtf8Printable(layout->objectName()), layout->metaObject()->className(),
                qUtf8Printable(rect(layout->geometry())), layout->spacing(), margins.left(), margins.top(),
                margins.right(), margins.bottom(), layout->count());
}

// Depth first, children in creation order. Qt's own parts of a widget (the
// scroll area's viewport and bars, named "qt_...") are left out: they are not
// the form, and their make-up is Qt's business.
void describe(const QWidget *widget, int depth)
{
    // The form's font; a text too wide for its widget is drawn smaller, by
    // however much the font engine's metrics ask, which differs between builds.
    const QFont font = TextFit::ownFont(widget);
    // Where a window appears is the window system's choice, not the form's.
    const QString geometry = widget->isWindow() ? size(widget->size()) : rect(widget->geometry());
    std::printf("%*s%s %s geometry=%s min=%s max=%s visible=%d enabled=%d focus=%s font=%s,%g,%d,%d %s\n",
                depth * 2, "", qUtf8Printable(widget->objectName()), widget->metaObject()->className(),
                qUtf8Printable(geometry), qUtf8Printable(size(widget->minimumSize())),
                qUtf8Printable(size(widget->maximumSize())), widget->isVisible(), widget->isEnabled(),
                qUtf8Printable(hex(uint(widget->focusPolicy()))), qUtf8Printable(font.family()), font.pointSizeF(),
                font.bold(), font.italic(), qUtf8Printable(classSettings(widget)));
    if (widget->isWindow())
        std::printf("%*s  window title=%s flags=%s modality=%d icon=%d\n", depth * 2, "",
                    qUtf8Printable(escaped(widget->windowTitle())), qUtf8Printable(hex(uint(widget->windowFlags()))),
                    int(widget->windowModality()), widget->windowIcon().isNull() ? 0 : 1);
    if (widget->layout())
        describeLayout(widget->layout(), depth + 1);
    for (const QObject *child : widget->children()) {
        const auto *childWidget = qobject_cast<const QWidget *>(child);
        if (!childWidget || childWidget->isWindow() || childWidget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        describe(childWidget, depth + 1);
    }
}

// Lets pending layout requests place the widgets before they are described.
void settle()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

} // namespace

int main(int argc, char *argv[])
{
    bool withUnit = false;
    bool withUpdate = false;
    bool withAbout = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--unit") == 0) {
            withUnit = true;
        } else if (std::strcmp(argv[i], "--update") == 0) {
            withUpdate = true;
        } else if (std::strcmp(argv[i], "--about") == 0) {
            withAbout = true;
        } else {
            std::fprintf(stderr, "usage: rxwidgettree [--unit [--update]] [--about]\n");
            return 2;
        }
    }

    SimBus::reset();
    if (withUnit || withUpdate) {
        // The second catalogue entry's unit: the firmware line changes from
        // the first entry's text once a poll has picked the unit's image.
        SimBus::UnitConfig unit;
        unit.product = std::wstring(L"RX330B--2018");
        SimBus::attach(unit);
    }

    setApplicationAttributes();
    QApplication application(argc, argv);
    std::printf("qt %s\n", qVersion());

    Widget window;
    // Before the event loop runs no poll can have picked the unit's image:
    // the firmware line still shows the first catalogue entry.
    const QString firstEntry = window.findChild<QLabel *>(QStringLiteral("label_3"))->text();
    window.show();
    if (!QTest::qWaitForWindowExposed(&window, kWaitMs)) {
        std::fprintf(stderr, "rxwidgettree: the window was not shown\n");
        return 1;
    }
    if (withUnit || withUpdate) {
        auto *device = window.findChild<QLabel *>(QStringLiteral("label_5"));
        auto *firmware = window.findChild<QLabel *>(QStringLiteral("label_3"));
        auto *update = window.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"));
        const bool shown = QTest::qWaitFor([&] {
            return device->text().contains(QLatin1String("RX330B")) && firmware->text() != firstEntry
                   && update->isEnabled();
        }, kWaitMs);
        if (!shown) {
            std::fprintf(stderr, "rxwidgettree: the window did not show the unit\n");
            return 1;
        }
    }
    if (withUpdate) {
        // The status line keeps the result until the next poll, 200 ms after
        // the final status; the description is taken in between.
        auto *about = window.findChild<QPushButton *>(QStringLiteral("pushButton_3"));
        auto *status = window.findChild<QLabel *>(QStringLiteral("label_result"));
        window.findChild<QPushButton *>(QStringLiteral("pushButtonLoad"))->click();
        if (!QTest::qWaitFor([&] { return about->isEnabled() && !status->text().isEmpty(); }, kUpdateWaitMs)) {
            std::fprintf(stderr, "rxwidgettree: the update did not end\n");
            return 1;
        }
    }
    settle();
    describe(&window, 0);

    if (withAbout) {
        window.findChild<QPushButton *>(QStringLiteral("pushButton_3"))->click();
        QDialog *about = window.findChild<QDialog *>();
        if (!about || !QTest::qWaitForWindowExposed(about, kWaitMs)) {
            std::fprintf(stderr, "rxwidgettree: the About box was not shown\n");
            return 1;
        }
        settle();
        describe(about, 0);
    }
    std::fflush(stdout);
    return 0;
}
