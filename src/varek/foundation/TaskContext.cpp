#include "varek/foundation/TaskContext.h"

namespace varek::foundation {

namespace {
thread_local TaskContextSlot* currentSlot = nullptr;
}

TaskContext::Ptr TaskContext::current() { return currentSlot != nullptr ? currentSlot->context() : nullptr; }

TaskContextSlot* TaskContextSlot::current() noexcept { return currentSlot; }

TaskContextSlot::Installer::Installer(TaskContextSlot* slot) noexcept : previous_(currentSlot) { currentSlot = slot; }

TaskContextSlot::Installer::~Installer() { currentSlot = previous_; }

} // namespace varek::foundation
