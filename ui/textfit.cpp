#include "textfit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QVariant>

#include <algorithm>

namespace {

// The font the widget had before it was first fitted; every later fit starts
// from it again, so a shorter text gets the full size back.
const char kBaseFontProperty[] = "textFitBaseFont";
// The text and room the current font was chosen for: the window fits again
// after every poll and status report, mostly with nothing changed.
const char kFittedForProperty[] = "textFitFittedFor";
constexpr int kMaxLayoutPasses = 4;
// Widths are fractional; a rounding error is not a clipped glyph.
constexpr qreal kWidthTolerance = 0.01;

bool isFittable(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        return !label->text().isEmpty();
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return !button->text().isEmpty();
    return false;
}

bool isRichText(const QLabel *label)
{
    return label->textFormat() == Qt::RichText
           || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(label->text()));
}

// A button shows "&&" as "&" and hides a single "&" (its mnemonic mark).
QString buttonCaptionAsShown(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

qreal widestLine(const QString &text, const QFont &font, const QWidget *widget)
{
    const QFontMetricsF metrics(font, widget);
    qreal widest = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

void applyFont(QWidget *widget, const QFont &font)
{
    // Equal fonts draw alike whether inherited or set; setting one again would
    // only relayout the window.
    if (widget->font() == font)
        return;
    widget->setFont(font);
}

} // namespace

namespace TextFit {

QFont ownFont(const QWidget *widget)
{
    const QVariant base = widget->property(kBaseFontProperty);
    return base.isValid() ? base.value<QFont>() : widget->font();
}

qreal textWidth(const QWidget *widget, const QFont &font)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        if (!isRichText(label))
            return widestLine(label->text(), font, widget);
        // As the label lays it out: its font as the document's, no margin.
        QTextDocument document;
        document.setDefaultFont(font);
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        return document.idealWidth();
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget))
        return widestLine(buttonCaptionAsShown(button->text()), font, widget);
    return 0;
}

qreal roomForText(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        int room = label->contentsRect().width() - 2 * label->margin();
        int indent = label->indent();
        if (indent < 0 && label->frameWidth() > 0)
            indent = label->fontMetrics().horizontalAdvance(QLatin1Char('x')) / 2;
        if (indent > 0 && (label->alignment() & (Qt::AlignLeft | Qt::AlignRight)))
            room -= indent;
        return room;
    }
    if (const auto *button = qobject_cast<const QPushButton *>(widget)) {
        // The style draws the caption inside the button's contents rectangle.
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        if (button->isFlat())
            option.features |= QStyleOptionButton::Flat;
        if (button->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        if (button->isDefault())
            option.features |= QStyleOptionButton::DefaultButton;
        return button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    return 0;
}

namespace {

bool fits(const QWidget *widget, const QFont &font)
{
    return textWidth(widget, font) <= roomForText(widget) + kWidthTolerance;
}

} // namespace

void fitText(QWidget *widget)
{
    if (!widget)
        return;
    if (!widget->property(kBaseFontProperty).isValid())
        widget->setProperty(kBaseFontProperty, widget->font());
    const QFont base = widget->property(kBaseFontProperty).value<QFont>();
    QString text;
    if (const auto *label = qobject_cast<const QLabel *>(widget))
        text = label->text();
    else if (const auto *button = qobject_cast<const QPushButton *>(widget))
        text = button->text();
    const QString fittedFor = QString::number(roomForText(widget)) + QLatin1Char('\n') + text;
    if (widget->property(kFittedForProperty).toString() == fittedFor)
        return;
    widget->setProperty(kFittedForProperty, fittedFor);

    if (!isFittable(widget) || fits(widget, base)) {
        applyFont(widget, base);
        return;
    }

    qreal basePoints = base.pointSizeF();
    if (basePoints <= 0)
        basePoints = base.pixelSize() * 72.0 / widget->logicalDpiY();
    // A font that was built smaller than the legible size is not made smaller still.
    const qreal smallest = std::min(basePoints, kLegiblePointSize);

    QFont candidate = base;
    for (qreal points = basePoints - kPointStep; points >= smallest - kWidthTolerance; points -= kPointStep) {
        candidate.setPointSizeF(points);
        if (fits(widget, candidate)) {
            applyFont(widget, candidate);
            return;
        }
    }
    candidate.setPointSizeF(smallest);
    for (int stretch = QFont::Unstretched - 1; stretch >= kNarrowestStretch; --stretch) {
        candidate.setStretch(stretch);
        if (fits(widget, candidate)) {
            applyFont(widget, candidate);
            return;
        }
    }
    // Too long for any legible font: the narrowest shows the most of it.
    applyFont(widget, candidate);
}

void fitTexts(QWidget *window)
{
    if (!window)
        return;
    // A label inside a box layout gets its width from the layout, and the
    // layout follows the labels' fonts: fit and lay out again until no font
    // changes (in practice once or twice).
    for (int pass = 0; pass < kMaxLayoutPasses; ++pass) {
        const QList<QLayout *> layouts = window->findChildren<QLayout *>();
        for (QLayout *layout : layouts) {
            if (layout->parentWidget() && layout->parentWidget()->window() == window->window()) {
                layout->invalidate();
                layout->activate();
            }
        }
        bool changed = false;
        const QList<QWidget *> widgets = window->findChildren<QWidget *>();
        for (QWidget *widget : widgets) {
            if (widget->window() != window->window() || !widget->isVisibleTo(window))
                continue;
            if (!qobject_cast<QLabel *>(widget) && !qobject_cast<QPushButton *>(widget))
                continue;
            const QFont before = widget->font();
            fitText(widget);
            changed = changed || !(widget->font() == before);
        }
        if (!changed)
            return;
    }
}

} // namespace TextFit
