#include "varek/store/persistence/PersistentStoreMigrationError.h"

#include "varek/foundation/Localization.h"

namespace varek::store {

namespace {
std::string describe(PersistentStoreMigrationError::Case kind, const std::string& detail) {
    using foundation::Localization;
    if (kind == PersistentStoreMigrationError::Case::unsupportedSourceModel) {
        return Localization::text("persistence.migration.unsupported_source",
                                  "The local mail database was created by an unsupported Varek version.");
    }
    return Localization::format("persistence.migration.verification_failed",
                                "The local mail database upgrade could not be verified: %@", {detail});
}
} // namespace

PersistentStoreMigrationError::PersistentStoreMigrationError(Case kind, std::string detail)
    : std::runtime_error(describe(kind, detail)), case_(kind), detail_(std::move(detail)) {}

PersistentStoreMigrationError PersistentStoreMigrationError::unsupportedSourceModel() {
    return PersistentStoreMigrationError(Case::unsupportedSourceModel, {});
}

PersistentStoreMigrationError PersistentStoreMigrationError::verificationFailed(std::string detail) {
    return PersistentStoreMigrationError(Case::verificationFailed, std::move(detail));
}

std::string PersistentStoreMigrationError::description() const { return what(); }

} // namespace varek::store
