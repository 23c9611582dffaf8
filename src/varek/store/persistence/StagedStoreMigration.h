#pragma once
// Brings a store written by an older schema version to the newest before anything
// opens it: a full backup of the store's files first, then one verified stage
// per version, each writing a new copy in a private staging folder; the live
// store is replaced once, after a final check, and any failure after the
// backup restores the old store from it. Synchronous and blocking: it runs
// during start-up, before the store loads.
//
// The replacement is marked in its backup (a file named by
// `replacementMarkerName`, on disk before the first live file is touched and
// removed once the new store is in place and checked). A start that finds a
// marked backup, or a backup but no store, restores that backup before
// anything else: a process killed half-way through a replacement never leaves
// an empty store that a later start would take for the migrated one.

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
    static constexpr std::string_view restorePrefix = ".varek-restore-";
    static constexpr std::string_view replacementMarkerName = "REPLACING";
    static const std::vector<std::string>& migrationBackupNamePrefixes(); // "Varek-Schema-", "Varek-V1-"

    // Runs after a stage has written its copy and before the copy is checked;
    // tests use it to damage a stage. Not used by the application.
    using StageHook = std::function<void(SchemaVersion target, const std::filesystem::path& staged)>;
    // Runs in the middle of the replacement, the old live files gone and the
    // new ones not yet in place; tests end the process there.
    using ReplacementHook = std::function<void()>;

    // The backup folder of this migration, or nothing when the store is
    // missing or already of the newest version with tables of today's form.
    // Such a store whose tables predate AUTOINCREMENT row keys goes once
    // through the newest stage,
    // which rebuilds them. An interrupted replacement is restored first
    // (restoreInterruptedReplacement). Throws PersistentStoreMigrationError,
    // StoreError or std::filesystem::filesystem_error.
    static std::optional<std::filesystem::path>
    migrateStoreIfNeeded(const std::filesystem::path& store,
                         const std::optional<std::filesystem::path>& backupsFolder = std::nullopt,
                         const StageHook& hook = {}, const ReplacementHook& replacementHook = {});

    // Puts the old store back from the backup of a replacement that did not
    // finish (its marker still there), or from the newest backup when the
    // store is missing. True when it restored one. Throws like the migration.
    static bool restoreInterruptedReplacement(const std::filesystem::path& store,
                                              const std::filesystem::path& backupsFolder);

    static bool hasRetainedMigrationBackups(const std::filesystem::path& store);
    static int retireVerifiedMigrationBackups(const std::filesystem::path& store,
                                              const std::optional<std::filesystem::path>& extraBackup);
    static void removeMigrationBackup(const std::filesystem::path& backup);

    static std::optional<SchemaVersion> identifyStoreSchemaVersion(const nlohmann::json& metadata);
    static void migrateStoreStage(const std::filesystem::path& source, SchemaVersion from,
                                  const std::filesystem::path& destination, SchemaVersion to,
                                  const StageHook& hook = {});
    static std::map<std::string, std::int64_t> countStoreEntities(const std::filesystem::path& store,
                                                                  const Model& model);
    static void backfillStagedStoreUUIDs(const std::filesystem::path& store, std::shared_ptr<const Model> model);
    static void verifyDestinationSchema(const std::filesystem::path& store, const Model& model);
    // The existing members of the store's family: store, "-wal", "-shm",
    // "-journal", support folder.
    static std::vector<std::filesystem::path> inspectStoreFamily(const std::filesystem::path& store);
    static void inspectExternalDataSupportDirectory(const std::filesystem::path& folder);
    static void backUpStoreFamily(const std::filesystem::path& store, const std::filesystem::path& backup);
    static void rollBackStore(const std::filesystem::path& store, const std::filesystem::path& backup,
                              SchemaVersion source);
    static std::string migrationBackupTimestamp();
    static std::filesystem::path supportFolder(const std::filesystem::path& store);
};

} // namespace varek::store
