// Deleting a mailbox row with its messages: pages of at most 500 saved,
// merged and announced one by one, a last transaction for the mailbox row,
// and messages that arrive meanwhile never making that transaction large.
#include "SyncTestSupport.h"

#include <thread>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

std::vector<std::size_t> sizesOf(const std::vector<std::vector<store::Uuid>>& commits) {
    std::vector<std::size_t> sizes;
    for (const auto& ids : commits)
        sizes.push_back(ids.size());
    return sizes;
}

class MailboxRowDeletionTest : public SyncStoreTest {
protected:
    void SetUp() override {
        onMain([this] {
            account = addAccount(sharedDovecot(), "alice").object().objectId();
            auto owner = model::EmailAccount(view_->existingObject(account));
            doomed = addMailbox(owner, "Projects/Old").object().objectId();
            kept = addMailbox(owner, "Projects/Kept").object().objectId();
            return 0;
        });
        seedStoredMessages(kept, 3);
    }

    bool deleteDoomedAnnouncingDeletions(SyncEngine& engine) {
        return onMainAwait([](SyncEngine& engine, store::ObjectContext& view, store::ObjectId id,
                              SyncEngine::CommitCallback onCommit) -> asio::awaitable<bool> {
            co_return co_await engine.deleteMailboxWithMessages(model::Mailbox(view.existingObject(id)), onCommit);
        }(engine, *view_, doomed, recordDeletions()));
    }

    bool doomedIsGone() {
        auto context =
            store_->newContext(store::ContextOptions("check", std::nullopt, store::MergePolicy::error, false));
        return context->count(
                   store::FetchRequest("Mailbox", store::Predicate::equal("path", std::string("Projects/Old")))) == 0;
    }

    store::ObjectId account;
    store::ObjectId doomed;
    store::ObjectId kept;
};

TEST_F(MailboxRowDeletionTest, PagesOfFiveHundredThenTheRowAlone) {
    seedStoredMessages(doomed, 1200);
    auto engine = makeEngine(nullptr);
    EXPECT_TRUE(deleteDoomedAnnouncingDeletions(*engine));

    EXPECT_EQ(sizesOf(deletionCommits()), (std::vector<std::size_t>{500, 500, 200}));
    std::set<store::Uuid> announced;
    for (const auto& ids : deletionCommits())
        announced.insert(ids.begin(), ids.end());
    EXPECT_EQ(announced.size(), 1200u) << "every id once";
    EXPECT_EQ(engine->lastDeletionMetrics(), (MailboxDeletionMetrics{true, 1200, 1200, 3, 500}));
    EXPECT_TRUE(doomedIsGone());
    EXPECT_EQ(storedMessageCount(doomed), 0);
    EXPECT_EQ(storedMessageCount(kept), 3) << "another mailbox is untouched";
    EXPECT_TRUE(onMain([this] {
        return view_->registeredObject(doomed) == nullptr || view_->registeredObject(doomed)->isDeleted();
    })) << "the view context merged the deletion";
    EXPECT_FALSE(onMain([this] { return view_->hasChanges(); }));
}

TEST_F(MailboxRowDeletionTest, AnEmptyMailboxGoesWithoutAnnouncement) {
    auto engine = makeEngine(nullptr);
    EXPECT_TRUE(deleteDoomedAnnouncingDeletions(*engine));
    EXPECT_TRUE(deletionCommits().empty());
    EXPECT_EQ(engine->lastDeletionMetrics().deletedMessageCount, 0);
    EXPECT_TRUE(doomedIsGone());
}

TEST_F(MailboxRowDeletionTest, RowsItCannotTakeTheBackgroundRouteForAreLeftAlone) {
    auto engine = makeEngine(nullptr);
    const bool unsaved = onMainAwait(
        [](SyncEngine& engine, store::ObjectContext& view, store::ObjectId account) -> asio::awaitable<bool> {
            auto mailbox = model::Mailbox::insert(view);
            mailbox.setPath("Unsaved");
            mailbox.setAccount(model::EmailAccount(view.existingObject(account)));
            const bool answer = co_await engine.deleteMailboxWithMessages(mailbox, nullptr);
            view.rollback();
            co_return answer;
        }(*engine, *view_, account));
    EXPECT_FALSE(unsaved);

    auto other = store_->newContext(store::ContextOptions("other", std::nullopt, store::MergePolicy::error, false));
    auto foreignRow = model::Mailbox(other->existingObject(doomed));
    const bool foreign = onMainAwait(engine->deleteMailboxWithMessages(foreignRow, nullptr));
    EXPECT_FALSE(foreign);
    EXPECT_FALSE(doomedIsGone());
}

// Messages that arrive while the last page is being deleted.
struct Arrivals {
    int count;
    std::vector<std::size_t> commits;
    MailboxDeletionMetrics metrics;
};

class ArrivalsDuringPagingTest : public MailboxRowDeletionTest, public ::testing::WithParamInterface<Arrivals> {};

TEST_P(ArrivalsDuringPagingTest, AreDeletedBeforeTheMailboxRow) {
    seedStoredMessages(doomed, 1200);
    std::atomic<int> pages{0};
    MailboxSyncApplyTestHooks hooks;
    hooks.willSaveDeletionPage = [this, &pages] {
        if (++pages == 3) seedStoredMessages(doomed, GetParam().count, 5000);
    };
    auto engine = makeEngine(nullptr, hooks);
    EXPECT_TRUE(deleteDoomedAnnouncingDeletions(*engine));
    EXPECT_EQ(sizesOf(deletionCommits()), GetParam().commits);
    EXPECT_EQ(engine->lastDeletionMetrics(), GetParam().metrics);
    EXPECT_TRUE(doomedIsGone());
    EXPECT_EQ(storedMessageCount(doomed), 0);
}

INSTANTIATE_TEST_SUITE_P(MailboxRowDeletion, ArrivalsDuringPagingTest,
                         ::testing::Values(
                             // Few enough for the last transaction: deleted with the row, one more announcement.
                             Arrivals{300, {500, 500, 200, 300}, {true, 1500, 1500, 4, 500}},
                             // Too many: the last transaction pages again before deleting anything.
                             Arrivals{501, {500, 500, 200, 500, 1}, {true, 1701, 1701, 5, 500}}));

class StaleMailboxTest : public SyncStoreTest {};

// A row keeping a server name is listed only under it: "Bad&Jjo" and
// "Bad&-Jjo" both decode to the path "Bad&Jjo", and a list that names only
// one of them leaves the other's row stale.
TEST_F(StaleMailboxTest, ProtectedRolesAndListedPathsAreNeverStale) {
    onMain([this] {
        auto account = addAccount(sharedDovecot(), "alice");
        const std::set<std::string> listed{"Projects/New", "Sent", "Bad&Jjo"};
        const std::set<std::string> listedNames{"Projects/New", "Sent", "Bad&-Jjo"};
        struct Case {
            std::string path;
            std::string role;
            std::optional<std::string> serverName;
            bool stale;
            bool staleByPath;
        };
        for (const auto& c : std::vector<Case>{{"INBOX", "inbox", std::nullopt, false, false},
                                               {"Old Trash", "trash", std::nullopt, false, false},
                                               {"Projects/Old", "other", std::nullopt, true, true},
                                               {"Unknown role", "Inbox", std::nullopt, true, true},
                                               {"projects/new", "other", std::nullopt, true, true},
                                               {"Projects/New", "other", std::nullopt, false, false},
                                               {"Bad&Jjo", "other", std::string("Bad&-Jjo"), false, false},
                                               {"Bad&Jjo", "other", std::string("Bad&Jjo"), true, false},
                                               {"Bad&Jjo", "other", std::nullopt, false, false}}) {
            auto row = addMailbox(account, c.path, c.role);
            row.setServerName(c.serverName);
            const auto name = c.path + " as " + c.serverName.value_or("(none)");
            EXPECT_EQ(SyncEngine::isStaleMailbox(row, listed, listedNames), c.stale) << name;
            EXPECT_EQ(SyncEngine::isStaleMailbox(row, listed), c.staleByPath) << name << ", a list without names";
        }
        auto unsaved = model::Mailbox::insert(*view_);
        unsaved.setPath("Unsaved");
        EXPECT_FALSE(SyncEngine::isStaleMailbox(unsaved, listed));
        view_->rollback();
        return 0;
    });
}

} // namespace
