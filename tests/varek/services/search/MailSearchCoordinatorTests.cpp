// The search coordinator's pages: local and server results merged in result
// order, the allowances a page gives each side, and pages that stop because
// they were cancelled or superseded.

#include "varek/services/search/MailSearchCoordinator.h"

#include "varek/foundation/MainExecutor.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>

using namespace varek;
using namespace varek::services;

namespace {

Date at(int minute) { return Date(std::chrono::minutes(1'000'000 + minute)); }

const Uuid accountA = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
const Uuid accountB = *Uuid::parse("00000000-0000-4000-8000-00000000000b");

MailSearchTarget target(const Uuid& account, int n, bool server) {
    Uuid mailbox = account;
    mailbox.bytes[0] = static_cast<std::uint8_t>(n);
    return {account, mailbox, "box" + std::to_string(n), 1, server};
}

MailSearchHit remoteHit(const MailSearchTarget& t, std::uint32_t uid, int minute) {
    return {RemoteMessageKey{t.accountID, t.mailboxID, t.uidValidity, uid}, at(minute)};
}

// Answers waves from a script; a blocked wave waits until it is cancelled.
class ScriptedWaves : public MailSearchRemoteWaveRunning {
public:
    std::function<RemoteWorkOutcome(const RemoteWorkItem&, std::int64_t uidPageSize)> answer;
    bool block = false;
    int waves = 0;
    bool waiting = false;

    asio::awaitable<std::vector<RemoteWorkOutcome>> runRemoteWave(std::vector<RemoteWorkItem> items,
                                                                  std::int64_t uidPageSize, MailSearchRequest,
                                                                  MailSearchMetrics&) override {
        ++waves;
        if (block) {
            waiting = true;
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await never.async_wait(asio::use_awaitable);
        }
        std::vector<RemoteWorkOutcome> outcomes;
        for (const auto& item : items)
            outcomes.push_back(answer(item, uidPageSize));
        co_return outcomes;
    }
};

RemoteWorkOutcome completeWith(const RemoteWorkItem& item, std::vector<MailSearchHit> hits) {
    RemoteWorkOutcome outcome;
    outcome.ordinal = item.ordinal;
    outcome.accountIndex = item.accountIndex;
    outcome.targetIndex = item.targetIndex;
    outcome.isComplete = true;
    outcome.requestedUIDCount = static_cast<std::int64_t>(hits.size());
    for (auto& hit : hits)
        outcome.hits.push_back({std::get<RemoteMessageKey>(hit.identity), hit.date});
    return outcome;
}

class MailSearchCoordinatorTest : public ::testing::Test {
protected:
    foundation::HeadlessMainExecutor main;
    std::shared_ptr<ScriptedWaves> waves = std::make_shared<ScriptedWaves>();
    std::vector<MailSearchHit> localRows; // newest first
    std::vector<std::size_t> localLimits;
    bool localFails = false;

    std::unique_ptr<MailSearchCoordinator> coordinator = std::make_unique<MailSearchCoordinator>(
        [this](const MailSearchRequest&, const std::optional<LocalCursor>& cursor, std::size_t limit) {
            localLimits.push_back(limit);
            if (localFails) throw std::runtime_error("The store could not be read.");
            // The cursor's date stands for a position in localRows.
            std::size_t start = cursor ? static_cast<std::size_t>(cursor->date.time_since_epoch().count()) : 0;
            LocalFetchPage page;
            const std::size_t end = std::min(localRows.size(), start + limit);
            page.hits.assign(localRows.begin() + static_cast<std::ptrdiff_t>(start),
                             localRows.begin() + static_cast<std::ptrdiff_t>(end));
            if (end > start) page.cursor = LocalCursor{Date(std::chrono::microseconds(end)), {}};
            page.hasMore = end < localRows.size();
            return page;
        },
        waves);

    std::vector<MailSearchUpdate> drain(MailSearchUpdateStream& stream) {
        EXPECT_TRUE(main.runUntil([&] { return stream.isFinished(); }));
        return stream.takeUpdates();
    }

    MailSearchRequest request(std::vector<MailSearchTarget> targets, std::int64_t pageSize, std::string query = "q") {
        return {std::move(query), model::SearchScope::all, std::move(targets), pageSize};
    }
};

TEST_F(MailSearchCoordinatorTest, EmptyQueryGivesOneEmptyPageAndGoesIdle) {
    auto stream = coordinator->startSearch(request({target(accountA, 1, true)}, 10, ""));
    const auto updates = drain(stream);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0].status.phase, MailSearchPhase::local);
    EXPECT_TRUE(updates[0].added.empty());
    ASSERT_TRUE(updates[1].pageState);
    EXPECT_EQ(updates[1].status.phase, MailSearchPhase::complete);
    EXPECT_EQ(updates[1].pageState->pageNumber, 1);
    EXPECT_FALSE(updates[1].pageState->nextCursor);
    EXPECT_TRUE(localLimits.empty());
    EXPECT_EQ(waves->waves, 0);
    EXPECT_TRUE(coordinator->isIdle());
}

TEST_F(MailSearchCoordinatorTest, LocalPagesLeaveSlotsForRemainingServerTargets) {
    struct Case {
        int serverTargets;
        std::size_t expectedLimit;
    };
    for (const Case c : {Case{0, 10}, Case{2, 8}, Case{5, 7}}) {
        localLimits.clear();
        std::vector<MailSearchTarget> targets{target(accountA, 0, false)};
        for (int i = 1; i <= c.serverTargets; ++i)
            targets.push_back(target(i % 2 ? accountA : accountB, i, true));
        waves->answer = [](const RemoteWorkItem& item, std::int64_t) { return completeWith(item, {}); };
        auto stream = coordinator->startSearch(request(targets, 10));
        drain(stream);
        ASSERT_FALSE(localLimits.empty());
        EXPECT_EQ(localLimits.front(), c.expectedLimit) << c.serverTargets;
    }
}

TEST_F(MailSearchCoordinatorTest, ServerHitsMergeIntoResultOrderOnceEach) {
    const auto local = target(accountA, 0, false);
    const auto server = target(accountA, 1, true);
    localRows = {remoteHit(server, 5, 50), remoteHit(server, 4, 40)};
    waves->answer = [&](const RemoteWorkItem& item, std::int64_t) {
        // The server reports one row the local page already showed.
        return completeWith(item, {remoteHit(server, 9, 90), remoteHit(server, 5, 50)});
    };
    auto stream = coordinator->startSearch(request({local, server}, 10));
    const auto updates = drain(stream);
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_EQ(updates[0].added.size(), 2u);
    EXPECT_EQ(updates[1].status.phase, MailSearchPhase::server);
    ASSERT_EQ(updates[1].added.size(), 1u);
    EXPECT_EQ(updates[1].added[0], remoteHit(server, 9, 90));
    EXPECT_EQ(updates[1].results, (std::vector<MailSearchHit>{remoteHit(server, 9, 90), remoteHit(server, 5, 50),
                                                              remoteHit(server, 4, 40)}));
    EXPECT_EQ(updates[1].status.completedTargetCount, 2);
    EXPECT_EQ(updates[2].status.phase, MailSearchPhase::complete);
    EXPECT_FALSE(updates[2].pageState->nextCursor);
}

TEST_F(MailSearchCoordinatorTest, CursorsContinueOnlyTheCurrentSearchAtTheCurrentPage) {
    for (int i = 0; i < 25; ++i)
        localRows.push_back(remoteHit(target(accountA, 0, false), static_cast<std::uint32_t>(100 - i), 100 - i));
    auto first = coordinator->startSearch(request({target(accountA, 0, false)}, 10));
    const auto cursor = *drain(first).back().pageState->nextCursor;

    auto second = coordinator->loadNextPage(cursor);
    ASSERT_TRUE(second);
    // A page is running, and then the old cursor is stale.
    EXPECT_FALSE(coordinator->loadNextPage(cursor));
    const auto secondUpdates = drain(*second);
    EXPECT_EQ(secondUpdates.back().pageState->totalVisibleResultCount, 20);
    EXPECT_FALSE(coordinator->loadNextPage(cursor));
    EXPECT_FALSE(coordinator->loadNextPage({Uuid::random(), 2}));

    auto third = coordinator->loadNextPage(*secondUpdates.back().pageState->nextCursor);
    ASSERT_TRUE(third);
    const auto last = drain(*third).back();
    EXPECT_EQ(last.pageState->addedResultCount, 5);
    EXPECT_EQ(last.results.size(), 25u);
    EXPECT_FALSE(last.pageState->nextCursor);
    EXPECT_TRUE(coordinator->isIdle());
}

TEST_F(MailSearchCoordinatorTest, ANewSearchSupersedesAPageWaitingOnItsWave) {
    const auto server = target(accountA, 1, true);
    waves->block = true;
    auto old = coordinator->startSearch(request({server}, 10));
    ASSERT_TRUE(main.runUntil([&] { return waves->waiting; }));

    waves->block = false;
    waves->answer = [&](const RemoteWorkItem& item, std::int64_t) {
        return completeWith(item, {remoteHit(server, 1, 1)});
    };
    auto fresh = coordinator->startSearch(request({server}, 10, "other"));
    const auto oldUpdates = drain(old);
    for (const auto& update : oldUpdates)
        EXPECT_FALSE(update.pageState);
    const auto freshUpdates = drain(fresh);
    ASSERT_TRUE(freshUpdates.back().pageState);
    EXPECT_EQ(freshUpdates.back().results.size(), 1u);
}

TEST_F(MailSearchCoordinatorTest, TerminatingTheStreamCancelsTheWaveAndDropsTheSearch) {
    waves->block = true;
    auto stream = coordinator->startSearch(request({target(accountA, 1, true)}, 10));
    ASSERT_TRUE(main.runUntil([&] { return waves->waiting; }));
    stream.terminate();
    ASSERT_TRUE(main.runUntil([&] { return coordinator->isIdle(); }));
    EXPECT_TRUE(stream.isFinished());
}

TEST_F(MailSearchCoordinatorTest, ALocalFailureEndsThePageInPartialFailure) {
    localFails = true;
    const auto server = target(accountA, 1, true);
    waves->answer = [&](const RemoteWorkItem& item, std::int64_t) {
        return completeWith(item, {remoteHit(server, 3, 3)});
    };
    auto stream = coordinator->startSearch(request({server}, 10));
    const auto updates = drain(stream);
    ASSERT_GE(updates.size(), 2u);
    ASSERT_EQ(updates[0].status.failures.size(), 1u);
    const auto& failure = updates[0].status.failures[0];
    EXPECT_FALSE(failure.accountID || failure.mailboxID || failure.mailboxPath);
    EXPECT_EQ(failure.message, "The store could not be read.");
    EXPECT_EQ(updates.back().status.phase, MailSearchPhase::partialFailure);
    EXPECT_EQ(updates.back().results.size(), 1u);
}

TEST_F(MailSearchCoordinatorTest, PageSizeOneCarriesPendingServerHitsOver) {
    const auto server = target(accountA, 1, true);
    localRows = {remoteHit(target(accountA, 0, false), 1, 10)};
    waves->answer = [&](const RemoteWorkItem& item, std::int64_t) {
        return completeWith(item, {remoteHit(server, 2, 20)});
    };
    auto first = coordinator->startSearch(request({target(accountA, 0, false), server}, 1));
    const auto page1 = drain(first);
    EXPECT_EQ(waves->waves, 1); // the page was full, yet the first wave ran
    EXPECT_EQ(page1.back().results.size(), 1u);
    auto second = coordinator->loadNextPage(*page1.back().pageState->nextCursor);
    ASSERT_TRUE(second);
    const auto page2 = drain(*second);
    EXPECT_EQ(localLimits.size(), 1u);
    EXPECT_EQ(waves->waves, 1);
    EXPECT_EQ(page2.back().results.front(), remoteHit(server, 2, 20));
}

TEST_F(MailSearchCoordinatorTest, PageSizeZeroOnlyFinishes) {
    localRows = {remoteHit(target(accountA, 0, false), 1, 10)};
    auto stream = coordinator->startSearch(request({target(accountA, 0, false)}, 0));
    const auto updates = drain(stream);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].pageState->addedResultCount, 0);
}

TEST(MailSearchSessionTest, WavesVisitAccountsInTurnAndIgnoreFinishedTargets) {
    MailSearchRequest r{
        "q",
        model::SearchScope::all,
        {target(accountA, 1, true), target(accountB, 2, true), target(accountA, 3, true), target(accountA, 4, false)},
        10};
    auto session = SearchSession::make(Uuid::random(), r);
    EXPECT_EQ(session.completedTargetCount, 1);
    ASSERT_EQ(session.accounts.size(), 2u);
    auto items = session.makeWorkItems(1);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].target, r.targets[0]);
    items = session.makeWorkItems(3);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].target, r.targets[1]);
    EXPECT_EQ(items[1].target, r.targets[2]); // account A's next target

    RemoteWorkOutcome done = completeWith(items[1], {remoteHit(r.targets[2], 1, 1)});
    EXPECT_EQ(session.apply({done}).size(), 1u);
    EXPECT_EQ(session.completedTargetCount, 2);
    EXPECT_TRUE(session.apply({done}).empty());
    EXPECT_EQ(session.completedTargetCount, 2);
    EXPECT_EQ(session.remainingTargetCount(), 2);

    MailSearchMetrics metrics;
    session.accept({remoteHit(r.targets[0], 1, 1), remoteHit(r.targets[0], 1, 1), remoteHit(r.targets[0], 2, 5)},
                   metrics);
    EXPECT_EQ(session.pendingHits.size(), 2u);
    EXPECT_EQ(metrics.largestSortedBatchSize, 2);
    EXPECT_EQ(session.release(1).front().date, at(5));

    EXPECT_EQ(SearchSession::make(Uuid::random(), {"", model::SearchScope::all, r.targets, 10}).accounts.size(), 0u);
}

TEST(MailSearchSessionTest, Allowances) {
    EXPECT_EQ(localPageLimit(1, 4), 1);
    EXPECT_EQ(localPageLimit(2, 4), 1);
    EXPECT_EQ(localPageLimit(50, 0), 50);
    EXPECT_EQ(uidPageSize(10, 2, 2, 25, 25), 5);
    EXPECT_EQ(uidPageSize(100, 1, 1, 100, 25), 25);
    EXPECT_EQ(uidPageSize(10, 3, 3, 2, 25), 1); // more items than UIDs left
    EXPECT_EQ(uidPageSize(0, 3, 3, 9, 25), 1);  // a full page still asks for one
    EXPECT_EQ(uidPageSize(10, 3, 3, 6, 25), 2); // the UID allowance shared
}

} // namespace
