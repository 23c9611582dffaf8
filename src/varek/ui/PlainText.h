#pragma once
// Text from servers and users placed where Qt would otherwise read markup:
// a tooltip takes anything that looks like HTML as rich text, and a button
// takes "&" as the mark of its shortcut key.

#include <QString>

namespace varek::ui {

// A tooltip that shows `text` as written (empty stays empty: no tooltip).
QString plainToolTip(const QString& text);

// A button or menu title that shows `text` as written, with no shortcut key
// taken from it.
QString literalTitle(QString text);

} // namespace varek::ui
