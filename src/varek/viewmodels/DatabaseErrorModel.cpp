#include "varek/viewmodels/DatabaseErrorModel.h"

#include "varek/foundation/Localization.h"

namespace varek::viewmodels {

using foundation::Localization;

std::string DatabaseErrorModel::title() { return Localization::text("Database Error", "Database Error"); }

std::string DatabaseErrorModel::message() {
    return Localization::text("Varek could not initialize its database. This may be due to a corrupted data file or "
                              "insufficient disk space.",
                              "Varek could not initialize its database. This may be due to a corrupted data file or "
                              "insufficient disk space.");
}

std::string DatabaseErrorModel::copiedText() const {
    if (errorDescription) return *errorDescription;
    return Localization::text("Varek could not initialize its database.", "Varek could not initialize its database.");
}

std::string DatabaseErrorModel::technicalDetailsAccessibleName() const {
    return Localization::text("Database error technical details: ", "Database error technical details: ") +
           errorDescription.value_or("");
}

} // namespace varek::viewmodels
