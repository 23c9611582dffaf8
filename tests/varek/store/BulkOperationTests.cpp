// The bulk paths and what they share with saves: delete rules in SQL,
// rollback and conflicts, notices merged by other contexts, reads of chosen
// columns, the save awaited on the blocking pool and typed attribute keys.

#include "varek/foundation/BlockingPool.h"
#include "varek/store/ObjectHandle.h"
#include "varek/store/StoreError.h"
#include "varek/store/TransactionalMutation.h"
#include "varek/store/persistence/EntityKeys.h"

#include "ScaleTestSupport.h"

#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <map>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

class BulkOperationTests : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::shared_ptr<PersistentStore> store = openDiskStore(folder.path() / "varek.sqlite");
    std::shared_ptr<ObjectContext> main =
        store->newContext({"main", std::nullopt, MergePolicy::propertyObjectTrump, true});
    std::shared_ptr<ObjectContext> sync = store->newContext({"sync", std::nullopt, MergePolicy::error, true});

    ManagedObject* account = &makeAccount(*sync, "a@varek.test");
    ManagedObject* inbox = &makeMailbox(*sync, account, "INBOX");
    ObjectId inboxId;

    void SetUp() override {
        sync->save();
        inboxId = inbox->objectId();
    }

    template <typename Operation>
    StoreError::Kind failure(Operation&& operation) {
        try {
            operation();
        } catch (const StoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the operation succeeded";
        return StoreError::Kind::invalidState;
    }
};

TEST_F(BulkOperationTests, FailedBulkWritesLeaveNothingBehindAndPublishNothing) {
    main->processPendingMerges();
    const auto before = main->mergedGeneration();
    auto rows = messageRows(inboxId.key, 3);
    rows.rows[2][3] = Value(); // a required fromAddress missing in the last row
    EXPECT_EQ(failure([&] { sync->batchInsert(rows); }), StoreError::Kind::validation);
    EXPECT_EQ(failure([&] {
                  sync->batchInsert({"Message", {"nonsense"}, {{std::int64_t{1}}}});
              }),
              StoreError::Kind::schemaMismatch);
    // A uniqueness conflict in the middle of a batch undoes the rows before it.
    const Uuid message = Uuid::random();
    BatchInsertRequest identifiers{"ConversationIdentifier", {"id", "messageID", "accountID", "normalizedValue"}, {}};
    for (const char* value : {"<a@x>", "<b@x>", "<a@x>"}) {
        identifiers.rows.push_back({Uuid::random(), message, Uuid::random(), std::string(value)});
    }
    EXPECT_EQ(failure([&] { sync->batchInsert(identifiers); }), StoreError::Kind::uniquenessConflict);
    EXPECT_EQ(failure([&] {
                  sync->batchUpdate({"Message", std::nullopt, {{"subject", Value()}}});
              }),
              StoreError::Kind::validation);
    EXPECT_EQ(failure([&] {
                  sync->batchUpdate({"Message", std::nullopt, {{"rawSourceData", Bytes{1}}}});
              }),
              StoreError::Kind::validation);

    EXPECT_EQ(sync->count(FetchRequest("Message")), 0);
    EXPECT_EQ(sync->count(FetchRequest("ConversationIdentifier")), 0);
    main->processPendingMerges();
    EXPECT_EQ(main->mergedGeneration(), before);
    // The context that failed still works.
    EXPECT_EQ(sync->batchInsert(messageRows(inboxId.key, 2)).ids.size(), 2u);
}

TEST_F(BulkOperationTests, BulkUpdateMergesUnderPendingChangesAndRollbackReturnsToTheStore) {
    const auto ids = sync->batchInsert(messageRows(inboxId.key, 3)).ids;
    auto& mine = main->existingObject(ids[0]);
    mine.set("isRead", true);
    mine.set("subject", std::string("mine"));

    const auto result = sync->batchUpdate({"Message",
                                           Predicate::equal("uid", std::int64_t{1}),
                                           {{"subject", std::string("theirs")}, {"isFlagged", true}}});
    ASSERT_EQ(result.ids, std::vector<ObjectId>{ids[0]});
    main->processPendingMerges();
    EXPECT_EQ(mine.string("subject"), "mine");
    EXPECT_TRUE(mine.boolean("isFlagged"));
    main->rollback();
    EXPECT_EQ(mine.string("subject"), "theirs");
    EXPECT_FALSE(mine.boolean("isRead"));

    // A context without an executor merges before it saves, so a bulk change
    // under its own edit is no conflict even with the error policy.
    auto& edited = sync->existingObject(ids[1]);
    edited.set("snippet", std::string("edited"));
    main->batchUpdate({"Message", std::nullopt, {{"isAnswered", true}}});
    sync->save();
    auto check = store->newContext({"check"});
    auto& saved = check->existingObject(ids[1]);
    EXPECT_EQ(saved.string("snippet"), "edited");
    EXPECT_TRUE(saved.boolean("isAnswered"));
}

TEST_F(BulkOperationTests, DeleteRulesRunInSqlForRowsNoContextLoaded) {
    auto& child = makeMailbox(*sync, account, "INBOX/Child");
    child.setToOne("parent", inbox);
    auto& message = makeMessage(*sync, inbox, 1, "one", 1);
    makeAttachment(*sync, message, "a.pdf");
    auto& evaluation = sync->insert("PendingRuleEvaluation");
    for (const auto& attribute : evaluation.entity().attributes) {
        if (!attribute.optional && isNull(evaluation.value(attribute.name))) {
            evaluation.set(attribute.name, attribute.type == AttributeType::Uuid     ? Value(Uuid::random())
                                           : attribute.type == AttributeType::Date   ? Value(at(1))
                                           : attribute.type == AttributeType::String ? Value(std::string("x"))
                                                                                     : Value(std::int64_t{0}));
        }
    }
    evaluation.setToOne("message", &message);
    sync->save();
    const ObjectId childId = child.objectId();
    const ObjectId accountId = account->objectId();
    sync->reset();

    // The main context deletes the account it loaded alone: identities,
    // mailboxes, messages and what they own go in SQL at the save.
    auto& shownAccount = main->existingObject(accountId);
    ObjectHandle shownChild(main->existingObject(childId));
    main->deleteObject(shownAccount);
    EXPECT_TRUE(shownChild->isDeleted());         // loaded, so its link to the account was known
    EXPECT_EQ(main->deletedObjects().size(), 2u); // the rest was never loaded
    const auto notice = main->save();
    EXPECT_EQ(notice->deleted.size(), 6u); // account, two mailboxes, message, attachment, evaluation
    for (const char* entity : {"EmailAccount", "Mailbox", "Message", "Attachment", "PendingRuleEvaluation"}) {
        EXPECT_EQ(main->count(FetchRequest(entity)), 0) << entity;
    }
    EXPECT_EQ(shownChild->context(), nullptr);
    EXPECT_EQ(main->registeredObjectCount(), 0u);
}

TEST_F(BulkOperationTests, NullifiedReferencesReachTheOtherContextsAndKeepTheirVersions) {
    auto& child = makeMailbox(*sync, account, "INBOX/Child");
    child.setToOne("parent", inbox);
    sync->save();
    auto& shownChild = main->existingObject(child.objectId());
    ASSERT_NE(shownChild.toOne("parent"), nullptr);

    const auto notice = sync->batchDelete({"Mailbox", Predicate::equal("path", std::string("INBOX"))}).notice;
    ASSERT_EQ(notice->bulkUpdated.size(), 1u);
    EXPECT_EQ(notice->bulkUpdated[0].changedKeys, std::vector<std::string>{"parent"});
    EXPECT_EQ(child.toOne("parent"), nullptr); // the deleting context's own object follows too
    main->processPendingMerges();
    EXPECT_EQ(shownChild.toOne("parent"), nullptr);
    shownChild.set("name", std::string("Orphan"));
    main->setMergePolicy(MergePolicy::error);
    main->save(); // no conflict: the merge carried the new row version
}

TEST_F(BulkOperationTests, AFailedTransactionalDeleteUndoesTheCascadeInMemory) {
    auto& message = makeMessage(*sync, inbox, 1, "one", 1);
    sync->save();
    ASSERT_EQ(inbox->toMany("messages").size(), 1u);
    const auto failing = [](ObjectContext&) { throw StoreError(StoreError::Kind::database, "disk full"); };
    EXPECT_THROW(saveTransactionally(
                     *sync, [&] { sync->deleteObject(*account); }, failing),
                 StoreError);
    EXPECT_FALSE(account->isDeleted());
    EXPECT_FALSE(inbox->isDeleted());
    EXPECT_FALSE(message.isDeleted());
    EXPECT_FALSE(sync->hasChanges());
    EXPECT_EQ(sync->count(FetchRequest("Message")), 1);
}

TEST_F(BulkOperationTests, IdentifiersAndChosenColumnsAreReadWithoutObjects) {
    sync->batchInsert(messageRows(inboxId.key, 5));
    sync->reset();
    auto& box = main->existingObject(inboxId);
    const auto ids = main->relatedIds(box, *box.entity().relationship("messages"));
    EXPECT_EQ(ids.size(), 5u);
    EXPECT_EQ(main->registeredObjectCount(), 1u);

    FetchRequest request = messagesOf(inboxId);
    request.sortDescriptors = {{"uid", false}};
    request.limit = 2;
    const auto rows = main->fetchValues(request, {"uid", "subject", "mailbox", "mailbox.path"});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0],
              (std::vector<Value>{std::int64_t{5}, std::string("Subject 5"), inboxId.key, std::string("INBOX")}));
    EXPECT_EQ(main->registeredObjectCount(), 1u);

    // An unsaved move counts for the identifiers.
    auto& moved = main->existingObject(ids[0]);
    moved.setToOne("mailbox", nullptr);
    EXPECT_EQ(main->relatedIds(box, *box.entity().relationship("messages")).size(), 4u);
}

TEST_F(BulkOperationTests, AHandleOutlivesTheRemovalOfItsObject) {
    const auto ids = sync->batchInsert(messageRows(inboxId.key, 1)).ids;
    ObjectHandle handle(main->existingObject(ids[0]));
    std::weak_ptr<ManagedObject> unheld = main->existingObject(inboxId).weak_from_this();
    sync->batchDelete({"Mailbox", std::nullopt});
    main->processPendingMerges();
    main->processPendingMerges();
    EXPECT_TRUE(unheld.expired());
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->context(), nullptr);
    EXPECT_THROW(handle->set("subject", std::string("late")), StoreError);
}

TEST_F(BulkOperationTests, SaveOnThePoolRefusesChangesUntilItResumes) {
    asio::io_context io;
    varek::foundation::BlockingPool pool(1);
    auto& message = makeMessage(*main, &main->existingObject(inboxId), 1, "one", 1);
    std::shared_ptr<const SaveNotice> notice;
    bool refused = false;
    asio::co_spawn(
        io,
        [](std::shared_ptr<ObjectContext> context, varek::foundation::BlockingPool* pool,
           std::shared_ptr<const SaveNotice>* out) -> asio::awaitable<void> {
            *out = co_await ObjectContext::saveOnPool(context, *pool);
        }(main, &pool, &notice),
        asio::detached);
    // The coroutine ran up to the pool hop: the context is being written.
    io.poll_one();
    if (notice == nullptr) {
        try {
            message.set("subject", std::string("during"));
        } catch (const StoreError& error) {
            refused = error.kind() == StoreError::Kind::invalidState;
        }
    }
    while (notice == nullptr && !io.stopped()) {
        io.run_one();
    }
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(refused);
    EXPECT_FALSE(message.objectId().temporary);
    EXPECT_FALSE(main->hasChanges());
    sync->processPendingMerges();
    EXPECT_EQ(sync->existingObject(message.objectId()).string("subject"), "one");
    message.set("subject", std::string("after"));
    main->save();
}

TEST_F(BulkOperationTests, TypedKeysMatchTheModelAndReadByIndex) {
    EXPECT_NO_THROW(verifyAttributeKeys(*CoreDataModel::sharedModel(), entityKeyRecords()));
    // Every attribute of every entity has its key, so no class falls back to names.
    std::map<std::string_view, std::size_t> keyed;
    for (const auto& record : entityKeyRecords()) {
        ++keyed[record.entity];
    }
    for (const auto& entity : CoreDataModel::sharedModel()->entities()) {
        EXPECT_EQ(keyed[entity->name], entity->attributes.size()) << entity->name;
    }
    AttributeKeyRecord drifted = keyRecord(keys::message::isRead);
    drifted.index += 1;
    EXPECT_THROW(verifyAttributeKeys(*CoreDataModel::sharedModel(), {drifted}), std::logic_error);
    AttributeKeyRecord wrongKind = keyRecord(keys::message::isRead);
    wrongKind.valueIndex = Value(std::string()).index();
    EXPECT_THROW(verifyAttributeKeys(*CoreDataModel::sharedModel(), {wrongKind}), std::logic_error);

    auto& message = makeMessage(*main, &main->existingObject(inboxId), 1, "one", 1);
    message.set(keys::message::isRead, true);
    message.set(keys::message::fromName, std::optional<std::string>("Ann"));
    EXPECT_TRUE(message.get(keys::message::isRead));
    EXPECT_EQ(message.optional(keys::message::fromName), "Ann");
    EXPECT_EQ(message.optional(keys::message::textBody), std::nullopt);
    EXPECT_TRUE(message.get(keys::message::ccAddresses).empty());
    EXPECT_THROW(message.get(keys::message::textBody), StoreError);
    // A key of another entity is refused rather than read at its index.
    EXPECT_THROW(main->existingObject(inboxId).get(keys::message::subject), StoreError);
}

} // namespace
