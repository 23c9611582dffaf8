#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"
#include "varek/store/persistence/StagedStoreMigration.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;
namespace fs = std::filesystem;

namespace {

// What a first start killed between creating the tables and recording the
// metadata left behind: every table, an empty metadata table, no row.
void writeUnfinishedStore(const fs::path& path, const Model& model) {
    SqliteConnection connection(path.string(), SqliteConnection::Mode::readWrite);
    connection.execute("CREATE TABLE \"_varek_metadata\" (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    for (const auto& entity : model.entities()) {
        for (const auto& sql : schemaStatements(*entity)) {
            connection.execute(sql);
        }
    }
}

TEST(PersistentStoreCreationTests, AnUnfinishedFirstCreationIsFinishedWhateverModelItBegan) {
    for (const auto version : {currentSchemaVersion, SchemaVersion::v1}) {
        ScratchFolder folder;
        const fs::path path = folder.path() / "varek.sqlite";
        writeUnfinishedStore(path, *CoreDataModel::model(version));
        auto store = openDiskStore(path);
        EXPECT_EQ(StagedStoreMigration::identifyStoreSchemaVersion(store->metadata()), currentSchemaVersion);
        EXPECT_FALSE(store->identifier().empty());
        auto context = store->newContext({"check"});
        makeAccount(*context, "a@varek.test");
        context->save();
        store.reset();
        context.reset();
        EXPECT_EQ(openDiskStore(path)->newContext({"again"})->count(FetchRequest("EmailAccount")), 1);
    }
}

TEST(PersistentStoreCreationTests, RowsWithoutAMetadataRecordAreRefusedAndKept) {
    ScratchFolder folder;
    const fs::path path = folder.path() / "varek.sqlite";
    writeUnfinishedStore(path, *CoreDataModel::sharedModel());
    SqliteConnection(path.string(), SqliteConnection::Mode::readWrite)
        .execute("INSERT INTO \"Mailbox\" (\"name\") VALUES ('kept')");
    try {
        openDiskStore(path);
        FAIL() << "a store with rows but no schema record was recreated";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::schemaMismatch);
    }
    SqliteConnection connection(path.string(), SqliteConnection::Mode::readOnly);
    auto rows = connection.prepareOnce("SELECT count(*) FROM \"Mailbox\"");
    rows->step();
    EXPECT_EQ(rows->columnInt(0), 1);
}

// A store written before an index joined the model gets it when it opens,
// its rows untouched.
TEST(PersistentStoreCreationTests, AnIndexTheStoreLacksIsAddedWhenItOpens) {
    ScratchFolder folder;
    const fs::path path = folder.path() / "varek.sqlite";
    {
        auto store = openDiskStore(path);
        auto context = store->newContext({"seed"});
        makeAccount(*context, "a@varek.test");
        context->save();
    }
    const auto indexCount = [&] {
        SqliteConnection connection(path.string(), SqliteConnection::Mode::readOnly);
        auto rows = connection.prepareOnce(
            "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = 'MessagePendingActionIndex'");
        rows->step();
        return rows->columnInt(0);
    };
    SqliteConnection(path.string(), SqliteConnection::Mode::readWrite)
        .execute("DROP INDEX \"MessagePendingActionIndex\"");
    ASSERT_EQ(indexCount(), 0);
    EXPECT_EQ(openDiskStore(path)->newContext({"again"})->count(FetchRequest("EmailAccount")), 1);
    EXPECT_EQ(indexCount(), 1);
}

} // namespace
