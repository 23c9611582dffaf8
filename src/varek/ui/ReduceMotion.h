#pragma once
// Whether the desktop asks for less motion. Qt offers no such setting of its
// own; the desktop's general animation switch stands for it, and
// VAREK_REDUCE_MOTION=1 forces it (for tests and for desktops that say
// nothing).

namespace varek::ui {

bool prefersReducedMotion();

} // namespace varek::ui
