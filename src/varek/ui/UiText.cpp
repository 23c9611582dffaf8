#include "varek/ui/UiText.h"

#include "varek/foundation/Localization.h"

namespace varek::ui {

QString uiText(const char* key, const char* english) {
    return QString::fromStdString(foundation::Localization::text(key, english));
}

} // namespace varek::ui
