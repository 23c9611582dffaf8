// The store at sync scale: merges of tens of thousands of changes, a cascade
// over a large mailbox and long insert-delete runs, each checked for its
// result and for memory coming back once the rows are gone.

#include "varek/store/ObjectHandle.h"

#include "ScaleTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

constexpr std::int64_t mergeRows = 50000;
constexpr std::int64_t cascadeRows = 100000;
// Far above what the work itself leaves behind, far below what keeping the
// removed objects would (several kilobytes each).
constexpr std::int64_t memoryBound = 48 * megabytes;

class StoreScaleTests : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::shared_ptr<PersistentStore> store = openDiskStore(folder.path() / "varek.sqlite");
    std::shared_ptr<ObjectContext> main =
        store->newContext({"main", std::nullopt, MergePolicy::propertyObjectTrump, true});
    std::shared_ptr<ObjectContext> sync = store->newContext({"sync", std::nullopt, MergePolicy::error, true});

    ObjectId mailbox(const std::string& path, ManagedObject* parent = nullptr) {
        auto& account = makeAccount(*sync, path + "@varek.test");
        auto& box = makeMailbox(*sync, &account, path);
        if (parent != nullptr) {
            box.setToOne("parent", parent);
        }
        sync->save();
        return box.objectId();
    }
};

TEST_F(StoreScaleTests, MergingFiftyThousandDeletionsFreesTheObjects) {
    const ObjectId inbox = mailbox("INBOX");
    sync->batchInsert(messageRows(inbox.key, mergeRows));
    const std::int64_t baseline = memoryInUse();

    auto held = main->fetch(messagesOf(inbox));
    ASSERT_EQ(held.size(), static_cast<std::size_t>(mergeRows));
    std::weak_ptr<ManagedObject> watched = held.front()->weak_from_this();
    auto& box = main->existingObject(inbox);
    held.clear();

    const auto notice = sync->batchDelete({"Message", Predicate::relationshipIs("mailbox", inbox)}).notice;
    ASSERT_EQ(notice->deleted.size(), static_cast<std::size_t>(mergeRows));
    main->processPendingMerges();
    EXPECT_EQ(main->registeredObjectCount(), 1u); // the mailbox
    EXPECT_TRUE(box.toMany("messages").empty());
    EXPECT_EQ(main->count(messagesOf(inbox)), 0);
    main->processPendingMerges(); // the next merge frees what the last one removed
    EXPECT_TRUE(watched.expired());
    EXPECT_LT(memoryInUse() - baseline, memoryBound);
}

TEST_F(StoreScaleTests, MergingFiftyThousandFlagChangesKeepsTheContextsOwnChange) {
    const ObjectId inbox = mailbox("INBOX");
    sync->batchInsert(messageRows(inbox.key, mergeRows));
    auto held = main->fetch(messagesOf(inbox));
    ASSERT_EQ(held.size(), static_cast<std::size_t>(mergeRows));
    held[7]->set("snippet", std::string("mine"));
    held[7]->set("subject", std::string("edited here"));

    const auto result = sync->batchUpdate(
        {"Message", Predicate::relationshipIs("mailbox", inbox), {{"isRead", true}, {"snippet", std::string("bulk")}}});
    ASSERT_EQ(result.ids.size(), static_cast<std::size_t>(mergeRows));
    ASSERT_EQ(result.notice->bulkUpdated.size(), 1u);
    EXPECT_EQ(result.notice->bulkUpdated[0].changedKeys, (std::vector<std::string>{"isRead", "snippet"}));
    main->processPendingMerges();

    for (ManagedObject* message : held) {
        ASSERT_TRUE(message->boolean("isRead"));
    }
    EXPECT_EQ(held[7]->string("snippet"), "mine"); // changed here: this context's value wins
    EXPECT_EQ(held[8]->string("snippet"), "bulk");
    // The merge moved the row versions on, so the own change saves cleanly.
    main->save();
    auto fresh = store->newContext({"check"});
    auto& saved = fresh->existingObject(held[7]->objectId());
    EXPECT_EQ(saved.string("subject"), "edited here");
    EXPECT_EQ(saved.string("snippet"), "mine");
    EXPECT_TRUE(saved.boolean("isRead"));
}

TEST_F(StoreScaleTests, CascadeOfAHundredThousandMessagesRunsInSql) {
    const ObjectId inbox = mailbox("INBOX");
    const ObjectId other = mailbox("Other");
    auto& parent = sync->existingObject(inbox);
    const ObjectId child = mailbox("INBOX/Child", &parent);
    const auto inserted = sync->batchInsert(messageRows(inbox.key, cascadeRows)).ids;
    sync->batchInsert(messageRows(other.key, 10));
    BatchInsertRequest attachments{"Attachment", {"id", "filename", "mimeType", "size", "partId", "message"}, {}};
    for (std::size_t i = 0; i < 1000; ++i) {
        attachments.rows.push_back({Uuid::random(), std::string("a.pdf"), std::string("application/pdf"),
                                    std::int64_t{1}, std::string("2"), inserted[i].key});
    }
    sync->batchInsert(attachments);
    // A page of the mailbox is on screen in the main context.
    FetchRequest page = messagesOf(inbox);
    page.limit = 100;
    ObjectHandle shown(*main->fetch(page).front());
    auto& shownChild = main->existingObject(child);
    ASSERT_NE(shownChild.toOne("parent"), nullptr);
    const std::int64_t baseline = memoryInUse();

    const auto result = sync->batchDelete({"Mailbox", Predicate::equal("path", std::string("INBOX"))});
    ASSERT_EQ(result.ids.size(), 1u);
    EXPECT_EQ(result.notice->deleted.size(), static_cast<std::size_t>(1 + cascadeRows + 1000));
    main->processPendingMerges();

    EXPECT_EQ(main->count(FetchRequest("Message")), 10);
    EXPECT_EQ(main->count(FetchRequest("Attachment")), 0);
    EXPECT_EQ(shown->context(), nullptr);
    EXPECT_EQ(shownChild.toOne("parent"), nullptr); // nullified, and the row version followed
    shownChild.set("name", std::string("Renamed"));
    main->save();
    EXPECT_LT(memoryInUse() - baseline, memoryBound);
}

TEST_F(StoreScaleTests, LongRunOfInsertDeleteCyclesReturnsToItsBaseline) {
    const ObjectId inbox = mailbox("INBOX");
    std::int64_t baseline = 0;
    constexpr std::int64_t rows = 1000;
    for (std::int64_t cycle = 0; cycle < 30; ++cycle) {
        if (cycle == 2) {
            baseline = memoryInUse(); // after the first cycles warmed caches and statements
        }
        sync->batchInsert(messageRows(inbox.key, rows, cycle * rows + 1));
        main->processPendingMerges();
        auto held = main->fetch(messagesOf(inbox));
        ASSERT_EQ(held.size(), static_cast<std::size_t>(rows));
        held.front()->set("isRead", true);
        main->save();
        // Half through the bulk path, half through the context.
        sync->batchDelete({"Message", Predicate::compare("uid", Predicate::Op::less, cycle * rows + rows / 2 + 1)});
        main->processPendingMerges();
        for (ManagedObject* message : main->fetch(messagesOf(inbox))) {
            main->deleteObject(*message);
        }
        main->save();
        ASSERT_EQ(sync->count(messagesOf(inbox)), 0);
    }
    main->processPendingMerges();
    EXPECT_LE(main->registeredObjectCount(), 1u);
    EXPECT_LT(memoryInUse() - baseline, memoryBound);
}

} // namespace
