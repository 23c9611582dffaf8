#pragma once
// The colour scheme a window's content asks for. Normally none: the desktop's
// palette applies. A UI-test run may ask for dark (its screenshots then show
// the dark appearance whatever the machine's desktop is).

class QPalette;
class QWidget;

namespace varek::ui {

enum class ColourScheme { system, dark };

// A complete dark palette, every role and group set, so that nothing of the
// light desktop palette shows through.
QPalette darkPalette();

// Gives `content` and everything it opens (sheets, alerts, menus) the scheme.
// `system` leaves the content as it is.
void applyColourScheme(QWidget& content, ColourScheme scheme);

// Whether `palette`'s window colour is a dark one.
bool isDark(const QPalette& palette);

} // namespace varek::ui
