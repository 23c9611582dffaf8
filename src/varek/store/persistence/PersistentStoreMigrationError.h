#pragma once

#include <stdexcept>
#include <string>

namespace varek::store {

// Why a store could not be brought to the newest schema.
class PersistentStoreMigrationError : public std::runtime_error {
public:
    enum class Case { unsupportedSourceModel, verificationFailed };

    static PersistentStoreMigrationError unsupportedSourceModel();
    // `detail` is an English text naming the check that failed.
    static PersistentStoreMigrationError verificationFailed(std::string detail);

    Case kind() const { return case_; }
    const std::string& detail() const { return detail_; }
    // The user-facing description, from the strings table.
    std::string description() const;

private:
    PersistentStoreMigrationError(Case kind, std::string detail);
    Case case_;
    std::string detail_;
};

} // namespace varek::store
