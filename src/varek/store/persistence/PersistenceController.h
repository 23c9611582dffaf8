#pragma once
// The owner of the local store for the life of the process. Before its
// constructor returns it has placed and protected the store's files, brought
// an older store to the newest schema (staged and verified, with a backup),
// loaded it, configured the main context, and, for a store on disk that
// loaded, run the store's own repairs: leftover files of crashes cleared and
// the UUID backfill. The passes that need the entity classes (sender
// identities, the sealing and proof of sensitive payloads, smart folders,
// archive ownership, the background maintenance) belong to the model, whose
// start-up runs them right after, through this controller.
//
// Anything that leaves the store unusable is its load error; the application
// shows the database error view instead of starting its services.

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/platform/LaunchEnvironment.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/LegacyFileReferenceMigration.h"

#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace varek::store {

using platform::LaunchEnvironment;

// The store and its main context. `store` is null when loading failed.
struct PersistentContainer {
    static constexpr std::string_view name = "Varek";
    std::shared_ptr<PersistentStore> store;
    std::shared_ptr<ObjectContext> viewContext;

    // A private context for background work; its saves reach the view
    // context's merges.
    std::shared_ptr<ObjectContext> newBackgroundContext(std::string name = {},
                                                        MergePolicy policy = MergePolicy::error) const;
};

class PersistenceController {
public:
    static constexpr std::string_view storeFileName = "varek.sqlite";

    struct Options {
        bool inMemory = false;
        // The on-disk location; defaultStoreURL() when absent.
        std::optional<std::filesystem::path> storeLocation;
        LaunchEnvironment environment = LaunchEnvironment::current();
        // Where the main context merges other contexts' saves.
        std::optional<asio::any_io_executor> mainExecutor;
    };

    explicit PersistenceController(Options options);
    // Waits for the legacy file-reference migration when one is running.
    ~PersistenceController();
    PersistenceController(const PersistenceController&) = delete;
    PersistenceController& operator=(const PersistenceController&) = delete;

    const PersistentContainer& container() const { return container_; }
    bool isInMemory() const { return inMemory_; }
    // Absent for an in-memory store.
    const std::optional<std::filesystem::path>& storeLocation() const { return storeLocation_; }
    // Null while the store is usable.
    std::exception_ptr loadError() const;
    // Makes the store unusable for this launch; for a start-up pass whose
    // failure must keep the services from starting.
    void setLoadError(std::exception_ptr error);
    // Whether the start-up passes are due: a store on disk that loaded and
    // whose repairs ran.
    bool needsPostLoadPasses() const { return postLoadPassesDue_ && loadError() == nullptr; }
    // The backup the schema migration left this launch, if it made one.
    const std::optional<std::filesystem::path>& migrationBackup() const { return migrationBackup_; }

    // Re-roots the stored attachment paths of a confined process whose data
    // folder moved, on a thread of its own; `outbox` handles the paths inside
    // sealed Outbox payloads. Does nothing elsewhere.
    void scheduleLegacyFileReferenceMigration(LegacyFileReferenceMigration::OutboxItemMigration outbox);

    // The data folder's "varek.sqlite", its folder made private on the way.
    static std::filesystem::path defaultStoreURL();
    // Folder 0700 (created when missing), then the store and its "-wal",
    // "-shm" and "-journal" companions 0600 when they are regular files;
    // links are left alone. Throws std::filesystem::filesystem_error.
    static void hardenStorePermissions(const std::filesystem::path& storeLocation);
    // The same, a failure only logged.
    static void hardenStorePermissionsLogging(const std::filesystem::path& storeLocation);
    // The options every on-disk store is opened with.
    static StoreOptions protectedStoreOptions(const std::filesystem::path& storeLocation);

private:
    void load();

    Options options_;
    bool inMemory_ = false;
    std::optional<std::filesystem::path> storeLocation_;
    std::optional<std::filesystem::path> migrationBackup_;
    bool postLoadPassesDue_ = false;
    PersistentContainer container_;
    mutable std::mutex stateLock_;
    std::exception_ptr storedLoadError_;
    // Runs the legacy file-reference migration when one is needed.
    std::unique_ptr<foundation::BlockingPool> legacyFileReferenceMigration_;
};

} // namespace varek::store
