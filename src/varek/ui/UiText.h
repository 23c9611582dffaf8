#pragma once
// The interface's own texts, looked up by key with their English wording.

#include <QString>

namespace varek::ui {

QString uiText(const char* key, const char* english);

} // namespace varek::ui
