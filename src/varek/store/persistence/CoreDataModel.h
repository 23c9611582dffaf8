#pragma once
// The store's model, built in code for each schema version. The newest
// (currentSchemaVersion) is built once per process and shared; older versions are
// built only for the migration and bound to the generic object class, so the
// migration never runs the application's entity classes.

#include "varek/store/Schema.h"
#include "varek/store/persistence/SchemaVersion.h"

#include <memory>
#include <mutex>

namespace varek::store {

class CoreDataModel {
public:
    // A new, complete model of `version`, bound to the application's entity
    // class names. Uses no shared state; any thread.
    static std::shared_ptr<const Model> buildModel(SchemaVersion version);

    // The newest model; built on first use (once, even when threads race) and never changed.
    static std::shared_ptr<const Model> sharedModel();

    // The model the migration uses: the shared model for the newest version, else a fresh
    // build whose entities all use the generic class.
    static std::shared_ptr<const Model> model(SchemaVersion version);

    // Held while a store loads and around the migration's last stage and final
    // block. Plain and non-recursive.
    static std::mutex& sharedStoreLock();

    // The entities that must carry a UUID `id`, in backfill order.
    static const std::vector<std::string>& uuidBackfillEntityNames();
};

} // namespace varek::store
