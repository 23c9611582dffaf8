#pragma once
// What the add-account forms share: the text styles (title, headline,
// subheadline, callout, caption) as sizes relative to the desktop font, the
// secondary text colour, the named hues drawn from the palette so that dark
// windows get lighter ones, and the accessibility roles Qt widgets lack on
// their own (headings, decorative labels, rows read as one element).

#include <QColor>
#include <QFont>
#include <QString>

#include <string>

class QLabel;
class QLineEdit;
class QPalette;
class QProgressBar;
class QWidget;

namespace varek::ui {

enum class TextStyle { title3, headline, subheadline, callout, caption };

// The desktop font of `widget` sized for the style; `semibold` where the
// style asks for weight.
QFont styledFont(const QWidget& widget, TextStyle style, bool semibold = false);

// How screen readers take a label: as text, as a heading, or not at all
// (a decorative label whose text the control beside it carries).
enum class LabelRole { text, heading, decorative };

// A label that shows its text as written (never as markup) in the style.
QLabel* plainLabel(const QString& text, TextStyle style, bool semibold = false, LabelRole role = LabelRole::text);

// A small running indicator that screen readers skip (the control beside
// it says what runs).
QProgressBar* busyIndicator(int width, int height);

// Puts the model's value into a text field only when it differs, so that
// the field's own edits keep their caret and selection.
void showText(QLineEdit& field, const std::string& value);

// Dims the widget's text to the palette's secondary colour.
void useSecondaryText(QWidget& widget);

enum class Hue { blue, green, orange, red };

// The hue as light as suits the palette's window colour.
QColor hueColour(Hue hue, const QPalette& palette);

// Each of these must come before anything that makes the widget's
// accessible interface (setting its accessible name, say), which Qt keeps.
//
// Screen readers read the widget as a heading (its accessible name is the
// text read).
void markAsHeading(QWidget& widget);
// Screen readers skip the widget: a label whose text the control beside it
// already carries.
void hideFromAccessibility(QWidget& widget);
// Screen readers read the widget and its children as one element: the
// widget's accessible name, and `value` as its value when not empty.
void readAsOneElement(QWidget& widget, const QString& value = {});

} // namespace varek::ui
