#pragma once
// One SQLite store (on disk, or in memory for previews and tests) opened with
// one model. It creates the tables and indexes of the model in a new store,
// records the model's per-entity fingerprints in the store's metadata, hands
// out contexts (each with its own connection) and relays each context's
// did-save notice to the others.
//
// Files: the store file and its "-wal"/"-shm"/"-journal" companions are
// created owner-only (0600); external binary values live in
// ".<name>_SUPPORT/_EXTERNAL_DATA" beside the store. Every connection runs in
// WAL mode with secure_delete on.

#include "varek/foundation/Async.h"
#include "varek/store/SaveNotice.h"
#include "varek/store/Schema.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace varek::store {

class ObjectContext;
class SqliteConnection;

struct StoreOptions {
    bool inMemory = false;
    std::filesystem::path path; // on disk only
    // Pragmas run on every connection, name to value.
    std::map<std::string, std::string> pragmas = {{"secure_delete", "ON"}, {"journal_size_limit", "0"}};
    bool readOnly = false;
    // Binary values that allow external storage move to files above this size.
    std::size_t externalStorageThreshold = 128 * 1024;
};

enum class MergePolicy {
    error,               // a save that meets a changed row fails with a conflict
    propertyObjectTrump, // the context's changed values win; other values come from the store
};

// Where the values a context saves come from, which decides what a save does
// with a list of texts beyond the stored limits (or not valid UTF-8).
enum class WriteOrigin {
    // What the user writes (drafts, the outbox): the whole save is refused,
    // so no recipient or reference is lost without the user being told.
    user,
    // What arrives from outside (a server, an imported file): the list is
    // replaced by the invalid-list marker and logged, and the rest of the
    // save (the other messages of a synced page) is written.
    received,
};

struct ContextOptions {
    ContextOptions() = default;
    ContextOptions(std::string name, std::optional<asio::any_io_executor> executor = std::nullopt,
                   MergePolicy mergePolicy = MergePolicy::error, bool automaticallyMergesChanges = true,
                   WriteOrigin writeOrigin = WriteOrigin::user)
        : name(std::move(name)), executor(std::move(executor)), mergePolicy(mergePolicy),
          automaticallyMergesChanges(automaticallyMergesChanges), writeOrigin(writeOrigin) {}

    std::string name;
    // Where merges of other contexts' saves run. Without one, notices wait
    // until the context's owner calls processPendingMerges() (any fetch or
    // save does).
    std::optional<asio::any_io_executor> executor;
    MergePolicy mergePolicy = MergePolicy::error;
    bool automaticallyMergesChanges = true;
    WriteOrigin writeOrigin = WriteOrigin::user;
};

class PersistentStore : public std::enable_shared_from_this<PersistentStore> {
public:
    static constexpr std::string_view metadataHashesKey = "varek.entityVersionHashes";
    static constexpr std::string_view metadataVersionIdentifiersKey = "varek.modelVersionIdentifiers";
    static constexpr std::string_view metadataIdentifierKey = "varek.storeIdentifier";
    // Index table name to the identity it was built with (TextIndex.h).
    static constexpr std::string_view metadataTextIndexesKey = "varek.textIndexes";

    // Opens or creates the store. An existing store must carry the model's
    // fingerprints (else StoreError schemaMismatch): opening never migrates.
    static std::shared_ptr<PersistentStore> open(std::shared_ptr<const Model> model, StoreOptions options);

    // A store's metadata, read without opening it as a store (read-only SQLite).
    // Throws StoreError when the file is not a store.
    static nlohmann::json readMetadata(const std::filesystem::path& path);

    ~PersistentStore();

    const Model& model() const { return *model_; }
    std::shared_ptr<const Model> sharedModel() const { return model_; }
    // Whether the model's text indexes are built and current; a read-only
    // store opened before a writer built them searches without.
    bool textIndexesReady() const { return textIndexesReady_; }
    const StoreOptions& options() const { return options_; }
    const std::string& identifier() const { return identifier_; }
    std::filesystem::path externalDataDirectory() const;

    // The store's metadata as stored; set writes it in one transaction.
    nlohmann::json metadata();
    void setMetadata(const nlohmann::json& metadata);

    std::shared_ptr<ObjectContext> newContext(ContextOptions options);

    // A new connection with the store's pragmas and functions. Blocking.
    std::unique_ptr<SqliteConnection> openConnection() const;

    // Folds the write-ahead log into the store and truncates it, so no
    // superseded page (a plaintext row just sealed) stays in the log.
    void checkpoint();

    // "varek-store://<store>/<Entity>/p<key>" for a permanent id; parsing
    // gives nothing for another store, a temporary id or an unknown entity.
    std::string uriRepresentation(const ObjectId& id) const;
    std::optional<ObjectId> objectIdFromUri(std::string_view uri) const;
    ObjectId permanentId(std::string_view entityName, std::int64_t key) const;

    // Called by a context after a successful save.
    void publish(std::shared_ptr<const SaveNotice> notice);
    std::uint64_t nextGeneration() { return ++generation_; }

private:
    PersistentStore(std::shared_ptr<const Model> model, StoreOptions options);
    void createOrVerifySchema();
    nlohmann::json textIndexIdentities() const;
    void ensureTextIndexes(SqliteConnection& connection);

    std::shared_ptr<const Model> model_;
    StoreOptions options_;
    std::string identifier_;
    std::string connectionPath_;
    bool uri_ = false;
    bool textIndexesReady_ = false;
    std::unique_ptr<SqliteConnection> anchor_; // keeps an in-memory store alive
    std::atomic<std::uint64_t> generation_{0};
    std::mutex contextsLock_;
    std::vector<std::weak_ptr<ObjectContext>> contexts_;
};

// SQL text of the schema of one entity: CREATE TABLE and its indexes.
std::vector<std::string> schemaStatements(const EntityDescription& entity);

// The model's tables in the connection's store whose row keys SQLite may hand
// out again (made before keys were AUTOINCREMENT); the staged migration
// rebuilds them.
std::vector<std::string> tablesReusingRowKeys(SqliteConnection& connection, const Model& model);

} // namespace varek::store
