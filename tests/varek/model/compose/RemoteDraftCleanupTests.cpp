#include "varek/model/compose/RemoteDraftCleanup.h"

#include "../ModelStoreFixture.h"

using namespace varek::model;
using namespace std::chrono_literals;
using varek::store::Date;

namespace {

class RemoteDraftCleanupTests : public varek::model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account.emplace(makeAccount());
        drafts.emplace(makeMailbox(*account, "Drafts", "drafts"));
    }

    // A draft whose revision 2 sits on the server.
    Message serverDraft(const std::optional<Mailbox>& mailbox, std::string hash = "ABC123") {
        auto draft = makeMessage(mailbox, 0);
        draft.setIsDraft(true);
        auto& row = draft.object();
        row.set("remoteDraftStableID", stableID);
        row.set("remoteDraftGeneration", std::int64_t{2});
        row.set("remoteDraftContentHash", std::move(hash));
        row.set("remoteDraftMailboxPath", std::string("Entwürfe"));
        draft.setRemoteDraftServerIdentity(RemoteDraftServerIdentity{7, 42});
        row.set("protectedRemoteDraftRevisionData", varek::store::Bytes{1, 2, 3});
        return draft;
    }

    std::optional<RemoteDraftCleanup> enqueue(const Message& draft, Date at) {
        return RemoteDraftCleanup::enqueue(draft, *account, RemoteDraftCleanupReason::sent, std::nullopt, std::nullopt,
                                           at, context());
    }

    std::size_t rowCount() { return context().fetch(varek::store::FetchRequest("RemoteDraftCleanup")).size(); }

    std::optional<EmailAccount> account;
    std::optional<Mailbox> drafts;
    const Uuid stableID = Uuid::random();
    const Date t0 = Date(1700000000s);
};

} // namespace

TEST_F(RemoteDraftCleanupTests, ADraftWithoutACompleteServerIdentityQueuesNothing) {
    const std::vector<std::pair<const char*, std::function<void(varek::store::ManagedObject&)>>> cases = {
        {"generation 0", [](auto& row) { row.set("remoteDraftGeneration", std::int64_t{0}); }},
        {"no stable id", [](auto& row) { row.set("remoteDraftStableID", std::monostate{}); }},
        {"no hash", [](auto& row) { row.set("remoteDraftContentHash", std::monostate{}); }},
        {"blank hash", [](auto& row) { row.set("remoteDraftContentHash", std::string(" \n\t")); }},
    };
    for (const auto& [name, change] : cases) {
        auto draft = serverDraft(drafts);
        change(draft.object());
        EXPECT_FALSE(enqueue(draft, t0)) << name;
    }
    EXPECT_EQ(rowCount(), 0u);
}

TEST_F(RemoteDraftCleanupTests, EnqueueingRecordsTheServerCopyAndRefreshesTheSameKey) {
    auto draft = serverDraft(drafts, " ABC123\n");
    auto row = enqueue(draft, t0);
    ASSERT_TRUE(row);
    const auto target = row->target();
    EXPECT_EQ(target,
              (RemoteDraftCleanupTarget{account->id(), drafts->id(), "Entwürfe", RemoteDraftServerIdentity{7, 42},
                                        stableID, 2, "ABC123", RemoteDraftPersistentState::localOnly}))
        << "an absent sync state is stored as localOnly";
    EXPECT_EQ(row->reason(), RemoteDraftCleanupReason::sent);
    EXPECT_EQ(row->state(), RemoteDraftCleanupState::queued);
    EXPECT_EQ(row->protectedRevisionData(), (varek::store::Bytes{1, 2, 3}));
    const auto id = row->id();
    row->setAttemptCount(3);
    row->setState(RemoteDraftCleanupState::needsReview);
    row->setLastErrorCode(RemoteDraftCleanupErrorCode::transport);
    context().save();

    auto again = serverDraft(drafts, "abc123"); // the same copy, hash in other letter case
    auto refreshed = enqueue(again, t0 + 1h);
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(*refreshed, *row);
    EXPECT_EQ(rowCount(), 1u);
    EXPECT_EQ(refreshed->id(), id);
    EXPECT_EQ(refreshed->attemptCount(), 3);
    EXPECT_EQ(refreshed->createdAt(), t0);
    EXPECT_EQ(refreshed->updatedAt(), t0 + 1h);
    EXPECT_EQ(refreshed->state(), RemoteDraftCleanupState::queued);
    EXPECT_FALSE(refreshed->lastErrorCode());

    auto homeless = serverDraft(std::nullopt);
    homeless.object().set("remoteDraftMailboxPath", std::monostate{});
    homeless.object().set("remoteDraftGeneration", std::int64_t{3});
    EXPECT_EQ(enqueue(homeless, t0)->mailboxPath(), "Drafts");
}

TEST_F(RemoteDraftCleanupTests, StoredValuesOutOfRangeReadAsAbsentOrTheDefault) {
    auto row = *enqueue(serverDraft(drafts), t0);
    row.object().set("uid", std::int64_t{0});
    EXPECT_FALSE(row.binding());
    row.object().set("uid", std::int64_t{1});
    row.object().set("uidValidity", std::int64_t{4294967296});
    EXPECT_FALSE(row.binding());
    row.object().set("uidValidity", std::int64_t{4294967295});
    EXPECT_EQ(row.binding(), (RemoteDraftServerIdentity{4294967295u, 1}));
    row.setBinding(std::nullopt);
    EXPECT_FALSE(row.object().optionalInteger("uid"));
    EXPECT_FALSE(row.object().optionalInteger("uidValidity"));
    row.object().set("remoteStateRaw", std::string("Synchronized"));
    EXPECT_EQ(row.remoteState(), RemoteDraftPersistentState::pendingReconciliation);
}

TEST_F(RemoteDraftCleanupTests, OnlyARestoringRowGivesTheDraftBackItsServerCopy) {
    auto original = serverDraft(drafts);
    original.object().set("remoteDraftSyncStateRaw", std::string("synchronized"));
    auto row = *enqueue(original, t0);
    context().save();
    const auto restoration = row.restoration();

    auto reopened = makeMessage(drafts, 0);
    try {
        RemoteDraftCleanup::restoreDraft(restoration, reopened, context());
        FAIL() << "a queued row restored";
    } catch (const RemoteDraftSyncError& error) {
        EXPECT_EQ(error.kind(), RemoteDraftSyncError::Case::invalidCheckpoint);
        EXPECT_EQ(error.errorDescription(), "The saved server-draft checkpoint could not be verified.");
    }
    EXPECT_FALSE(reopened.object().optionalUuid("remoteDraftStableID"));

    row.markRestoring(t0 + 1min);
    reopened.object().set("remoteDraftConflictData", varek::store::Bytes{9});
    RemoteDraftCleanup::restoreDraft(restoration, reopened, context());
    EXPECT_EQ(reopened.id(), original.id());
    EXPECT_EQ(reopened.remoteDraftServerIdentity(), (RemoteDraftServerIdentity{7, 42}));
    EXPECT_EQ(reopened.object().optionalString("remoteDraftSyncStateRaw"), "synchronized");
    EXPECT_FALSE(reopened.remoteDraftConflictData());
    EXPECT_EQ(rowCount(), 0u);
    EXPECT_THROW(RemoteDraftCleanup::restoreDraft(restoration, reopened, context()), RemoteDraftSyncError)
        << "the row is gone";
}

TEST_F(RemoteDraftCleanupTests, AccountRowsAreDeletedAllOrOnlyTheRestoringOnes) {
    for (std::int64_t generation = 1; generation <= 3; ++generation) {
        auto draft = serverDraft(drafts);
        draft.object().set("remoteDraftGeneration", generation);
        auto row = *enqueue(draft, t0);
        if (generation < 3) {
            row.markRestoring(t0);
        }
    }
    const auto otherAccount = Uuid::random();
    EXPECT_EQ(RemoteDraftCleanup::deleteRestoringForAccount(otherAccount, context()), 0);
    EXPECT_EQ(RemoteDraftCleanup::deleteRestoringForAccount(account->id(), context()), 2);
    EXPECT_EQ(rowCount(), 1u);
    RemoteDraftCleanup::deleteAllForAccount(account->id(), context());
    EXPECT_EQ(rowCount(), 0u);
}

TEST(RemoteDraftCleanupRetryTests, DelaysDoubleFromThirtySecondsToAnHour) {
    const std::int64_t expected[] = {30, 60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (std::int64_t attempts = 1; attempts <= 9; ++attempts) {
        EXPECT_EQ(RemoteDraftCleanup::retryDelay(attempts).count(), expected[attempts - 1]) << attempts;
    }
}
