#include "varek/viewmodels/ErrorDescription.h"

#include "varek/foundation/Localization.h"

namespace varek::viewmodels {

std::string errorDescription(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return foundation::Localization::text("common.try_again", "Please try again.");
    }
}

} // namespace varek::viewmodels
