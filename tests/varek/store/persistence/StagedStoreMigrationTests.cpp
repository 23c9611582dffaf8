#include "varek/store/persistence/StagedStoreMigration.h"

#include "varek/store/SqliteConnection.h"
#include "varek/store/TextFolding.h"
#include "varek/store/TextIndex.h"
#include "varek/store/persistence/PersistentStoreMigrationError.h"

#include "../StoreTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <sys/wait.h>
#include <unistd.h>

using namespace varek::store;
using namespace varek::store::testing;
namespace fs = std::filesystem;

namespace {

class StagedStoreMigrationTests : public ::testing::Test {
protected:
    ScratchFolder folder;
    fs::path storePath = folder.path() / "varek.sqlite";

    // A store written by the v1 model: an account, a mailbox, three messages
    // (one without an id) and an attachment.
    void writeV1Store() {
        auto store = openDiskStore(storePath, CoreDataModel::model(SchemaVersion::v1));
        auto context = store->newContext({"seed"});
        auto& account = makeAccount(*context, "a@varek.test");
        auto& mailbox = makeMailbox(*context, &account, "INBOX");
        auto& first = makeMessage(*context, &mailbox, 1, "One", 10);
        makeMessage(*context, &mailbox, 2, "Two", 20);
        makeMessage(*context, &mailbox, 3, "Three", 30);
        makeAttachment(*context, first, "a.pdf");
        // v1 requires ids only through a default; a row without one is legal there.
        context->save();
        auto connection = store->openConnection();
        connection->execute("UPDATE \"Message\" SET \"id\" = NULL WHERE \"uid\" = 3");
    }

    // A store of the newest version as written before row keys were AUTOINCREMENT: today's
    // tables, indexes and text index with plain INTEGER PRIMARY KEY keys (and
    // so no sqlite_sequence), holding the rows `fill` saves. Gives the
    // store's identifier.
    std::string writeReusedKeyStore(const std::function<void(ObjectContext&)>& fill) {
        const fs::path seedPath = folder.path() / "seed.sqlite";
        std::string identifier;
        {
            auto seed = openDiskStore(seedPath);
            auto context = seed->newContext({"seed"});
            fill(*context);
            context->save();
            identifier = seed->identifier();
        }
        SqliteConnection legacy(storePath.string(), SqliteConnection::Mode::readWrite);
        registerTextFunctions(legacy.handle());
        legacy.execute("CREATE TABLE \"_varek_metadata\" (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
        for (const auto& entity : CoreDataModel::sharedModel()->entities()) {
            for (auto sql : schemaStatements(*entity)) {
                const auto at = sql.find(" AUTOINCREMENT");
                legacy.execute(at == std::string::npos ? sql : sql.erase(at, 14));
            }
            for (const auto& sql : textIndexStatements(*entity)) {
                legacy.execute(sql);
            }
        }
        auto attach = legacy.prepareOnce("ATTACH DATABASE ? AS seed");
        attach->bindText(1, seedPath.string());
        attach->run();
        legacy.execute("INSERT INTO main.\"_varek_metadata\" SELECT * FROM seed.\"_varek_metadata\"");
        for (const auto& entity : CoreDataModel::sharedModel()->entities()) {
            const std::string table = quoteIdentifier(entity->name);
            legacy.execute("INSERT INTO main." + table + " SELECT * FROM seed." + table);
        }
        legacy.execute("DETACH DATABASE seed");
        return identifier;
    }

    std::vector<std::string> tablesReusingKeys() {
        SqliteConnection connection(storePath.string(), SqliteConnection::Mode::readOnly);
        return tablesReusingRowKeys(connection, *CoreDataModel::sharedModel());
    }

    std::optional<SchemaVersion> storedVersion() {
        return StagedStoreMigration::identifyStoreSchemaVersion(PersistentStore::readMetadata(storePath));
    }

    std::string failure(const StagedStoreMigration::StageHook& hook = {}) {
        try {
            StagedStoreMigration::migrateStoreIfNeeded(storePath, std::nullopt, hook);
        } catch (const PersistentStoreMigrationError& error) {
            return error.description();
        }
        return "succeeded";
    }

    std::vector<fs::path> entries(const fs::path& path) {
        std::vector<fs::path> found;
        if (fs::exists(path)) {
            for (const auto& entry : fs::directory_iterator(path)) {
                found.push_back(entry.path());
            }
        }
        return found;
    }
};

TEST_F(StagedStoreMigrationTests, WalksAV1StoreToTheNewestWithABackup) {
    writeV1Store();
    ASSERT_EQ(storedVersion(), SchemaVersion::v1);
    std::vector<SchemaVersion> stages;
    const auto backup = StagedStoreMigration::migrateStoreIfNeeded(
        storePath, std::nullopt, [&](SchemaVersion target, const fs::path& staged) {
            stages.push_back(target);
            EXPECT_EQ(staged.filename().string(), "stage-" + std::string(rawValue(target)) + "-varek.sqlite");
        });
    ASSERT_TRUE(backup);
    EXPECT_EQ(stages.size(), allSchemaVersions.size() - 1);
    EXPECT_EQ(stages.back(), currentSchemaVersion);
    EXPECT_EQ(storedVersion(), currentSchemaVersion);
    EXPECT_TRUE(backup->filename().string().starts_with("Varek-Schema-v1-"));
    EXPECT_TRUE(fs::exists(*backup / "varek.sqlite"));
    for (const auto& entry : entries(folder.path())) {
        EXPECT_FALSE(entry.filename().string().starts_with(".varek-migration-")) << entry;
    }

    auto context = openDiskStore(storePath)->newContext({"check"});
    auto messages = context->fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
    ASSERT_EQ(messages.size(), 3u);
    for (auto* message : messages) {
        EXPECT_TRUE(message->optionalUuid("id").has_value());
        EXPECT_EQ(message->integer("remoteDraftGeneration"), 0); // new required attribute: its default
        EXPECT_EQ(message->toOne("mailbox")->string("path"), "INBOX");
        // Not known until the next listing; the path stands in for it.
        EXPECT_EQ(message->toOne("mailbox")->optionalString("serverName"), std::nullopt);
    }
    EXPECT_EQ(messages[0]->toMany("attachments").size(), 1u);
    EXPECT_EQ(context->count(FetchRequest("PendingRuleEvaluation")), 0);
    // The copied rows reach the text index, which a search of five letters uses.
    EXPECT_EQ(context->count(FetchRequest("Message", Predicate::compare("subject", Predicate::Op::contains,
                                                                        std::string("THREE"), foldCase | foldDiacritics))),
              1);
    // The old store, as it was, is in the backup.
    EXPECT_EQ(StagedStoreMigration::identifyStoreSchemaVersion(PersistentStore::readMetadata(*backup / "varek.sqlite")),
              SchemaVersion::v1);
    EXPECT_EQ(StagedStoreMigration::migrateStoreIfNeeded(storePath), std::nullopt); // the newest: nothing to do
}

// Receipts of queued moves and deletes written before the server's names
// were kept: every one comes through with all it recorded, the names empty
// (the replay then takes them from the mailbox rows), and so do the pending
// paths of the messages.
TEST_F(StagedStoreMigrationTests, AStoreOfThePreviousVersionKeepsEveryReceiptAndPendingPath) {
    const auto previous = allSchemaVersions[allSchemaVersions.size() - 2];
    std::map<Uuid, std::tuple<std::string, std::optional<std::string>, std::int64_t>> written;
    {
        auto store = openDiskStore(storePath, CoreDataModel::model(previous));
        auto context = store->newContext({"seed"});
        auto& account = makeAccount(*context, "a@varek.test");
        auto& inbox = makeMailbox(*context, &account, "INBOX");
        inbox.set("serverName", std::string("INBOX"));
        auto& odd = makeMailbox(*context, &account, "Bad&Jjo");
        odd.set("serverName", std::string("Bad&Jjo"));
        const struct {
            const char* action;
            std::optional<std::string> destination;
        } cases[] = {{"move", std::string("Bad&Jjo")}, {"remove", std::nullopt}, {"move", std::string("INBOX")}};
        std::int64_t uid = 1;
        for (const auto& c : cases) {
            auto& message = makeMessage(*context, &inbox, uid, "Queued", 10);
            message.set("pendingActionRaw", std::string(c.action));
            message.set("pendingSourceMailboxPath", std::string("INBOX"));
            if (c.destination) message.set("pendingDestinationMailboxPath", *c.destination);
            auto& receipt = context->insert("MessageMutationReceipt");
            const auto id = Uuid::random();
            receipt.set("id", id);
            receipt.set("messageID", message.uuid("id"));
            receipt.set("accountID", account.uuid("id"));
            receipt.set("actionRaw", std::string(c.action));
            receipt.set("statusRaw", std::string("active"));
            receipt.set("methodRaw", std::string("nativeMove"));
            receipt.set("stageRaw", std::string("preCommand"));
            receipt.set("commandRaw", std::string("nativeMove"));
            receipt.set("sourceMailboxID", inbox.uuid("id"));
            receipt.set("sourceMailboxPath", std::string("INBOX"));
            receipt.set("sourceUID", uid);
            if (c.destination) {
                receipt.set("destinationMailboxID", (*c.destination == "INBOX" ? inbox : odd).uuid("id"));
                receipt.set("destinationMailboxPath", *c.destination);
            }
            receipt.set("createdAt", at(20));
            receipt.set("updatedAt", at(30));
            receipt.set("attemptCount", uid);
            written[id] = {c.action, c.destination, uid};
            ++uid;
        }
        context->save();
    }
    ASSERT_EQ(storedVersion(), previous);

    ASSERT_TRUE(StagedStoreMigration::migrateStoreIfNeeded(storePath));
    EXPECT_EQ(storedVersion(), currentSchemaVersion);
    auto context = openDiskStore(storePath)->newContext({"check"});
    std::map<Uuid, std::tuple<std::string, std::optional<std::string>, std::int64_t>> read;
    for (auto* receipt : context->fetch(FetchRequest("MessageMutationReceipt"))) {
        read[receipt->uuid("id")] = {receipt->string("actionRaw"), receipt->optionalString("destinationMailboxPath"),
                                     receipt->integer("attemptCount")};
        EXPECT_EQ(receipt->integer("sourceUID"), receipt->integer("attemptCount"));
        EXPECT_EQ(receipt->optionalString("sourceMailboxServerName"), std::nullopt);
        EXPECT_EQ(receipt->optionalString("destinationMailboxServerName"), std::nullopt);
    }
    EXPECT_EQ(read, written);
    for (auto* message : context->fetch(FetchRequest("Message"))) {
        EXPECT_EQ(message->optionalString("pendingSourceMailboxPath"), std::optional<std::string>("INBOX"));
        EXPECT_EQ(message->optionalString("pendingSourceMailboxServerName"), std::nullopt);
        EXPECT_EQ(message->optionalString("pendingDestinationMailboxServerName"), std::nullopt);
    }
    EXPECT_EQ(context->count(FetchRequest("Mailbox", Predicate::equal("serverName", std::string("Bad&Jjo")))), 1);
}

// The fault the rebuild mends: a save that deletes the last row and inserts
// another gives the new row the old one's key.
TEST_F(StagedStoreMigrationTests, AStoreWhoseRowKeysCanBeReusedIsRebuiltOnce) {
    const auto identifier = writeReusedKeyStore([](ObjectContext& context) {
        auto& mailbox = makeMailbox(context, &makeAccount(context, "a@varek.test"), "INBOX");
        for (std::int64_t uid = 1; uid <= 3; ++uid) {
            auto& message = makeMessage(context, &mailbox, uid, "m" + std::to_string(uid), uid * 10);
            message.set("textBody", "Größe " + std::to_string(uid));
            makeAttachment(context, message, "a" + std::to_string(uid) + ".pdf");
        }
    });
    ASSERT_EQ(storedVersion(), currentSchemaVersion);
    ASSERT_FALSE(tablesReusingKeys().empty());
    {
        // The old form hands a freed last key out again (in a context, the
        // two rows would then share one object id).
        const fs::path copy = folder.path() / "copy.sqlite";
        fs::copy_file(storePath, copy);
        SqliteConnection connection(copy.string(), SqliteConnection::Mode::readWrite);
        auto last = connection.prepareOnce("SELECT max(\"_pk\") FROM \"Attachment\"");
        last->step();
        const std::int64_t deleted = last->columnInt(0);
        last.reset();
        connection.execute("DELETE FROM \"Attachment\" WHERE \"_pk\" = " + std::to_string(deleted));
        connection.execute("INSERT INTO \"Attachment\" DEFAULT VALUES");
        ASSERT_EQ(connection.lastInsertRowId(), deleted);
    }
    const auto deleteLastAndInsert = [](ObjectContext& context) {
        auto messages = context.fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
        const std::int64_t lastKey = messages.back()->objectId().key;
        ManagedObject* mailbox = messages.back()->toOne("mailbox");
        context.deleteObject(*messages.back());
        auto& added = makeMessage(context, mailbox, 4, "m4", 40);
        added.set("textBody", std::string("tarte tatin"));
        context.save();
        return std::pair(lastKey, added.objectId().key);
    };

    const auto backup = StagedStoreMigration::migrateStoreIfNeeded(storePath);
    ASSERT_TRUE(backup);
    EXPECT_TRUE(backup->filename().string().starts_with("Varek-Schema-" + std::string(rawValue(currentSchemaVersion)) + "-"));
    EXPECT_EQ(storedVersion(), currentSchemaVersion);
    EXPECT_TRUE(tablesReusingKeys().empty());
    EXPECT_FALSE(fs::exists(*backup / "REPLACING"));
    EXPECT_EQ(StagedStoreMigration::migrateStoreIfNeeded(storePath), std::nullopt); // once only

    auto store = openDiskStore(storePath);
    EXPECT_EQ(store->identifier(), identifier); // object URIs kept elsewhere still resolve
    auto context = store->newContext({"check"});
    const auto search = [&](const std::string& text) {
        return context->count(FetchRequest(
            "Message", Predicate::compare("textBody", Predicate::Op::contains, text, foldCase | foldDiacritics)));
    };
    auto messages = context->fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
    ASSERT_EQ(messages.size(), 3u);
    for (auto* message : messages) {
        EXPECT_EQ(message->toOne("mailbox")->string("path"), "INBOX");
        EXPECT_EQ(message->toMany("attachments").size(), 1u);
    }
    EXPECT_EQ(search("grosse"), 3); // through the text index, rebuilt with the rows
    const auto connection = store->openConnection();
    auto indexes = connection->prepareOnce(
        "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'MessageMailboxDateIndex'");
    indexes->step();
    EXPECT_EQ(indexes->columnInt(0), 1);

    const auto [deleted, added] = deleteLastAndInsert(*context);
    EXPECT_GT(added, deleted);
    EXPECT_EQ(search("grosse 3"), 0);
    EXPECT_EQ(search("tatin"), 1);
}

// Keys handed out to rows since deleted stay spent in the migrated copy.
TEST_F(StagedStoreMigrationTests, AStageKeepsTheKeysItsSourceHandedOut) {
    std::int64_t deleted = 0;
    {
        auto store = openDiskStore(storePath, CoreDataModel::model(SchemaVersion::v6));
        auto context = store->newContext({"seed"});
        auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
        makeMessage(*context, &mailbox, 1, "kept", 10);
        auto& last = makeMessage(*context, &mailbox, 2, "gone", 20);
        context->save();
        deleted = last.objectId().key;
        context->deleteObject(last);
        context->save();
    }
    ASSERT_TRUE(StagedStoreMigration::migrateStoreIfNeeded(storePath));
    auto context = openDiskStore(storePath)->newContext({"check"});
    auto* mailbox = context->fetch(FetchRequest("Mailbox")).front();
    auto& added = makeMessage(*context, mailbox, 3, "new", 30);
    context->save();
    EXPECT_GT(added.objectId().key, deleted);
}

TEST_F(StagedStoreMigrationTests, AStageThatLosesRowsRollsTheStoreBack) {
    writeV1Store();
    const std::string text = failure([](SchemaVersion target, const fs::path& staged) {
        if (target == SchemaVersion::v4) {
            SqliteConnection(staged.string(), SqliteConnection::Mode::readWrite).execute("DELETE FROM \"Attachment\"");
        }
    });
    EXPECT_EQ(text, "The local mail database upgrade could not be verified: entity counts changed during stage v4");
    EXPECT_EQ(storedVersion(), SchemaVersion::v1);
    EXPECT_EQ(
        StagedStoreMigration::countStoreEntities(storePath, *CoreDataModel::model(SchemaVersion::v1)).at("Message"), 3);
    EXPECT_TRUE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
    for (const auto& entry : entries(folder.path())) {
        EXPECT_FALSE(entry.filename().string().starts_with(".varek-migration-")) << entry;
    }
}

TEST_F(StagedStoreMigrationTests, UnsafeFamiliesAndUnknownStoresAreRefused) {
    writeV1Store();
    fs::create_symlink("/etc/hostname", fs::path(storePath.string() + "-wal"));
    EXPECT_EQ(
        failure(),
        "The local mail database upgrade could not be verified: persistent-store family contains a symbolic link");
    fs::remove(fs::path(storePath.string() + "-wal"));

    const fs::path support = StagedStoreMigration::supportFolder(storePath);
    fs::create_directories(support / "_EXTERNAL_DATA");
    fs::create_symlink("/etc/hostname", support / "_EXTERNAL_DATA" / "link");
    EXPECT_EQ(failure(), "The local mail database upgrade could not be verified: external-data support directory "
                         "contains an unsafe node");
    fs::remove_all(support);
    { std::ofstream(support.string()) << "x"; }
    EXPECT_EQ(failure(),
              "The local mail database upgrade could not be verified: external-data support path is not a directory");
    fs::remove(support);

    SqliteConnection(storePath.string(), SqliteConnection::Mode::readWrite)
        .execute("UPDATE \"_varek_metadata\" SET value = '{}' WHERE key = 'varek.entityVersionHashes'");
    EXPECT_EQ(failure(), "The local mail database was created by an unsupported Varek version.");
    EXPECT_EQ(StagedStoreMigration::migrateStoreIfNeeded(folder.path() / "missing.sqlite"), std::nullopt);
    EXPECT_FALSE(fs::exists(folder.path() / "missing.sqlite"));
}

// The process dies in the middle of the replacement, with the old store's log
// and external data already removed; the next start restores the backup and
// migrates again, and nothing is lost.
TEST_F(StagedStoreMigrationTests, AKillDuringTheReplacementIsRestoredAtTheNextStart) {
    const Bytes payload(200 * 1024, 0x5A); // above the threshold: an external file
    {
        auto store = openDiskStore(storePath, CoreDataModel::model(SchemaVersion::v2Initial));
        auto context = store->newContext({"seed"});
        auto& account = makeAccount(*context, "a@varek.test");
        auto& mailbox = makeMailbox(*context, &account, "INBOX");
        makeMessage(*context, &mailbox, 1, "One", 10).set("protectedLocalDraftPayloadData", payload);
        makeMessage(*context, &mailbox, 2, "Two", 20);
        context->save();
    }
    ASSERT_FALSE(entries(StagedStoreMigration::supportFolder(storePath) / "_EXTERNAL_DATA").empty());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StagedStoreMigration::migrateStoreIfNeeded(storePath, std::nullopt, {}, [] { ::raise(SIGKILL); });
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_FALSE(fs::exists(StagedStoreMigration::supportFolder(storePath))); // killed where intended

    const auto backup = StagedStoreMigration::migrateStoreIfNeeded(storePath);
    ASSERT_TRUE(backup);
    EXPECT_EQ(storedVersion(), currentSchemaVersion);
    auto context = openDiskStore(storePath)->newContext({"check"});
    auto messages = context->fetch(FetchRequest("Message", std::nullopt, {{"uid"}}));
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]->bytes("protectedLocalDraftPayloadData"), payload);
    for (const auto& kept : entries(folder.path() / "Migration Backups")) {
        EXPECT_FALSE(fs::exists(kept / "REPLACING")) << kept;
    }
}

TEST_F(StagedStoreMigrationTests, AMissingStoreWithABackupIsRestoredAndAnUnreadableBackupIsKept) {
    writeV1Store();
    const auto backup = StagedStoreMigration::migrateStoreIfNeeded(storePath);
    ASSERT_TRUE(backup);
    fs::remove(storePath);
    EXPECT_TRUE(StagedStoreMigration::restoreInterruptedReplacement(storePath, folder.path() / "Migration Backups"));
    EXPECT_EQ(storedVersion(), SchemaVersion::v1);
    EXPECT_FALSE(StagedStoreMigration::restoreInterruptedReplacement(storePath, folder.path() / "Migration Backups"));

    fs::remove(storePath);
    std::ofstream(*backup / "varek.sqlite", std::ios::trunc) << "no longer a database";
    EXPECT_THROW(StagedStoreMigration::migrateStoreIfNeeded(storePath), std::exception);
    EXPECT_FALSE(fs::exists(storePath));
    EXPECT_TRUE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
}

TEST_F(StagedStoreMigrationTests, BackupsAreFoundAndRetired) {
    const fs::path backups = folder.path() / "Migration Backups";
    EXPECT_FALSE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
    fs::create_directories(backups / ".hidden");
    fs::create_directories(backups / "Other");
    EXPECT_FALSE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
    fs::create_directories(backups / "Varek-Schema-v1-a");
    fs::create_directories(backups / "Varek-Schema-v5-b");
    fs::create_directories(backups / "Varek-V1-c");
    EXPECT_TRUE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
    EXPECT_EQ(StagedStoreMigration::retireVerifiedMigrationBackups(storePath, backups / "Varek-Schema-v1-a"), 3);
    EXPECT_FALSE(StagedStoreMigration::hasRetainedMigrationBackups(storePath));
    EXPECT_TRUE(fs::exists(backups / "Other"));

    EXPECT_THROW(StagedStoreMigration::removeMigrationBackup(backups / "Other"), PersistentStoreMigrationError);
    fs::create_directory_symlink(backups / "Other", backups / "Varek-Schema-link");
    try {
        StagedStoreMigration::removeMigrationBackup(backups / "Varek-Schema-link");
        FAIL();
    } catch (const PersistentStoreMigrationError& error) {
        EXPECT_EQ(error.detail(), "rollback backup is not a regular directory");
    }
    EXPECT_TRUE(fs::exists(backups / "Other"));
}

} // namespace
