#include "varek/store/persistence/StagedStoreMigration.h"

#include "varek/foundation/FileDescriptor.h"
#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"
#include "varek/store/StoreLog.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/persistence/PersistentStoreMigrationError.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace varek::store {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void verificationFailed(std::string detail) {
    throw PersistentStoreMigrationError::verificationFailed(std::move(detail));
}

fs::path withSuffix(const fs::path& store, const char* suffix) { return fs::path(store.string() + suffix); }

void makePrivateFolder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
}

// File type without following a link; nothing when the path does not exist.
std::optional<fs::file_type> typeOf(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error || status.type() == fs::file_type::not_found) {
        if (error && error != std::errc::no_such_file_or_directory) {
            throw fs::filesystem_error("Could not inspect a store file", path, error);
        }
        return std::nullopt;
    }
    return status.type();
}

void removeFamily(const fs::path& store) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        fs::remove(withSuffix(store, suffix));
    }
    fs::remove_all(StagedStoreMigration::supportFolder(store));
}

// Puts a file's or folder's data (a folder's names) on stable storage, so
// that a marker written later is never there while what it guards is not.
void syncToDisk(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        throw fs::filesystem_error("Could not open a store file to flush it", path,
                                   std::error_code(errno, std::generic_category()));
    }
    const foundation::FileDescriptor file(fd);
    if (::fsync(fd) != 0) {
        throw fs::filesystem_error("Could not flush a store file", path,
                                   std::error_code(errno, std::generic_category()));
    }
}

void syncTree(const fs::path& root) {
    if (fs::is_directory(fs::symlink_status(root))) {
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            syncToDisk(entry.path());
        }
    }
    syncToDisk(root);
}

fs::path markerOf(const fs::path& backup) { return backup / StagedStoreMigration::replacementMarkerName; }

void writeMarker(const fs::path& backup) {
    foundation::SecureAtomicFileWriter::write(std::string_view("replacing the live store\n"), markerOf(backup), false,
                                              true);
}

void removeMarker(const fs::path& backup) {
    fs::remove(markerOf(backup));
    syncToDisk(backup);
}

// The backups of this store's migrations, newest first.
std::vector<fs::path> backupsNewestFirst(const fs::path& folder) {
    std::vector<std::pair<fs::file_time_type, fs::path>> found;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error))) {
        return {};
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const bool named = std::any_of(StagedStoreMigration::migrationBackupNamePrefixes().begin(),
                                       StagedStoreMigration::migrationBackupNamePrefixes().end(),
                                       [&](const std::string& prefix) { return name.starts_with(prefix); });
        if (named && entry.symlink_status().type() == fs::file_type::directory) {
            found.emplace_back(fs::last_write_time(entry.path()), entry.path());
        }
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<fs::path> paths;
    for (auto& [time, path] : found) {
        paths.push_back(std::move(path));
    }
    return paths;
}

// Folds a staged store's log into its file and leaves it in rollback-journal
// mode, so the file alone carries every row when it moves.
void settle(const fs::path& store) {
    SqliteConnection connection(store.string(), SqliteConnection::Mode::readWrite);
    connection.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    connection.execute("PRAGMA journal_mode = DELETE");
}

bool reusesRowKeys(const fs::path& store) {
    SqliteConnection connection(store.string(), SqliteConnection::Mode::readOnly);
    return !tablesReusingRowKeys(connection, *CoreDataModel::sharedModel()).empty();
}

std::optional<SchemaVersion> identify(const fs::path& store) {
    return StagedStoreMigration::identifyStoreSchemaVersion(PersistentStore::readMetadata(store));
}

} // namespace

const std::vector<std::string>& StagedStoreMigration::migrationBackupNamePrefixes() {
    static const std::vector<std::string> prefixes = {"Varek-Schema-", "Varek-V1-"};
    return prefixes;
}

fs::path StagedStoreMigration::supportFolder(const fs::path& store) {
    return store.parent_path() / ("." + store.stem().string() + "_SUPPORT");
}

std::string StagedStoreMigration::migrationBackupTimestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &utc);
    return text;
}

std::optional<SchemaVersion> StagedStoreMigration::identifyStoreSchemaVersion(const nlohmann::json& metadata) {
    const auto stored = metadata.find(std::string(PersistentStore::metadataHashesKey));
    if (stored == metadata.end() || !stored->is_object()) {
        return std::nullopt;
    }
    std::map<std::string, std::string> hashes;
    for (auto it = stored->begin(); it != stored->end(); ++it) {
        if (!it.value().is_string()) {
            return std::nullopt;
        }
        hashes[it.key()] = it.value().get<std::string>();
    }
    for (auto version : allSchemaVersions) {
        if (CoreDataModel::model(version)->entityVersionHashes() == hashes) {
            return version;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::int64_t> StagedStoreMigration::countStoreEntities(const fs::path& store,
                                                                             const Model& model) {
    SqliteConnection connection(store.string(), SqliteConnection::Mode::readOnly);
    std::map<std::string, std::int64_t> counts;
    for (const auto& entity : model.entities()) {
        auto statement = connection.prepareOnce("SELECT count(*) FROM " + quoteIdentifier(entity->name));
        statement->step();
        counts[entity->name] = statement->columnInt(0);
    }
    return counts;
}

void StagedStoreMigration::migrateStoreStage(const fs::path& source, SchemaVersion from, const fs::path& destination,
                                             SchemaVersion to, const StageHook& hook) {
    const auto sourceModel = CoreDataModel::model(from);
    const auto destinationModel = CoreDataModel::model(to);
    const auto before = countStoreEntities(source, *sourceModel);
    {
        StoreOptions options;
        options.path = destination;
        auto store = PersistentStore::open(destinationModel, options);
        auto connection = store->openConnection();
        auto attach = connection->prepareOnce("ATTACH DATABASE ? AS source");
        attach->bindText(1, source.string());
        attach->run();
        auto sequences = connection->prepareOnce(
            "SELECT EXISTS (SELECT 1 FROM source.sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence')");
        sequences->step();
        const bool sourceHasSequences = sequences->columnInt(0) != 0;
        sequences.reset();
        connection->execute("BEGIN IMMEDIATE");
        try {
            for (const auto& entity : destinationModel->entities()) {
                const EntityDescription* old = sourceModel->entity(entity->name);
                if (old == nullptr) {
                    continue; // a new entity starts empty
                }
                std::string columns = "\"_pk\", \"_opt\"";
                std::string values = "\"_pk\", \"_opt\"";
                std::vector<rowcodec::StoredBlob> defaults;
                for (const auto& attribute : entity->attributes) {
                    columns += ", " + quoteIdentifier(attribute.name);
                    if (old->attribute(attribute.name)) {
                        values += ", " + quoteIdentifier(attribute.name);
                    } else {
                        // A new attribute takes its default in every copied row.
                        values += ", ?";
                        defaults.push_back(rowcodec::storedForm(attribute, attribute.defaultValue, nullptr, SIZE_MAX));
                    }
                }
                for (const auto& relationship : entity->relationships) {
                    if (!relationship.stored) {
                        continue;
                    }
                    const auto* previous = old->relationship(relationship.name);
                    columns += ", " + quoteIdentifier(relationship.name);
                    values += previous && previous->stored ? ", " + quoteIdentifier(relationship.name)
                                                           : std::string(", NULL");
                }
                auto copy =
                    connection->prepareOnce("INSERT INTO main." + quoteIdentifier(entity->name) + " (" + columns +
                                            ") SELECT " + values + " FROM source." + quoteIdentifier(entity->name));
                for (std::size_t i = 0; i < defaults.size(); ++i) {
                    rowcodec::bindStored(*copy, static_cast<int>(i + 1), defaults[i]);
                }
                copy->run();
                if (sourceHasSequences) {
                    // The copy knows only the keys still in use; a key the
                    // source already handed out to a row since deleted must
                    // stay spent in the copy too.
                    auto forget = connection->prepareOnce("DELETE FROM main.sqlite_sequence WHERE name = ?");
                    forget->bindText(1, entity->name);
                    forget->run();
                    auto keep = connection->prepareOnce(
                        "INSERT INTO main.sqlite_sequence (name, seq) SELECT ?1, max(ifnull((SELECT max(seq) FROM "
                        "source.sqlite_sequence WHERE name = ?1), 0), ifnull((SELECT max(\"_pk\") FROM main." +
                        quoteIdentifier(entity->name) + "), 0))");
                    keep->bindText(1, entity->name);
                    keep->run();
                }
            }
            connection->execute("COMMIT");
        } catch (...) {
            connection->execute("ROLLBACK");
            throw;
        }
        connection->execute("DETACH DATABASE source");
        // The copy is the same store: object URIs kept elsewhere still name its rows.
        const std::string identifierKey(PersistentStore::metadataIdentifierKey);
        const auto sourceMetadata = PersistentStore::readMetadata(source);
        if (const auto identifier = sourceMetadata.find(identifierKey); identifier != sourceMetadata.end()) {
            auto metadata = store->metadata();
            metadata[identifierKey] = *identifier;
            store->setMetadata(metadata);
        }
    }
    if (const auto support = supportFolder(source); fs::exists(support)) {
        fs::copy(support, supportFolder(destination),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    settle(destination);
    if (hook) {
        hook(to, destination);
    }
    if (identify(destination) != to) {
        verificationFailed("stage " + std::string(rawValue(to)) + " has the wrong model hash");
    }
    const auto after = countStoreEntities(destination, *destinationModel);
    for (const auto& [name, count] : after) {
        const auto found = before.find(name);
        if ((found == before.end() && count != 0) || (found != before.end() && found->second != count)) {
            verificationFailed("entity counts changed during stage " + std::string(rawValue(to)));
        }
    }
    for (const auto& [name, count] : before) {
        if (!after.count(name)) {
            verificationFailed("entity counts changed during stage " + std::string(rawValue(to)));
        }
    }
}

void StagedStoreMigration::backfillStagedStoreUUIDs(const fs::path& store, std::shared_ptr<const Model> model) {
    {
        StoreOptions options;
        options.path = store;
        auto context = PersistentStore::open(model, options)->newContext({"uuid-backfill"});
        for (const auto& name : CoreDataModel::uuidBackfillEntityNames()) {
            const auto* entity = model->entity(name);
            const auto* id = entity ? entity->attribute("id") : nullptr;
            if (id == nullptr || id->type != AttributeType::Uuid) {
                continue;
            }
            for (auto* object : context->fetch(FetchRequest(name, Predicate::isNil("id")))) {
                object->set("id", Uuid::random());
            }
        }
        if (context->hasChanges()) {
            context->save();
        }
    }
    settle(store);
}

void StagedStoreMigration::verifyDestinationSchema(const fs::path& store, const Model& model) {
    const auto version = identify(store);
    const auto* outbox = model.entity("OutboxItem");
    const auto* message = model.entity("Message");
    const auto* account = model.entity("EmailAccount");
    const auto* mailbox = model.entity("Mailbox");
    const auto* receipt = model.entity("MessageMutationReceipt");
    const std::string newestIdentifier = "VarekV" + std::string(rawValue(currentSchemaVersion)).substr(1);
    const bool complete = outbox && outbox->attribute("protectedPayloadData") && message &&
                          message->attribute("protectedLocalDraftPayloadData") && model.entity("RemoteDraftCleanup") &&
                          receipt && receipt->attribute("sourceMailboxServerName") &&
                          message->attribute("pendingDestinationMailboxServerName") &&
                          model.entity("ConversationIdentifier") &&
                          model.entity("PendingRuleEvaluation") && mailbox && mailbox->attribute("serverName") &&
                          account && account->versionHashModifier == newestIdentifier;
    if (version != currentSchemaVersion || !complete) {
        verificationFailed("destination schema is not " + newestIdentifier.substr(5));
    }
    SqliteConnection connection(store.string(), SqliteConnection::Mode::readOnly);
    if (!tablesReusingRowKeys(connection, model).empty()) {
        verificationFailed("destination tables reuse row keys");
    }
}

void StagedStoreMigration::inspectExternalDataSupportDirectory(const fs::path& folder) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, error);
    if (error) {
        verificationFailed("external-data support directory cannot be enumerated");
    }
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error) {
            throw fs::filesystem_error("Could not walk the external-data folder", folder, error);
        }
        const auto type = it->symlink_status().type();
        if (type != fs::file_type::directory && type != fs::file_type::regular) {
            verificationFailed("external-data support directory contains an unsafe node");
        }
    }
}

std::vector<fs::path> StagedStoreMigration::inspectStoreFamily(const fs::path& store) {
    std::vector<fs::path> members;
    const fs::path support = supportFolder(store);
    for (const auto& member :
         {store, withSuffix(store, "-wal"), withSuffix(store, "-shm"), withSuffix(store, "-journal"), support}) {
        const auto type = typeOf(member);
        if (!type) {
            continue;
        }
        if (*type == fs::file_type::symlink) {
            verificationFailed("persistent-store family contains a symbolic link");
        }
        if (member == support) {
            if (*type != fs::file_type::directory) {
                verificationFailed("external-data support path is not a directory");
            }
            inspectExternalDataSupportDirectory(member);
        } else if (*type != fs::file_type::regular) {
            verificationFailed("persistent-store family contains a non-file member");
        }
        members.push_back(member);
    }
    return members;
}

void StagedStoreMigration::backUpStoreFamily(const fs::path& store, const fs::path& backup) {
    for (const auto& member : inspectStoreFamily(store)) {
        fs::copy(member, backup / member.filename(), fs::copy_options::recursive);
    }
    // The backup must be whole on disk before the live store may be replaced.
    syncTree(backup);
    syncToDisk(backup.parent_path());
}

bool StagedStoreMigration::restoreInterruptedReplacement(const fs::path& store, const fs::path& backupsFolder) {
    const auto backups = backupsNewestFirst(backupsFolder);
    std::optional<fs::path> chosen;
    for (const auto& backup : backups) {
        if (typeOf(markerOf(backup))) {
            chosen = backup;
            break;
        }
    }
    if (!chosen && !typeOf(store)) {
        for (const auto& backup : backups) {
            if (typeOf(backup / store.filename())) {
                chosen = backup;
                break;
            }
        }
    }
    if (!chosen) {
        return false;
    }
    const fs::path saved = *chosen / store.filename();
    if (!typeOf(saved)) {
        verificationFailed("rollback backup has no SQLite store");
    }
    inspectStoreFamily(saved);
    const auto version = identifyStoreSchemaVersion(PersistentStore::readMetadata(saved));
    if (!version) {
        verificationFailed("rollback backup holds an unknown store");
    }
    storeLogger("store-migration")
        ->error("Restoring the Varek store from {} after an interrupted migration", chosen->filename().string());
    rollBackStore(store, *chosen, *version);
    if (typeOf(markerOf(*chosen))) {
        removeMarker(*chosen);
    }
    return true;
}

void StagedStoreMigration::rollBackStore(const fs::path& store, const fs::path& backup, SchemaVersion source) {
    const fs::path saved = backup / store.filename();
    if (!typeOf(saved)) {
        verificationFailed("rollback backup has no SQLite store");
    }
    const auto members = inspectStoreFamily(saved);
    removeFamily(store);
    for (const auto& member : members) {
        const fs::path target = store.parent_path() / member.filename();
        // Copy beside the target, then rename, so a crash never leaves half a file under the store's name.
        const fs::path temporary = store.parent_path() / (std::string(restorePrefix) + member.filename().string());
        fs::remove_all(temporary);
        fs::copy(member, temporary, fs::copy_options::recursive);
        fs::rename(temporary, target);
    }
    syncToDisk(store.parent_path());
    if (identify(store) != source) {
        verificationFailed("rollback restored the wrong model hash");
    }
}

bool StagedStoreMigration::hasRetainedMigrationBackups(const fs::path& store) {
    const fs::path folder = store.parent_path() / backupsFolderName;
    if (!fs::exists(folder)) {
        return false;
    }
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".")) {
            continue;
        }
        for (const auto& prefix : migrationBackupNamePrefixes()) {
            if (name.starts_with(prefix)) {
                return true;
            }
        }
    }
    return false;
}

void StagedStoreMigration::removeMigrationBackup(const fs::path& backup) {
    const fs::path path = backup.lexically_normal();
    const std::string name = path.filename().string();
    bool named = false;
    for (const auto& prefix : migrationBackupNamePrefixes()) {
        named = named || name.starts_with(prefix);
    }
    if (!named || path == path.parent_path()) {
        verificationFailed("invalid rollback backup path");
    }
    const auto type = typeOf(path);
    if (!type) {
        throw fs::filesystem_error("The migration backup does not exist", path,
                                   std::make_error_code(std::errc::no_such_file_or_directory));
    }
    if (*type != fs::file_type::directory) {
        verificationFailed("rollback backup is not a regular directory");
    }
    fs::remove_all(path);
}

int StagedStoreMigration::retireVerifiedMigrationBackups(const fs::path& store,
                                                         const std::optional<fs::path>& extraBackup) {
    std::vector<fs::path> candidates;
    const fs::path folder = store.parent_path() / backupsFolderName;
    if (fs::exists(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with(".")) {
                continue;
            }
            for (const auto& prefix : migrationBackupNamePrefixes()) {
                if (name.starts_with(prefix)) {
                    candidates.push_back(entry.path());
                    break;
                }
            }
        }
    }
    if (extraBackup) {
        candidates.push_back(*extraBackup);
    }
    std::set<fs::path> handled;
    int removed = 0;
    for (const auto& candidate : candidates) {
        const fs::path path = candidate.lexically_normal();
        if (!handled.insert(path).second || !typeOf(path)) {
            continue;
        }
        removeMigrationBackup(path);
        ++removed;
    }
    return removed;
}

std::optional<fs::path> StagedStoreMigration::migrateStoreIfNeeded(const fs::path& store,
                                                                   const std::optional<fs::path>& backupsFolder,
                                                                   const StageHook& hook,
                                                                   const ReplacementHook& replacementHook) {
    const fs::path backups = backupsFolder.value_or(store.parent_path() / backupsFolderName);
    restoreInterruptedReplacement(store, backups);
    if (!typeOf(store)) {
        return std::nullopt;
    }
    // The family is checked before SQLite reads anything, so a planted link
    // is never followed.
    inspectStoreFamily(store);
    const auto source = identifyStoreSchemaVersion(PersistentStore::readMetadata(store));
    if (!source) {
        throw PersistentStoreMigrationError::unsupportedSourceModel();
    }
    // A store of the newest version whose tables were made before row keys
    // were AUTOINCREMENT goes once through the newest stage, whose copy has
    // tables of today's form.
    if (*source == currentSchemaVersion && !reusesRowKeys(store)) {
        return std::nullopt;
    }
    makePrivateFolder(backups);
    const fs::path backup = backups / ("Varek-Schema-" + std::string(rawValue(*source)) + "-" +
                                       migrationBackupTimestamp() + "-" + Uuid::random().toUpperString());
    makePrivateFolder(backup);
    backUpStoreFamily(store, backup);
    const fs::path staging = store.parent_path() / (std::string(stagingPrefix) + Uuid::random().toUpperString());
    makePrivateFolder(staging);

    std::unique_lock lock(CoreDataModel::sharedStoreLock(), std::defer_lock);
    try {
        fs::path current = store;
        SchemaVersion previous = *source;
        const std::size_t firstStage = positionOf(*source) + (*source == currentSchemaVersion ? 0 : 1);
        for (std::size_t i = firstStage; i < allSchemaVersions.size(); ++i) {
            const SchemaVersion target = allSchemaVersions[i];
            const fs::path destination =
                staging / ("stage-" + std::string(rawValue(target)) + "-" + store.filename().string());
            if (target == currentSchemaVersion) {
                lock.lock();
            }
            migrateStoreStage(current, previous, destination, target, hook);
            current = destination;
            previous = target;
        }
        backfillStagedStoreUUIDs(current, CoreDataModel::sharedModel());
        verifyDestinationSchema(current, *CoreDataModel::sharedModel());
        syncToDisk(current);
        if (const auto support = supportFolder(current); fs::exists(support)) {
            syncTree(support);
        }
        writeMarker(backup);
        // From here until the marker goes, a start restores the backup.
        for (const char* suffix : {"-wal", "-shm", "-journal"}) {
            fs::remove(withSuffix(store, suffix));
        }
        fs::remove_all(supportFolder(store));
        if (replacementHook) {
            replacementHook();
        }
        if (const auto support = supportFolder(current); fs::exists(support)) {
            fs::rename(support, supportFolder(store));
        }
        fs::rename(current, store); // over the old file, so the name is never empty
        syncToDisk(store.parent_path());
        verifyDestinationSchema(store, *CoreDataModel::sharedModel());
        removeMarker(backup);
        lock.unlock();
    } catch (const std::exception&) {
        if (lock.owns_lock()) {
            lock.unlock();
        }
        try {
            rollBackStore(store, backup, *source);
            if (typeOf(markerOf(backup))) {
                removeMarker(backup);
            }
        } catch (const std::exception& rollback) {
            storeLogger("store-migration")
                ->critical("Database migration and rollback both failed: {}", rollback.what());
        }
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        throw;
    }
    if (*source == currentSchemaVersion) {
        storeLogger("store-migration")
            ->info("Rebuilt the Varek store's tables so that no row key is reused; rollback backup retained");
    } else {
        storeLogger("store-migration")
            ->info("Migrated the Varek store from {} to {}; rollback backup retained", rawValue(*source),
                   rawValue(currentSchemaVersion));
    }
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return backup;
}

} // namespace varek::store
