#pragma once
// Once per store: stored attachment paths written before the application ran
// confined (inside a Flatpak sandbox its data folder moves from
// "~/.local/share" to "~/.var/app/<id>/data") are re-rooted into the current
// data folder, where the same relative file exists. Attachment rows are
// rewritten by the store; the paths inside sealed Outbox payloads through the
// model's hook, which reseals and proves each payload. Only paths change:
// files are never moved, copied or deleted. Completion is recorded in the
// store's metadata; a failed run is retried at the next launch.

#include "varek/store/Value.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace varek::store {

class ManagedObject;
class ObjectContext;
class PersistentStore;

class LegacyFileReferenceMigrationError : public std::runtime_error {
public:
    enum class Case {
        missingStableIdentifier,
        invalidPageSize,
        persistentStoreUnavailable,
        completionMarkerWriteFailed
    };
    LegacyFileReferenceMigrationError(Case kind, std::string entityName = {});
    Case kind() const { return case_; }
    const std::string& entityName() const { return entityName_; }

private:
    Case case_;
    std::string entityName_;
};

struct LegacyFileReferenceMigrationMetrics {
    bool didRun = false;
    std::int64_t inspectedAttachmentCount = 0;
    std::int64_t updatedAttachmentCount = 0;
    std::int64_t inspectedOutboxCount = 0;
    std::int64_t updatedOutboxCount = 0;
    std::int64_t attachmentPageCount = 0;
    std::int64_t outboxPageCount = 0;
    std::int64_t maximumFetchedObjectIDCount = 0;
    std::int64_t maximumRegisteredObjectCount = 0;
};

class LegacyFileReferenceMigration {
public:
    static constexpr std::string_view markerKey = "com.tl7-kobalt.varek.migration.legacy-file-references.v1";
    // Where a confined process's data folder lives, and the folder that held
    // the data before.
    static constexpr std::string_view confinedDataMarker = "/.var/app/";
    static constexpr std::string_view legacyDataMarker = "/.local/share/";
    static constexpr std::size_t pageSize = 128;

    using Relocate = std::function<std::optional<std::string>(const std::string& storedPath)>;
    // Rewrites the attachment paths in one Outbox item's payload with
    // `relocate`; when any changed, reseals it, proves the new seal reopens
    // to the new payload, stores it and clears the plaintext columns.
    // Returns whether the item changed. Throws.
    using OutboxItemMigration = std::function<bool(ManagedObject& item, const Relocate& relocate)>;
    using Outcome = std::variant<LegacyFileReferenceMigrationMetrics, std::exception_ptr>;

    // The run, on `context` (a private context of `store` that nothing else
    // uses meanwhile). Never throws: the outcome is the metrics or the error.
    static Outcome run(ObjectContext& context, PersistentStore& store, const std::filesystem::path& root,
                       std::size_t pageSize, const OutboxItemMigration& outbox, const std::function<void()>& hook = {});
    // Logs the outcome.
    static void report(const Outcome& outcome);

    // The path re-rooted under `root`, or nothing when the stored path still
    // resolves, is not a legacy data path of ours, climbs with "." or "..",
    // leaves its folder, or does not name a regular file there.
    static std::optional<std::string> relocatedLegacyFilePath(const std::string& storedPath,
                                                              const std::filesystem::path& root);

    static bool readCompletionMarker(PersistentStore* store);

private:
    static void migrateAttachments(ObjectContext& context, const std::filesystem::path& root, std::size_t pageSize,
                                   LegacyFileReferenceMigrationMetrics& metrics);
    static void migrateOutbox(ObjectContext& context, const std::filesystem::path& root, std::size_t pageSize,
                              const OutboxItemMigration& outbox, LegacyFileReferenceMigrationMetrics& metrics);
    static void writeCompletionMarker(PersistentStore* store, ObjectContext& context);
};

} // namespace varek::store
