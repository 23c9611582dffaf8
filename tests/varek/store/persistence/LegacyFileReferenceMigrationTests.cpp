#include "varek/store/persistence/LegacyFileReferenceMigration.h"

#include "varek/store/SqliteConnection.h"

#include "../StoreTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace varek::store;
using namespace varek::store::testing;
namespace fs = std::filesystem;

namespace {

class LegacyFileReferenceMigrationTests : public ::testing::Test {
protected:
    ScratchFolder scratch;
    fs::path root = scratch.path() / "app" / "data";
    const std::string legacy = "/home/someone/.local/share/";

    void SetUp() override {
        fs::create_directories(root / "varek" / "attachments");
        fs::create_directories(root / "elsewhere");
        std::ofstream(root / "varek" / "attachments" / "a.pdf") << "a";
        std::ofstream(root / "elsewhere" / "b.pdf") << "b";
    }
};

TEST_F(LegacyFileReferenceMigrationTests, OnlyMissingLegacyPathsToRegularFilesOfOurFoldersAreReRooted) {
    fs::create_directories(root / "varek" / "folder");
    fs::create_symlink(root / "varek" / "attachments" / "a.pdf", root / "varek" / "link.pdf");
    const std::string existing = (root / "varek" / "attachments" / "a.pdf").string();
    EXPECT_EQ(LegacyFileReferenceMigration::relocatedLegacyFilePath(legacy + "varek/attachments/a.pdf", root),
              existing);
    for (const std::string& stored : std::vector<std::string>{
             std::string(), existing, "/home/someone/Documents/varek/attachments/a.pdf", legacy + "elsewhere/b.pdf",
             legacy + "varek/../elsewhere/b.pdf", legacy + "varek/./attachments/a.pdf",
             legacy + "varek/attachments/../a.pdf", legacy + "varek/link.pdf", legacy + "varek/folder",
             legacy + "varek/attachments/missing.pdf"}) {
        EXPECT_EQ(LegacyFileReferenceMigration::relocatedLegacyFilePath(stored, root), std::nullopt) << stored;
    }
}

TEST_F(LegacyFileReferenceMigrationTests, RunPagesThroughRowsRewritesOnceAndRecordsCompletion) {
    auto store = openMemoryStore();
    auto context = store->newContext({"seed"});
    auto& mailbox = makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX");
    auto& message = makeMessage(*context, &mailbox, 1, "S", 1);
    for (int i = 0; i < 300; ++i) {
        auto& attachment = makeAttachment(*context, message, "a.pdf");
        if (i % 100 == 0) {
            attachment.set("localPath", legacy + "varek/attachments/a.pdf");
        }
    }
    for (int i = 0; i < 2; ++i) {
        auto& item = context->insert("OutboxItem");
        item.set("id", Uuid::random());
        item.set("accountId", Uuid::random());
        item.set("subject", std::string());
        item.set("body", std::string());
        item.set("createdAt", now());
    }
    context->save();

    int outboxCalls = 0;
    const auto rewriteFirst = [&outboxCalls](ManagedObject& item,
                                             const LegacyFileReferenceMigration::Relocate& relocate) {
        EXPECT_TRUE(relocate("/x/.local/share/varek/attachments/a.pdf").has_value());
        if (++outboxCalls > 1) {
            return false;
        }
        item.set("protectedPayloadVersionRaw", std::int64_t{1});
        return true;
    };
    auto worker = store->newContext({"worker"});
    auto outcome = LegacyFileReferenceMigration::run(*worker, *store, root, 128, rewriteFirst);
    ASSERT_TRUE(std::holds_alternative<LegacyFileReferenceMigrationMetrics>(outcome));
    const auto& metrics = std::get<LegacyFileReferenceMigrationMetrics>(outcome);
    EXPECT_TRUE(metrics.didRun);
    EXPECT_EQ(metrics.inspectedAttachmentCount, 300);
    EXPECT_EQ(metrics.updatedAttachmentCount, 3);
    EXPECT_EQ(metrics.attachmentPageCount, 3);
    EXPECT_EQ(metrics.maximumFetchedObjectIDCount, 128);
    EXPECT_LE(metrics.maximumRegisteredObjectCount, 128);
    EXPECT_EQ(metrics.inspectedOutboxCount, 2);
    EXPECT_EQ(metrics.updatedOutboxCount, 1);
    EXPECT_EQ(metrics.outboxPageCount, 1);
    EXPECT_TRUE(LegacyFileReferenceMigration::readCompletionMarker(store.get()));

    auto check = store->newContext({"check"});
    EXPECT_EQ(check->count(FetchRequest(
                  "Attachment", Predicate::equal("localPath", (root / "varek" / "attachments" / "a.pdf").string()))),
              3);
    EXPECT_EQ(check->count(FetchRequest("OutboxItem", Predicate::notNil("protectedPayloadVersionRaw"))), 1);

    auto again = LegacyFileReferenceMigration::run(*worker, *store, root, 128, rewriteFirst);
    EXPECT_FALSE(std::get<LegacyFileReferenceMigrationMetrics>(again).didRun);
    EXPECT_EQ(outboxCalls, 2);
}

TEST_F(LegacyFileReferenceMigrationTests, ARowWithoutIdEndsTheRunBeforeAnyChange) {
    auto store = openMemoryStore();
    auto context = store->newContext({"seed"});
    auto& message =
        makeMessage(*context, &makeMailbox(*context, &makeAccount(*context, "a@varek.test"), "INBOX"), 1, "S", 1);
    makeAttachment(*context, message, "a.pdf").set("localPath", legacy + "varek/attachments/a.pdf");
    makeAttachment(*context, message, "b.pdf");
    context->save();
    store->openConnection()->execute("UPDATE \"Attachment\" SET \"id\" = NULL WHERE \"filename\" = 'b.pdf'");

    auto worker = store->newContext({"worker"});
    auto outcome = LegacyFileReferenceMigration::run(*worker, *store, root, 128, {});
    ASSERT_TRUE(std::holds_alternative<std::exception_ptr>(outcome));
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(outcome));
    } catch (const LegacyFileReferenceMigrationError& error) {
        EXPECT_EQ(error.kind(), LegacyFileReferenceMigrationError::Case::missingStableIdentifier);
        EXPECT_EQ(error.entityName(), "Attachment");
    }
    EXPECT_FALSE(LegacyFileReferenceMigration::readCompletionMarker(store.get()));
    EXPECT_EQ(store->newContext({"check"})->count(FetchRequest("Attachment", Predicate::notNil("localPath"))), 1);
    EXPECT_EQ(store->newContext({"check"})->count(
                  FetchRequest("Attachment", Predicate::equal("localPath", legacy + "varek/attachments/a.pdf"))),
              1);
}

TEST_F(LegacyFileReferenceMigrationTests, AFailedFinalSavePutsTheMetadataBack) {
    auto store = openMemoryStore();
    auto metadata = store->metadata();
    metadata["kept"] = "as it was";
    store->setMetadata(metadata);
    auto worker = store->newContext({"worker"});
    // An invalid row left pending makes the save that goes with the marker fail.
    const auto leaveInvalidRow = [&worker] { worker->insert("Mailbox"); };
    auto outcome = LegacyFileReferenceMigration::run(*worker, *store, root, 128, {}, leaveInvalidRow);
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(outcome));
    EXPECT_EQ(store->metadata(), metadata);
    EXPECT_FALSE(worker->hasChanges());
}

} // namespace
