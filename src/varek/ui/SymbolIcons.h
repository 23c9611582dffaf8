#pragma once
// The application's symbols: bundled vector drawings, drawn in a colour of the
// desktop's palette at every size a screen asks for (HiDPI included).

#include <QColor>
#include <QIcon>

#include <string_view>

namespace varek::ui {

// The symbol of that name in `colour`; an unknown name gives a plain folder.
QIcon symbolIcon(std::string_view name, const QColor& colour);

// Whether a drawing is bundled for the name.
bool hasSymbol(std::string_view name);

} // namespace varek::ui
