#include "varek/store/QueryRunner.h"
#include "varek/store/SqliteConnection.h"
#include "varek/viewmodels/MessageListDataSource.h"

#include "varek/foundation/BlockingPool.h"

#include "ViewModelStoreFixture.h"
#include "support/ManualClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace varek;
using namespace varek::viewmodels;
using store::Predicate;

namespace {

class MessageListDataSourceTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        owner_ = account("ana");
        inbox_ = mailbox(*owner_, "INBOX", "inbox");
        other_ = mailbox(*owner_, "Archive", "archive");
        context().save();
    }
    void TearDown() override {
        source_.reset();
        pool_.join();
    }

    // Counts the queries and fails them on demand, on the pool.
    MessageListDataSource& makeSource() {
        source_ = std::make_unique<MessageListDataSource>(
            [this](store::ObjectContext& context, const store::FetchRequest& request) {
                ++fetches_;
                lastLimit_ = request.limit;
                if (failNext_.exchange(false)) throw std::runtime_error("The disk is unreadable.");
                return context.fetchIds(request);
            },
            pool_.executor(), mainExecutor());
        source_->observe(context_);
        source_->setPredicate(Predicate::relationshipIs("mailbox", inbox_->object().objectId()));
        source_->setSortDescriptors(MessageListDataSource::sortDescriptorsWithIDTieBreaker({{"date", false}}));
        return *source_;
    }

    // Messages of one date, so only the id orders them.
    std::vector<store::Uuid> seed(int count, store::Date date = store::now()) {
        std::vector<store::Uuid> ids;
        for (int i = 0; i < count; ++i) {
            auto message = makeMessage(inbox_, i + 1);
            message.setDate(date);
            ids.push_back(message.id());
        }
        context().save();
        return ids;
    }

    bool settle() {
        return runUntil([&] { return !source_->isLoading().peek(); });
    }
    std::vector<store::Uuid> shownIDs() const {
        std::vector<store::Uuid> ids;
        for (const auto& message : source_->messages().peek())
            ids.push_back(message.id());
        return ids;
    }

    foundation::BlockingPool pool_{2};
    std::unique_ptr<MessageListDataSource> source_;
    std::optional<model::EmailAccount> owner_;
    std::optional<model::Mailbox> inbox_;
    std::optional<model::Mailbox> other_;
    std::atomic<int> fetches_{0};
    std::atomic<std::size_t> lastLimit_{0};
    std::atomic<bool> failNext_{false};
};

TEST_F(MessageListDataSourceTest, PagesOnEqualDatesFollowTheIDAndEndExactlyAtTheLastRow) {
    auto ids = seed(201);
    std::sort(ids.begin(), ids.end());
    auto& source = makeSource();

    source.fetch(100, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastLimit_, 101u) << "one row beyond the page tells whether more exist";
    EXPECT_EQ(shownIDs(), std::vector(ids.begin(), ids.begin() + 100));
    EXPECT_TRUE(source.hasMore().peek());

    source.loadMore(100);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownIDs().size(), 200u);
    EXPECT_TRUE(source.hasMore().peek()) << "one row is left";

    source.loadMore(100);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownIDs(), ids) << "every row once, in id order";
    EXPECT_FALSE(source.hasMore().peek());

    const int before = fetches_;
    source.loadMore(100);
    drain();
    EXPECT_EQ(fetches_, before) << "nothing more to load";
}

// However deep the list, a reload walks the mailbox's rows in date order
// and stops at the limit: no step sorts the whole mailbox.
TEST_F(MessageListDataSourceTest, AListQueryIsOneRangeOfTheMailboxDateIndex) {
    seed(20);
    for (const bool ascending : {false, true}) {
        SCOPED_TRACE(ascending);
        store::FetchRequest request("Message", Predicate::relationshipIs("mailbox", inbox_->object().objectId()),
                                    MessageListDataSource::sortDescriptorsWithIDTieBreaker({{"date", ascending}}));
        request.limit = 5001;
        const auto sql = store::QueryRunner(context(), request).select(true, true);
        auto connection = store_->openConnection();
        auto explain = connection->prepareOnce("EXPLAIN QUERY PLAN " + sql.text);
        for (std::size_t i = 0; i < sql.parameters.size(); ++i)
            explain->bindValue(static_cast<int>(i + 1), sql.parameters[i]);
        std::string plan;
        while (explain->step())
            plan += explain->columnText(3) + "\n";
        EXPECT_NE(plan.find("INDEX MessageMailboxDateIDIndex (mailbox=?)"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("USE TEMP B-TREE FOR ORDER BY"), std::string::npos) << plan;
    }
}

TEST_F(MessageListDataSourceTest, APageOfExactlyTheLimitHasNoMore) {
    seed(100);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownIDs().size(), 100u);
    EXPECT_FALSE(source.hasMore().peek());
}

TEST_F(MessageListDataSourceTest, TheIDTieBreakerIsAddedOnceAndKeepsAGivenOrder) {
    using Sorts = std::vector<store::SortDescriptor>;
    const auto withID = MessageListDataSource::sortDescriptorsWithIDTieBreaker({{"id", false}, {"date", true}});
    ASSERT_EQ(withID.size(), 2u);
    EXPECT_EQ(withID[0].keyPath, "id");
    EXPECT_FALSE(withID[0].ascending);
    const auto added = MessageListDataSource::sortDescriptorsWithIDTieBreaker(Sorts{{"date", false}});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_EQ(added[1].keyPath, "id");
    EXPECT_TRUE(added[1].ascending);
}

TEST_F(MessageListDataSourceTest, AnAppendedPageShowsARowThatMovedDownOnlyOnce) {
    const auto old = store::now() - std::chrono::hours(1);
    seed(150, old);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());
    const auto firstPage = shownIDs();

    // Five newer rows push the last five of the first page into the next.
    for (int i = 0; i < 5; ++i)
        makeMessage(inbox_, 1000 + i);
    context().save();
    source.fetch(100, false);
    ASSERT_TRUE(settle());

    const auto shown = shownIDs();
    EXPECT_EQ(shown.size(), 150u) << "100 rows, then the 50 the second page adds";
    EXPECT_TRUE(std::equal(firstPage.begin(), firstPage.end(), shown.begin())) << "earlier rows keep their place";
    auto unique = shown;
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
}

TEST_F(MessageListDataSourceTest, AFailedFirstPageEmptiesTheListAndAFailedAppendKeepsIt) {
    seed(150);
    auto& source = makeSource();

    failNext_ = true;
    source.fetch(100, true);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(source.messages().peek().empty());
    EXPECT_FALSE(source.hasMore().peek());
    EXPECT_EQ(source.error().peek(), "The disk is unreadable.");

    source.fetch(100, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(source.error().peek(), std::nullopt) << "a fetch that runs clears the error";
    ASSERT_EQ(shownIDs().size(), 100u);

    failNext_ = true;
    source.loadMore(100);
    ASSERT_TRUE(settle());
    EXPECT_EQ(shownIDs().size(), 100u);
    EXPECT_TRUE(source.hasMore().peek()) << "the user can try loading more again";
    EXPECT_TRUE(source.error().peek().has_value());
}

TEST_F(MessageListDataSourceTest, AnswersOfASupersededRequestAreNeverShown) {
    seed(3);
    auto& source = makeSource();
    int published = 0;
    auto subscription = source.messages().subscribe([&] { ++published; });

    source.fetch(100, true);
    source.configure(Predicate::relationshipIs("mailbox", other_->object().objectId()), {{"date", false}});
    ASSERT_TRUE(settle());
    EXPECT_EQ(fetches_, 2);
    EXPECT_EQ(published, 1) << "only the newer answer is applied";
    EXPECT_TRUE(source.messages().peek().empty()) << "the other mailbox has no rows";
}

TEST_F(MessageListDataSourceTest, ALoadMoreOfNothingOrLessLoadsOneRow) {
    seed(5);
    for (const int asked : {0, -3}) {
        SCOPED_TRACE(asked);
        auto& source = makeSource();
        source.setPageSize(1);
        source.fetch(1, true);
        ASSERT_TRUE(settle());
        source.loadMore(asked);
        ASSERT_TRUE(settle());
        EXPECT_EQ(source.pageSize(), 1);
        EXPECT_EQ(shownIDs().size(), 2u);
    }
}

class MessageListReloadTest : public MessageListDataSourceTest {
protected:
    // The store posts its notices to the main loop, which merges them.
    void deliverNotices() { drain(); }
    int reloadsAfter(std::chrono::milliseconds step) {
        const int before = fetches_;
        clock_.advance(step);
        drain();
        settle();
        return fetches_ - before;
    }

    varek::testing::ManualClock clock_;
};

TEST_F(MessageListReloadTest, OnlyChangesThatCanAlterTheListReload) {
    seed(3);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());

    struct Case {
        const char* name;
        std::function<void()> change;
        bool reloads;
    };
    const std::vector<Case> cases{
        {"mailbox counts and sync state", [&] { inbox_->setUnreadCount(4); }, false},
        {"account sync error", [&] { owner_->setSyncError(std::string("offline")); }, false},
        {"mailbox counts and name",
         [&] {
             inbox_->setUnreadCount(5);
             inbox_->setName("Inbox");
         },
         true},
        {"a message's flag",
         [&] {
             auto row = source.messages().peek().front();
             row.setIsFlagged(true);
         },
         true},
        {"a new message elsewhere", [&] { makeMessage(other_, 99); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        context().save();
        deliverNotices();
        EXPECT_EQ(source.hasPendingReload(), c.reloads);
        EXPECT_EQ(source.needsStableReload(), c.reloads);
        EXPECT_EQ(reloadsAfter(MessageListDataSource::reloadDelay), c.reloads ? 1 : 0);
        EXPECT_FALSE(source.needsStableReload());
    }
}

TEST_F(MessageListReloadTest, ABurstOfSavesReloadsOnceAtTheDepthLoaded) {
    seed(150);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());
    source.loadMore(100);
    ASSERT_TRUE(settle());
    ASSERT_EQ(shownIDs().size(), 150u);

    for (int i = 0; i < 3; ++i) {
        makeMessage(inbox_, 500 + i);
        context().save();
        deliverNotices();
        EXPECT_EQ(reloadsAfter(std::chrono::milliseconds(100)), 0) << "each save restarts the wait";
    }
    EXPECT_EQ(reloadsAfter(std::chrono::milliseconds(20)), 1);
    EXPECT_EQ(lastLimit_, 151u) << "as deep as the user scrolled, and one row to learn whether more exist";
    EXPECT_EQ(shownIDs().size(), 150u);
    EXPECT_TRUE(source.hasMore().peek());
}

TEST_F(MessageListReloadTest, LoadingMoreBeforeAPendingReloadReadsFromTheTop) {
    seed(150);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());

    makeMessage(inbox_, 900);
    context().save();
    deliverNotices();
    ASSERT_TRUE(source.hasPendingReload());

    source.loadMore(100);
    EXPECT_FALSE(source.hasPendingReload());
    ASSERT_TRUE(settle());
    EXPECT_EQ(lastLimit_, 201u) << "rows shown plus a page, from the top";
    EXPECT_EQ(shownIDs().size(), 151u);
    EXPECT_EQ(reloadsAfter(MessageListDataSource::reloadDelay), 0) << "the pending reload was cancelled";
}

TEST_F(MessageListReloadTest, ObservingTheSameContextAgainKeepsThePendingReload) {
    seed(2);
    auto& source = makeSource();
    source.fetch(100, true);
    ASSERT_TRUE(settle());
    makeMessage(inbox_, 7);
    context().save();
    deliverNotices();
    source.observe(context_);
    EXPECT_TRUE(source.hasPendingReload());
    EXPECT_TRUE(source.needsStableReload());
    EXPECT_EQ(reloadsAfter(MessageListDataSource::reloadDelay), 1);
}

} // namespace
