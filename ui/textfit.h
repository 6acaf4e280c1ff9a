#pragma once
#include <QtGlobal>

class QFont;
class QWidget;

// Fonts that let a widget of fixed size show its whole text. The forms fix
// every widget's place and size, while the width of a text depends on the
// desktop's fonts: "Firmware Infor:" needs more than its 90-pixel caption
// column in DejaVu Sans 9 pt, the About name line more than its 201 pixels.
// Such a label (or push button) gets a smaller size of its own font, never below
// kLegiblePointSize; if that is still too wide, a narrower width (stretch) of
// that size. Every other widget, and every text that fits, keeps its font.
namespace TextFit {

constexpr qreal kLegiblePointSize = 7.5;
constexpr qreal kPointStep = 0.25;
constexpr int kNarrowestStretch = 75; // percent of the font's normal width

// The width the widget's text takes in `font`, and the width the widget has
// for it; 0 for a widget that is neither a label nor a push button.
qreal textWidth(const QWidget *widget, const QFont &font);
qreal roomForText(const QWidget *widget);

// Gives a label or push button the largest font, starting from the one it had
// before it was first fitted, in which its whole text fits.
void fitText(QWidget *widget);

// The font the widget has from its form and the application, before any
// fitting: what a description of the form compares across builds, since the
// fitted size follows the metrics of the font engine at hand.
QFont ownFont(const QWidget *widget);

// Lays out `window` and fits every label and push button of it that is not hidden.
// Call again whenever a text of the window has changed.
void fitTexts(QWidget *window);

} // namespace TextFit
