#pragma once
// Brings a store written by an older schema version to v7 before anything
// opens it: a full backup of the store's files first, then one verified stage
// per version, each writing a new copy in a private staging folder; the live
// store is replaced once, after a final check, and any failure after the
// backup restores the old store from it. Synchronous and blocking: it runs
// during start-up, before the store loads.

#include "varek/store/persistence/SchemaVersion.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace varek::store {

class Model;

class StagedStoreMigration {
public:
    static constexpr std::string_view backupsFolderName = "Migration Backups";
    static constexpr std::string_view stagingPrefix = ".varek-migration-";
    static const std::vector<std::string>& migrationBackupNamePrefixes(); // "Varek-Schema-", "Varek-V1-"

    // Runs after a stage has written its copy and before the copy is checked;
    // tests use it to damage a stage. Not used by the application.
    using StageHook = std::function<void(SchemaVersion target, const std::filesystem::path& staged)>;

    // The backup folder of this migration, or nothing when the store is
    // missing or already v7. Throws PersistentStoreMigrationError, StoreError
    // or std::filesystem::filesystem_error.
    static std::optional<std::filesystem::path> migrateStoreIfNeeded(
        const std::filesystem::path& store, const std::optional<std::filesystem::path>& backupsFolder = std::nullopt,
        const StageHook& hook = {});

    static bool hasRetainedMigrationBackups(const std::filesystem::path& store);
    static int retireVerifiedMigrationBackups(const std::filesystem::path& store,
                                              const std::optional<std::filesystem::path>& extraBackup);
    static void removeMigrationBackup(const std::filesystem::path& backup);

    static std::optional<SchemaVersion> identifyStoreSchemaVersion(const nlohmann::json& metadata);
    static void migrateStoreStage(const std::filesystem::path& source, SchemaVersion from,
                                  const std::filesystem::path& destination, SchemaVersion to, const StageHook& hook = {});
    static std::map<std::string, std::int64_t> countStoreEntities(const std::filesystem::path& store, const Model& model);
    static void backfillStagedStoreUUIDs(const std::filesystem::path& store, std::shared_ptr<const Model> model);
    static void verifyDestinationSchema(const std::filesystem::path& store, const Model& model);
    // The existing members of the store's family: store, "-wal", "-shm",
    // "-journal", support folder.
    static std::vector<std::filesystem::path> inspectStoreFamily(const std::filesystem::path& store);
    static void inspectExternalDataSupportDirectory(const std::filesystem::path& folder);
    static void backUpStoreFamily(const std::filesystem::path& store, const std::filesystem::path& backup);
    static void rollBackStore(const std::filesystem::path& store, const std::filesystem::path& backup, SchemaVersion source);
    static std::string migrationBackupTimestamp();
    static std::filesystem::path supportFolder(const std::filesystem::path& store);
};

} // namespace varek::store
