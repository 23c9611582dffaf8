#include "varek/store/persistence/PostLoadPasses.h"

#include "varek/store/SqliteConnection.h"

#include "../StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

TEST(PostLoadPassesTests, UuidBackfillSavesBatchesAndSkipsEntitiesTheModelLacks) {
    auto model = std::const_pointer_cast<Model>(CoreDataModel::buildModel(SchemaVersion::v7));
    std::vector<std::string> names;
    for (const auto& entity : model->entities()) {
        if (entity->name != "SMIMECertificate") {
            names.push_back(entity->name);
        }
    }
    model->orderEntities(names);
    StoreOptions options;
    options.inMemory = true;
    auto store = PersistentStore::open(model, options);
    {
        auto context = store->newContext({"seed"});
        auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
        for (int uid = 1; uid <= 451; ++uid) {
            makeMessage(*context, &mailbox, uid, "S", uid);
        }
        context->save();
        store->openConnection()->execute("UPDATE \"Message\" SET \"id\" = NULL WHERE \"uid\" <= 450");
    }
    const auto outcome = PostLoadPasses::backfillMissingUUIDs(*store);
    EXPECT_EQ(outcome.backfilled, (std::map<std::string, std::int64_t>{{"Message", 450}}));
    EXPECT_EQ(outcome.mismatched, std::vector<std::string>{"SMIMECertificate"});
    EXPECT_TRUE(outcome.failed.empty());
    auto check = store->newContext({"check"});
    EXPECT_EQ(check->count(FetchRequest("Message", Predicate::isNil("id"))), 0);
    EXPECT_EQ(check->count(FetchRequest("Message")), 451);
}

} // namespace

namespace {

// What crashes leave beside a store: an external value whose save never
// committed (or whose row is gone), temporary files of cut-short writes, and
// migration leftovers. Everything a row refers to, and everything not ours,
// stays.
TEST(PostLoadPassesTests, LeftoverStoreFilesAreClearedAndReferencedOnesKept) {
    namespace fs = std::filesystem;
    ScratchFolder folder;
    const fs::path path = folder.path() / "varek.sqlite";
    auto store = openDiskStore(path);
    const Bytes payload(200 * 1024, 0x33);
    {
        auto context = store->newContext({"seed"});
        auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
        makeMessage(*context, &mailbox, 1, "kept", 10).set("rawSourceData", payload);
        context->save();
    }
    const fs::path external = store->externalDataDirectory();
    ASSERT_EQ(std::distance(fs::directory_iterator(external), fs::directory_iterator()), 1);
    auto plant = [](const fs::path& file) { std::ofstream(file) << "left behind"; };
    plant(external / Uuid::random().toUpperString());
    plant(external / ".varek-secure-0A1B.tmp");
    plant(external / "not-an-id");
    plant(folder.path() / ".varek-restore-varek.sqlite");
    plant(folder.path() / ".varek-secure-77.tmp");
    plant(folder.path() / "notes.txt");
    fs::create_directories(folder.path() / ".varek-migration-XYZ" / "inside");

    const auto outcome = PostLoadPasses::removeLeftoverStoreFiles(*store);
    EXPECT_EQ(outcome.orphanedExternalFiles, 1);
    EXPECT_EQ(outcome.temporaryItems, 4);
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
        if (!entry.path().filename().string().starts_with("varek.sqlite-")) { // SQLite's own, while open
            left.insert(entry.path().filename().string());
        }
    }
    EXPECT_EQ(left, (std::set<std::string>{"varek.sqlite", "notes.txt", ".varek_SUPPORT"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(external), fs::directory_iterator()), 2); // the value and not-an-id
    auto reader = store->newContext({"reader"});
    EXPECT_EQ(reader->fetch(FetchRequest("Message")).at(0)->bytes("rawSourceData"), payload);
    EXPECT_EQ(PostLoadPasses::removeLeftoverStoreFiles(*store).orphanedExternalFiles, 0);
}

} // namespace
