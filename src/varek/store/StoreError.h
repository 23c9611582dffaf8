#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace varek::store {

// A failure of the object store. Conflicts (a uniqueness constraint, or a row
// changed or deleted underneath a context) are their own kinds, so callers can
// retry or merge them and tell them apart from other failures.
class StoreError : public std::runtime_error {
public:
    enum class Kind {
        validation,         // a required value missing, a value of the wrong kind, a list too large
        uniquenessConflict, // a save would break an entity's uniqueness constraint
        optimisticConflict, // a saved row changed or vanished since the context loaded it
        objectNotFound,     // an identifier names no row
        schemaMismatch,     // an entity, attribute or key path the model does not have
        database,           // SQLite failed (I/O, full disk, corruption, busy)
        invalidState,       // the context or store was used in a way it does not support
    };

    StoreError(Kind kind, std::string message, int sqliteCode = 0, std::vector<std::string> entities = {})
        : std::runtime_error(std::move(message)), kind_(kind), sqliteCode_(sqliteCode), entities_(std::move(entities)) {
    }

    Kind kind() const { return kind_; }
    bool isConflict() const { return kind_ == Kind::uniquenessConflict || kind_ == Kind::optimisticConflict; }
    int sqliteCode() const { return sqliteCode_; }
    // Entities involved in a conflict or validation failure.
    const std::vector<std::string>& entities() const { return entities_; }

private:
    Kind kind_;
    int sqliteCode_;
    std::vector<std::string> entities_;
};

} // namespace varek::store
