#pragma once
// Requests of the store's bulk paths: rows written without objects.

#include "varek/store/Predicate.h"
#include "varek/store/SaveNotice.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

// New rows. `columns` names attributes, or stored to-one relationships whose
// value is the destination's row key (std::int64_t) or nil; each row holds
// one value per column; attributes not named take their defaults.
struct BatchInsertRequest {
    std::string entityName;
    std::vector<std::string> columns;
    std::vector<std::vector<Value>> rows;
};

// The same new values for every saved row the predicate selects (all rows
// without one).
struct BatchUpdateRequest {
    std::string entityName;
    std::optional<Predicate> predicate;
    std::vector<std::pair<std::string, Value>> values;
};

// Deletes the selected rows and, by the delete rules, what they own.
struct BatchDeleteRequest {
    std::string entityName;
    std::optional<Predicate> predicate;
};

struct BatchResult {
    // The rows inserted, updated, or selected for deletion (not the cascade).
    std::vector<ObjectId> ids;
    // What the operation changed, as published; nullptr when nothing changed.
    std::shared_ptr<const SaveNotice> notice;
};

} // namespace varek::store
