#include "varek/ui/ReduceMotion.h"

#include <QApplication>

#include <cstdlib>
#include <cstring>

namespace varek::ui {

bool prefersReducedMotion() {
    if (const char* forced = std::getenv("VAREK_REDUCE_MOTION"); forced && std::strcmp(forced, "1") == 0) return true;
    return !QApplication::isEffectEnabled(Qt::UI_General);
}

} // namespace varek::ui
