#include "varek/store/PersistentStore.h"

#include "varek/store/ObjectContext.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StatementObserver.h"
#include "varek/store/StoreError.h"
#include "varek/store/TextFolding.h"
#include "varek/store/TextIndex.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace varek::store {

namespace {

constexpr const char* metadataTable = "\"_varek_metadata\"";

nlohmann::json readMetadataFrom(SqliteConnection& connection) {
    auto exists = connection.prepareOnce("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
    exists->bindText(1, "_varek_metadata");
    exists->step();
    if (exists->columnInt(0) == 0) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The file is not a store of this application.");
    }
    nlohmann::json metadata = nlohmann::json::object();
    auto rows = connection.prepareOnce(std::string("SELECT key, value FROM ") + metadataTable);
    while (rows->step()) {
        metadata[rows->columnText(0)] = nlohmann::json::parse(rows->columnText(1), nullptr, false);
    }
    return metadata;
}

// Inside the caller's transaction.
void writeMetadataRows(SqliteConnection& connection, const nlohmann::json& metadata) {
    connection.execute(std::string("DELETE FROM ") + metadataTable);
    auto& insert = connection.prepare(std::string("INSERT INTO ") + metadataTable + " (key, value) VALUES (?, ?)");
    for (auto it = metadata.begin(); it != metadata.end(); ++it) {
        insert.reset();
        insert.bindText(1, it.key());
        insert.bindText(2, it.value().dump());
        insert.run();
    }
}

void writeMetadataTo(SqliteConnection& connection, const nlohmann::json& metadata) {
    connection.execute("BEGIN IMMEDIATE");
    try {
        writeMetadataRows(connection, metadata);
        connection.execute("COMMIT");
    } catch (...) {
        connection.execute("ROLLBACK");
        throw;
    }
}

// SQLite gives the -wal, -shm and -journal files the mode of the store file,
// so creating that file owner-only first keeps the whole family private from
// the start.
void createOwnerOnly(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw StoreError(StoreError::Kind::database,
                         "Could not create the store file: " + std::string(std::strerror(errno)));
    }
    ::close(fd);
}

// Row keys are never reused: a key freed by a deletion and taken again in
// the same save, or while another context still holds the old object's id,
// would name two different rows.
constexpr std::string_view rowKeyColumn = "\"_pk\" INTEGER PRIMARY KEY AUTOINCREMENT";

} // namespace

std::vector<std::string> schemaStatements(const EntityDescription& entity) {
    std::vector<std::string> statements;
    const std::string table = quoteIdentifier(entity.name);
    std::string create =
        "CREATE TABLE " + table + " (" + std::string(rowKeyColumn) + ", \"_opt\" INTEGER NOT NULL DEFAULT 1";
    for (const auto& a : entity.attributes) {
        create += ", " + quoteIdentifier(a.name) + " " + rowcodec::columnType(a.type);
    }
    for (const auto& r : entity.relationships) {
        if (r.stored) {
            create += ", " + quoteIdentifier(r.name) + " INTEGER";
        }
    }
    statements.push_back(create + ")");
    for (const auto& r : entity.relationships) {
        if (r.stored) {
            statements.push_back("CREATE INDEX " + quoteIdentifier(entity.name + "_" + r.name + "_ref") + " ON " +
                                 table + " (" + quoteIdentifier(r.name) + ")");
        }
    }
    for (const auto& index : entity.indexes) {
        std::string columns;
        for (const auto& element : index.elements) {
            columns += (columns.empty() ? "" : ", ") + quoteIdentifier(element) + " COLLATE BINARY ASC";
        }
        statements.push_back("CREATE INDEX " + quoteIdentifier(index.name) + " ON " + table + " (" + columns + ")");
    }
    if (!entity.uniquenessConstraint.empty()) {
        std::string columns;
        for (const auto& element : entity.uniquenessConstraint) {
            columns += (columns.empty() ? "" : ", ") + quoteIdentifier(element);
        }
        statements.push_back("CREATE UNIQUE INDEX " + quoteIdentifier(entity.name + "_unique") + " ON " + table + " (" +
                             columns + ")");
    }
    return statements;
}

std::vector<std::string> tablesReusingRowKeys(SqliteConnection& connection, const Model& model) {
    std::vector<std::string> tables;
    auto& definition = connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?");
    for (const auto& entity : model.entities()) {
        definition.reset();
        definition.bindText(1, entity->name);
        if (definition.step() && definition.columnText(0).find(rowKeyColumn) == std::string::npos) {
            tables.push_back(entity->name);
        }
    }
    definition.reset();
    return tables;
}

PersistentStore::PersistentStore(std::shared_ptr<const Model> model, StoreOptions options)
    : model_(std::move(model)), options_(std::move(options)) {}

PersistentStore::~PersistentStore() = default;

std::shared_ptr<PersistentStore> PersistentStore::open(std::shared_ptr<const Model> model, StoreOptions options) {
    std::shared_ptr<PersistentStore> store(new PersistentStore(std::move(model), std::move(options)));
    if (store->options_.inMemory) {
        store->connectionPath_ = "file:/varek-memory-" + Uuid::random().toString() + "?vfs=memdb";
        store->uri_ = true;
        store->anchor_ = store->openConnection();
    } else {
        store->connectionPath_ = store->options_.path.string();
        if (!store->options_.readOnly && !std::filesystem::exists(store->options_.path)) {
            createOwnerOnly(store->options_.path);
        }
    }
    store->createOrVerifySchema();
    return store;
}

nlohmann::json PersistentStore::readMetadata(const std::filesystem::path& path) {
    SqliteConnection connection(path.string(), SqliteConnection::Mode::readOnly);
    return readMetadataFrom(connection);
}

std::unique_ptr<SqliteConnection> PersistentStore::openConnection() const {
    auto connection = std::make_unique<SqliteConnection>(
        connectionPath_, options_.readOnly ? SqliteConnection::Mode::readOnly : SqliteConnection::Mode::readWrite,
        uri_);
    if (!options_.inMemory && !options_.readOnly) {
        connection->execute("PRAGMA journal_mode = WAL");
        connection->execute("PRAGMA synchronous = FULL");
    }
    for (const auto& [name, value] : options_.pragmas) {
        // Names and values come from the store's own options, never from outside input.
        bool safe = !name.empty();
        for (char c : name + value) {
            safe = safe && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-');
        }
        if (!safe) {
            throw StoreError(StoreError::Kind::invalidState, "A store pragma has an unexpected form.");
        }
        connection->execute("PRAGMA " + name + " = " + value);
    }
    registerTextFunctions(connection->handle());
    if (const auto* observer = currentStatementObserver()) {
        sqlite3_trace_v2(
            connection->handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* observer, void* statement, void* text) {
                const std::string_view sql(static_cast<const char*>(text));
                // Statements a trigger runs are reported as comments.
                const auto& tell = *static_cast<const StatementObserver*>(observer);
                if (tell && !sql.starts_with("--")) {
                    const char* whole = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
                    tell(whole ? whole : sql);
                }
                return 0;
            },
            const_cast<StatementObserver*>(observer));
    }
    return connection;
}

namespace {

// Names of the application's tables in the file (SQLite's own left out).
std::vector<std::string> tableNames(SqliteConnection& connection) {
    auto rows = connection.prepareOnce(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'");
    std::vector<std::string> names;
    while (rows->step()) {
        names.push_back(rows->columnText(0));
    }
    return names;
}

// A store whose first creation was cut short by an earlier version (tables
// made, metadata never written) holds no row at all: it can be made again.
bool isUnfinishedStore(SqliteConnection& connection, const std::vector<std::string>& tables) {
    for (const auto& table : tables) {
        auto rows = connection.prepareOnce("SELECT EXISTS (SELECT 1 FROM " + quoteIdentifier(table) + ")");
        rows->step();
        if (rows->columnInt(0) != 0) {
            return false;
        }
    }
    return true;
}

// Indexes change no stored format, so a store made before one was added to
// the model gets it here instead of through a migration.
void ensureIndexes(SqliteConnection& connection, const Model& model) {
    for (const auto& entity : model.entities()) {
        for (const auto& sql : schemaStatements(*entity)) {
            if (sql.starts_with("CREATE INDEX ")) connection.execute("CREATE INDEX IF NOT EXISTS " + sql.substr(13));
        }
    }
}

} // namespace

void PersistentStore::createOrVerifySchema() {
    auto connection = openConnection();
    const auto hashes = model_->entityVersionHashes();
    auto hasMetadataTable = [&] {
        auto exists = connection->prepareOnce("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?");
        exists->bindText(1, "_varek_metadata");
        exists->step();
        return exists->columnInt(0) != 0;
    };
    if (!hasMetadataTable() || readMetadataFrom(*connection).empty()) {
        if (options_.readOnly) {
            throw StoreError(StoreError::Kind::schemaMismatch, "The file is not a store of this application.");
        }
        // Tables and metadata are written in one transaction, so no crash
        // can leave a store that has one without the other; the look is
        // repeated under the write lock, where another process may have just
        // finished creating the same store.
        connection->execute("BEGIN IMMEDIATE");
        try {
            bool create = !hasMetadataTable();
            if (!create && readMetadataFrom(*connection).empty()) {
                const auto tables = tableNames(*connection);
                if (!isUnfinishedStore(*connection, tables)) {
                    throw StoreError(StoreError::Kind::schemaMismatch, "The store has rows but no schema record.");
                }
                for (const auto& table : tables) {
                    // A text index's own tables go with it.
                    connection->execute("DROP TABLE IF EXISTS " + quoteIdentifier(table));
                }
                create = true;
            }
            if (create) {
                identifier_ = Uuid::random().toUpperString();
                connection->execute(std::string("CREATE TABLE ") + metadataTable +
                                    " (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
                for (const auto& entity : model_->entities()) {
                    for (const auto& sql : schemaStatements(*entity)) {
                        connection->execute(sql);
                    }
                    for (const auto& sql : textIndexStatements(*entity)) {
                        connection->execute(sql);
                    }
                }
                nlohmann::json metadata = nlohmann::json::object();
                metadata[std::string(metadataTextIndexesKey)] = textIndexIdentities();
                metadata[std::string(metadataHashesKey)] = hashes;
                metadata[std::string(metadataVersionIdentifiersKey)] = model_->versionIdentifiers;
                metadata[std::string(metadataIdentifierKey)] = identifier_;
                writeMetadataRows(*connection, metadata);
                connection->execute("COMMIT");
                textIndexesReady_ = true;
                return;
            }
            connection->execute("COMMIT");
        } catch (...) {
            connection->execute("ROLLBACK");
            throw;
        }
    }
    const nlohmann::json metadata = readMetadataFrom(*connection);
    const auto stored = metadata.find(std::string(metadataHashesKey));
    if (stored == metadata.end() || !stored->is_object() ||
        stored->get<std::map<std::string, std::string>>() != hashes) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The store was written with another schema version.");
    }
    const auto id = metadata.find(std::string(metadataIdentifierKey));
    identifier_ = id != metadata.end() && id->is_string() ? id->get<std::string>() : std::string();
    if (!options_.readOnly) ensureIndexes(*connection, *model_);
    ensureTextIndexes(*connection);
}

nlohmann::json PersistentStore::textIndexIdentities() const {
    nlohmann::json identities = nlohmann::json::object();
    for (const auto& entity : model_->entities()) {
        if (entity->textIndex) {
            identities[entity->textIndex->name] = textIndexBuildIdentity(*entity);
        }
    }
    return identities;
}

void PersistentStore::ensureTextIndexes(SqliteConnection& connection) {
    const auto wanted = textIndexIdentities();
    auto current = [&] {
        const auto metadata = readMetadataFrom(connection);
        const auto found = metadata.find(std::string(metadataTextIndexesKey));
        return found != metadata.end() && *found == wanted;
    };
    if (current()) {
        textIndexesReady_ = true;
        return;
    }
    if (options_.readOnly) {
        return; // searches scan until a writer builds the index
    }
    // A store made before the index existed, or whose index was filled by
    // another fold, gets it built once; looked at again under the write lock
    // in case another process has just done so.
    connection.execute("BEGIN IMMEDIATE");
    try {
        if (!current()) {
            for (const auto& entity : model_->entities()) {
                rebuildTextIndex(connection, *entity);
            }
            auto metadata = readMetadataFrom(connection);
            metadata[std::string(metadataTextIndexesKey)] = wanted;
            writeMetadataRows(connection, metadata);
        }
        connection.execute("COMMIT");
    } catch (...) {
        connection.execute("ROLLBACK");
        throw;
    }
    textIndexesReady_ = true;
}

std::filesystem::path PersistentStore::externalDataDirectory() const {
    if (options_.inMemory) {
        return {};
    }
    const auto& path = options_.path;
    return path.parent_path() / ("." + path.stem().string() + "_SUPPORT") / "_EXTERNAL_DATA";
}

nlohmann::json PersistentStore::metadata() {
    auto connection = openConnection();
    return readMetadataFrom(*connection);
}

void PersistentStore::setMetadata(const nlohmann::json& metadata) {
    auto connection = openConnection();
    writeMetadataTo(*connection, metadata);
}

std::shared_ptr<ObjectContext> PersistentStore::newContext(ContextOptions options) {
    auto context = std::make_shared<ObjectContext>(shared_from_this(), std::move(options));
    const std::lock_guard guard(contextsLock_);
    std::erase_if(contexts_, [](const auto& weak) { return weak.expired(); });
    contexts_.push_back(context);
    return context;
}

void PersistentStore::checkpoint() {
    if (options_.inMemory) {
        return;
    }
    auto connection = openConnection();
    connection->execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

std::string PersistentStore::uriRepresentation(const ObjectId& id) const {
    if (id.temporary || id.entity == nullptr) {
        throw StoreError(StoreError::Kind::invalidState, "A temporary object id has no stable form.");
    }
    return "varek-store://" + identifier_ + "/" + id.entity->name + "/p" + std::to_string(id.key);
}

std::optional<ObjectId> PersistentStore::objectIdFromUri(std::string_view uri) const {
    const std::string prefix = "varek-store://" + identifier_ + "/";
    if (uri.substr(0, prefix.size()) != prefix) {
        return std::nullopt;
    }
    uri.remove_prefix(prefix.size());
    const auto slash = uri.find("/p");
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const EntityDescription* entity = model_->entity(uri.substr(0, slash));
    const std::string_view digits = uri.substr(slash + 2);
    if (entity == nullptr || digits.empty() || digits.size() > 18 ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    return ObjectId{entity, std::stoll(std::string(digits)), false};
}

ObjectId PersistentStore::permanentId(std::string_view entityName, std::int64_t key) const {
    const EntityDescription* entity = model_->entity(entityName);
    if (entity == nullptr) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The model has no entity " + std::string(entityName) + ".");
    }
    return ObjectId{entity, key, false};
}

void PersistentStore::publish(std::shared_ptr<const SaveNotice> notice) {
    std::vector<std::shared_ptr<ObjectContext>> receivers;
    {
        const std::lock_guard guard(contextsLock_);
        for (const auto& weak : contexts_) {
            if (auto context = weak.lock(); context && context.get() != notice->origin) {
                receivers.push_back(std::move(context));
            }
        }
    }
    for (auto& context : receivers) {
        context->receiveNotice(notice);
    }
}

} // namespace varek::store
