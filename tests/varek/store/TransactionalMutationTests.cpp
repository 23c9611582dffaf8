#include "varek/store/TransactionalMutation.h"

#include "varek/store/StoreError.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

class TransactionalMutationTests : public ::testing::Test {
protected:
    void SetUp() override {
        account = &makeAccount(*context, "a@varek.test");
        mailbox = &makeMailbox(*context, account, "INBOX");
        context->save();
    }
    std::shared_ptr<PersistentStore> store = openMemoryStore();
    std::shared_ptr<ObjectContext> context = store->newContext({"main"});
    ManagedObject* account = nullptr;
    ManagedObject* mailbox = nullptr;
};

TEST_F(TransactionalMutationTests, CommitSavesEarlierChangesWithTheMutation) {
    account->set("signature", std::string("before"));
    const int value = saveTransactionally(*context, [&] {
        mailbox->set("unreadCount", std::int64_t{4});
        return 7;
    });
    EXPECT_EQ(value, 7);
    EXPECT_FALSE(context->hasChanges());
    auto other = store->newContext({});
    EXPECT_EQ(other->existingObject(account->objectId()).optionalString("signature"), "before");
    EXPECT_EQ(other->existingObject(mailbox->objectId()).integer("unreadCount"), 4);
    // Nothing is left to undo: a later failed call does not reach back.
    EXPECT_THROW(saveTransactionally(*context, [&] { throw std::runtime_error("no"); }), std::runtime_error);
    EXPECT_EQ(mailbox->integer("unreadCount"), 4);
}

TEST_F(TransactionalMutationTests, FailedMutationRevertsOnlyItsOwnChanges) {
    account->set("signature", std::string("kept"));
    ManagedObject* inserted = nullptr;
    try {
        saveTransactionally(*context, [&] {
            mailbox->set("name", std::string("Renamed"));
            account->set("signature", std::string("overwritten"));
            inserted = &makeMailbox(*context, account, "New");
            throw std::runtime_error("refused");
        });
        FAIL();
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }
    EXPECT_EQ(inserted->context(), nullptr);
    EXPECT_EQ(mailbox->string("name"), "INBOX");
    EXPECT_FALSE(mailbox->hasChanges());
    EXPECT_EQ(account->optionalString("signature"), "kept");
    EXPECT_EQ(context->updatedObjects(), std::vector<ManagedObject*>{account});
    EXPECT_TRUE(context->insertedObjects().empty());
}

TEST_F(TransactionalMutationTests, FailedSaveRestoresDeletesAndInsertsAndPassesTheError) {
    bool saverRan = false;
    try {
        saveTransactionally(
            *context,
            [&] {
                context->deleteObject(*mailbox);
                context->insert("OutboxItem"); // lacks required values: the save fails validation
            },
            [&](ObjectContext& c) {
                saverRan = true;
                c.save();
            });
        FAIL();
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::validation);
    }
    EXPECT_TRUE(saverRan);
    EXPECT_FALSE(mailbox->isDeleted());
    EXPECT_FALSE(context->hasChanges());
    EXPECT_EQ(account->toMany("mailboxes").size(), 1u);
    // The context goes on working.
    saveTransactionally(*context, [&] { context->deleteObject(*mailbox); });
    EXPECT_EQ(store->newContext({})->count(FetchRequest("Mailbox")), 0);
}

TEST_F(TransactionalMutationTests, NestedCallsAreRefusedAndRefreshDropsChanges) {
    EXPECT_THROW(saveTransactionally(*context, [&] { saveTransactionally(*context, [] {}); }), StoreError);
    EXPECT_FALSE(context->isRecording());

    mailbox->set("name", std::string("Edited"));
    auto& fresh = makeMailbox(*context, account, "Fresh");
    refreshObjects(*context, {mailbox, &fresh});
    EXPECT_EQ(mailbox->string("name"), "INBOX");
    EXPECT_TRUE(fresh.isInserted());
}

} // namespace
