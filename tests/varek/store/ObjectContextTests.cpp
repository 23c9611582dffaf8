#include "varek/store/StoreError.h"

#include "StoreTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace varek::store;
using namespace varek::store::testing;

namespace {

class ObjectContextTests : public ::testing::Test {
protected:
    ScratchFolder folder;
    std::shared_ptr<PersistentStore> store = openDiskStore(folder.path() / "varek.sqlite");
    std::shared_ptr<ObjectContext> main =
        store->newContext({"main", std::nullopt, MergePolicy::propertyObjectTrump, true});
    std::shared_ptr<ObjectContext> background = store->newContext({"sync", std::nullopt, MergePolicy::error, true});

    FetchRequest all(const char* entity) {
        FetchRequest request;
        request.entityName = entity;
        return request;
    }

    StoreError::Kind saveFailure(ObjectContext& context) {
        try {
            context.save();
        } catch (const StoreError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "the save succeeded";
        return StoreError::Kind::invalidState;
    }
};

TEST_F(ObjectContextTests, InsertGetsDefaultsAndAPermanentIdOnSave) {
    auto& item = main->insert("OutboxItem");
    EXPECT_EQ(item.string("statusRaw"), "pending");
    EXPECT_EQ(item.integer("attemptCount"), 0);
    EXPECT_FALSE(item.boolean("isHTML"));
    EXPECT_TRUE(item.stringList("toAddresses").empty());
    EXPECT_TRUE(item.objectId().temporary);

    // subject and body are required without a default: the save fails and
    // the pending insert stays.
    item.set("id", Uuid::random());
    item.set("accountId", Uuid::random());
    item.set("createdAt", at(1000));
    EXPECT_EQ(saveFailure(*main), StoreError::Kind::validation);
    EXPECT_TRUE(item.isInserted());
    EXPECT_TRUE(main->hasChanges());

    item.set("subject", std::string("Hi"));
    item.set("body", std::string(""));
    item.set("toAddresses", StringList{"a@varek.test", "b@varek.test"});
    const auto notice = main->save();
    ASSERT_TRUE(notice);
    EXPECT_FALSE(item.objectId().temporary);
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(store->objectIdFromUri(store->uriRepresentation(item.objectId())), item.objectId());

    auto fetched = background->fetch(all("OutboxItem"));
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]->stringList("toAddresses"), (StringList{"a@varek.test", "b@varek.test"}));
    EXPECT_EQ(fetched[0]->date("createdAt"), at(1000));
    EXPECT_THROW(fetched[0]->set("subject", std::int64_t{1}), StoreError);
}

TEST_F(ObjectContextTests, ASaveThatDeletesTheLastRowAndInsertsAnotherGivesItANewKey) {
    auto outboxItem = [&](const char* subject) -> ManagedObject& {
        auto& item = main->insert("OutboxItem");
        item.set("id", Uuid::random());
        item.set("accountId", Uuid::random());
        item.set("createdAt", at(1000));
        item.set("subject", std::string(subject));
        item.set("body", std::string(""));
        return item;
    };
    outboxItem("first");
    main->save();
    const ObjectId old = main->fetchIds(all("OutboxItem")).front();
    main->deleteObject(main->existingObject(old));
    auto& replacement = outboxItem("second");
    const auto notice = main->save();
    ASSERT_TRUE(notice);
    EXPECT_NE(replacement.objectId(), old) << "a freed key would name two rows to every other context";
    EXPECT_EQ(main->existingObject(replacement.objectId()).string("subject"), "second");
    auto fetched = background->fetch(all("OutboxItem"));
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_EQ(fetched[0]->string("subject"), "second");
}

TEST_F(ObjectContextTests, RollbackRestoresEveryObject) {
    auto& account = makeAccount(*main, "a@varek.test");
    auto& inbox = makeMailbox(*main, &account, "INBOX");
    main->save();

    inbox.set("name", std::string("Changed"));
    auto& added = makeMailbox(*main, &account, "Added");
    main->deleteObject(account); // cascades to both mailboxes
    EXPECT_TRUE(inbox.isDeleted());
    EXPECT_EQ(added.context(), nullptr);
    main->rollback();
    EXPECT_FALSE(account.isDeleted());
    EXPECT_FALSE(inbox.isDeleted());
    EXPECT_EQ(inbox.string("name"), "INBOX");
    EXPECT_FALSE(main->hasChanges());
    EXPECT_EQ(account.toMany("mailboxes").size(), 1u);
}

// Only the values changed since the last read or save are kept a second
// time; every path that compares with the saved values must still see them.
TEST_F(ObjectContextTests, ChangesCountAgainstTheSavedValuesThroughEditsRefreshesAndSaves) {
    auto& inbox = makeMailbox(*main, &makeAccount(*main, "a@varek.test"), "INBOX");
    main->save();

    inbox.set("name", std::string("First"));
    inbox.set("name", std::string("INBOX")); // back to the saved value
    EXPECT_FALSE(main->hasChanges());
    EXPECT_TRUE(inbox.changedKeys().empty());

    inbox.set("name", std::string("Renamed"));
    inbox.set("path", std::string("Archive"));
    main->refresh(inbox, true); // reread, own changes kept
    EXPECT_EQ(inbox.changedValues(),
              (std::map<std::string, Value>{{"name", std::string("Renamed")}, {"path", std::string("Archive")}}));
    main->save();
    EXPECT_FALSE(main->hasChanges());

    inbox.set("name", std::string("Again"));
    main->rollback();
    EXPECT_EQ(inbox.string("name"), "Renamed");
    auto other = store->newContext({"other"});
    const auto stored = other->fetch(FetchRequest("Mailbox", Predicate::equal("path", std::string("Archive"))));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front()->string("name"), "Renamed");
}

TEST_F(ObjectContextTests, TransientFieldsSurviveAMergingRefreshButNotAFault) {
    struct Decrypted {
        std::string text;
    };
    auto& inbox = makeMailbox(*main, &makeAccount(*main, "a@varek.test"), "INBOX");
    main->save();
    inbox.transient<Decrypted>().text = "secret";

    main->refresh(inbox, true);
    EXPECT_EQ(inbox.transient<Decrypted>().text, "secret");
    EXPECT_THROW(inbox.transient<std::string>(), std::logic_error);

    main->refresh(inbox, false);
    EXPECT_TRUE(inbox.isFault());
    EXPECT_EQ(inbox.transient<Decrypted>().text, "");
}

TEST_F(ObjectContextTests, DeleteRulesCascadeAndNullify) {
    auto& account = makeAccount(*main, "a@varek.test");
    auto& parent = makeMailbox(*main, &account, "Parent");
    auto& child = makeMailbox(*main, &account, "Parent/Child");
    child.setToOne("parent", &parent);
    auto& message = makeMessage(*main, &parent, 1, "Hello", 100);
    makeAttachment(*main, message, "a.pdf");
    auto& evaluation = main->insert("PendingRuleEvaluation");
    evaluation.set("id", Uuid::random());
    evaluation.set("messageID", message.uuid("id"));
    evaluation.set("accountID", account.uuid("id"));
    evaluation.set("createdAt", at(1));
    message.setToOne("pendingRuleEvaluation", &evaluation);
    EXPECT_EQ(evaluation.toOne("message"), &message);
    main->save();
    EXPECT_EQ(parent.toMany("children").size(), 1u);

    main->deleteObject(parent);
    main->save();
    EXPECT_EQ(background->count(all("Message")), 0);
    EXPECT_EQ(background->count(all("Attachment")), 0);
    EXPECT_EQ(background->count(all("PendingRuleEvaluation")), 0);
    auto mailboxes = background->fetch(all("Mailbox"));
    ASSERT_EQ(mailboxes.size(), 1u);
    EXPECT_EQ(mailboxes[0]->toOne("parent"), nullptr);
    EXPECT_EQ(mailboxes[0]->toOne("account")->string("emailAddress"), "a@varek.test");
}

TEST_F(ObjectContextTests, UniquenessConflictIsToldApartAndLeavesChangesPending) {
    auto keyMapping = [](ObjectContext& context, const char* email) -> ManagedObject& {
        auto& mapping = context.insert("KeyMapping");
        mapping.set("email", std::string(email));
        mapping.set("trustLevelRaw", std::string("unknown"));
        mapping.set("preferredEncryptionRaw", std::string("none"));
        mapping.set("createdAt", at(1));
        mapping.set("updatedAt", at(1));
        return mapping;
    };
    keyMapping(*main, "x@varek.test");
    main->save();
    auto& duplicate = keyMapping(*background, "x@varek.test");
    keyMapping(*background, "X@varek.test"); // letter case differs: another value
    try {
        background->save();
        FAIL() << "the duplicate was saved";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.kind(), StoreError::Kind::uniquenessConflict);
        EXPECT_TRUE(error.isConflict());
    }
    EXPECT_TRUE(duplicate.isInserted());
    EXPECT_EQ(main->count(all("KeyMapping")), 1);
    duplicate.set("email", std::string("y@varek.test"));
    background->save();
    EXPECT_EQ(main->count(all("KeyMapping")), 3);
}

TEST_F(ObjectContextTests, RowChangedUnderneathConflictsOrTrumpsByPolicy) {
    auto& account = makeAccount(*main, "a@varek.test");
    main->save();
    auto unmerged = store->newContext({"import", std::nullopt, MergePolicy::error, false});
    auto& copy = unmerged->existingObject(account.objectId());
    ASSERT_EQ(copy.string("displayName"), "Test");

    account.set("displayName", std::string("Main"));
    main->save();
    copy.set("signature", std::string("-- sig"));
    EXPECT_EQ(saveFailure(*unmerged), StoreError::Kind::optimisticConflict);
    EXPECT_TRUE(copy.hasChanges());

    unmerged->setMergePolicy(MergePolicy::propertyObjectTrump);
    unmerged->save();
    EXPECT_EQ(copy.string("displayName"), "Main"); // the store's value for what it did not change
    auto& fresh = background->existingObject(account.objectId());
    EXPECT_EQ(fresh.string("displayName"), "Main");
    EXPECT_EQ(fresh.optionalString("signature"), "-- sig");
}

TEST_F(ObjectContextTests, OtherContextsMergeSavesAndKeepTheirOwnChanges) {
    auto& account = makeAccount(*main, "a@varek.test");
    main->save();
    auto& mine = background->existingObject(account.objectId());
    mine.set("signature", std::string("mine"));

    std::vector<std::string> observed;
    background->setMergeObserver([&](const SaveNotice& notice) {
        for (const auto& update : notice.updated) {
            observed.insert(observed.end(), update.changedKeys.begin(), update.changedKeys.end());
        }
    });
    account.set("displayName", std::string("Renamed"));
    account.set("signature", std::string("theirs"));
    const auto notice = main->save();
    EXPECT_LT(background->mergedGeneration(), notice->generation);
    background->processPendingMerges();
    EXPECT_EQ(background->mergedGeneration(), notice->generation);
    EXPECT_EQ(mine.string("displayName"), "Renamed");
    EXPECT_EQ(mine.optionalString("signature"), "mine");
    EXPECT_EQ(observed, (std::vector<std::string>{"displayName", "signature"}));
    background->save(); // no conflict: the merge moved its snapshot forward
    EXPECT_EQ(main->existingObject(account.objectId()).optionalString("signature"), "theirs"); // not merged yet
    main->processPendingMerges();
    EXPECT_EQ(account.optionalString("signature"), "mine");

    background->deleteObject(mine);
    background->save();
    main->processPendingMerges();
    EXPECT_EQ(account.context(), nullptr);
    EXPECT_EQ(main->registeredObject(account.objectId()), nullptr);
}

TEST_F(ObjectContextTests, AwaitedMergeIntoAnExecutorContext) {
    asio::io_context io;
    auto viewContext = store->newContext({"main", io.get_executor(), MergePolicy::propertyObjectTrump, true});
    auto& account = makeAccount(*background, "a@varek.test");
    background->save();
    auto& shown = viewContext->existingObject(account.objectId());
    account.set("displayName", std::string("Later"));
    const auto generation = background->save()->generation;
    bool done = false;
    asio::co_spawn(
        io,
        [](std::shared_ptr<ObjectContext> context, std::uint64_t generation, bool* done) -> asio::awaitable<void> {
            co_await ObjectContext::waitForMerge(context, generation);
            *done = true;
        }(viewContext, generation, &done),
        asio::detached);
    io.run();
    EXPECT_TRUE(done);
    EXPECT_EQ(shown.string("displayName"), "Later");
}

TEST_F(ObjectContextTests, LargeBinaryValuesLiveBesideTheStore) {
    auto& account = makeAccount(*main, "a@varek.test");
    auto& mailbox = makeMailbox(*main, &account, "INBOX");
    auto& message = makeMessage(*main, &mailbox, 1, "Big", 1);
    const Bytes big(300 * 1024, 0x5a);
    message.set("rawSourceData", big);
    message.set("remoteDraftConflictData", Bytes(200 * 1024, 1)); // not allowed outside: stays in the row
    main->save();
    const auto external = store->externalDataDirectory();
    ASSERT_TRUE(std::filesystem::exists(external));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(external), std::filesystem::directory_iterator()), 1);
    EXPECT_EQ(background->existingObject(message.objectId()).bytes("rawSourceData"), big);

    message.set("rawSourceData", Bytes{1, 2, 3});
    main->save();
    EXPECT_TRUE(std::filesystem::is_empty(external));
    EXPECT_EQ(store->newContext({})->existingObject(message.objectId()).bytes("rawSourceData"), (Bytes{1, 2, 3}));
}

TEST_F(ObjectContextTests, StoreFilesAreOwnerOnlyAndFingerprintsGuardTheOpen) {
    makeAccount(*main, "a@varek.test");
    main->save();
    for (const char* suffix : {"", "-wal", "-shm"}) {
        struct stat info {};
        const auto path = folder.path() / (std::string("varek.sqlite") + suffix);
        ASSERT_EQ(::stat(path.c_str(), &info), 0) << path;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << path;
    }
    EXPECT_THROW(openDiskStore(folder.path() / "varek.sqlite", CoreDataModel::buildModel(SchemaVersion::v6)),
                 StoreError);
    EXPECT_NO_THROW(openDiskStore(folder.path() / "varek.sqlite"));
}

TEST_F(ObjectContextTests, ListsBeyondTheStoredLimitsAreRefusedNotTruncated) {
    auto& item = main->insert("OutboxItem");
    item.set("id", Uuid::random());
    item.set("accountId", Uuid::random());
    item.set("createdAt", at(1));
    item.set("subject", std::string("s"));
    item.set("body", std::string("b"));
    item.set("bccAddresses", StringList(2049, "x@varek.test"));
    EXPECT_EQ(saveFailure(*main), StoreError::Kind::validation);
    item.set("bccAddresses", StringList(2048, "x@varek.test"));
    main->save();
    EXPECT_EQ(background->fetch(all("OutboxItem")).at(0)->stringList("bccAddresses").size(), 2048u);
}

} // namespace
