// The server half of a search: the steps of one target (index once, then
// pages from the highest UID down), what a failed request leaves, and a
// wave's children running side by side and stopping together.

#include "varek/services/search/MailSearchRemoteWork.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <map>

using namespace varek;
using namespace varek::services;

namespace {

MailSearchTarget target(int n) {
    Uuid account = *Uuid::parse("00000000-0000-4000-8000-00000000000a");
    Uuid mailbox = account;
    mailbox.bytes[0] = static_cast<std::uint8_t>(n);
    return {account, mailbox, "box" + std::to_string(n), 4, true};
}

// Answers from a script per mailbox path; a held path waits until released
// (or, with `holdForever`, until cancelled).
class ScriptedServer : public MailSearchServerProviding {
public:
    std::map<std::string, MailSearchServerIndex> indexes;
    std::map<std::string, std::string> indexFailures;
    std::map<std::string, std::string> pageFailures;
    std::vector<std::vector<std::uint32_t>> pages;
    // Hits added to every page, whatever was asked.
    std::vector<MailSearchServerHit> strayHits;
    std::string heldPath;
    bool holdForever = false;
    std::unique_ptr<asio::steady_timer> gate;
    int waiting = 0;
    int ended = 0;

    asio::awaitable<MailSearchServerIndex> fetchSearchServerIndex(std::string, model::SearchScope,
                                                                  MailSearchTarget t) override {
        co_await holdIfAsked(t.mailboxPath);
        if (indexFailures.contains(t.mailboxPath)) throw std::runtime_error(indexFailures[t.mailboxPath]);
        co_return indexes[t.mailboxPath];
    }

    asio::awaitable<std::vector<MailSearchServerHit>> fetchSearchHeaderPage(std::vector<std::uint32_t> uids,
                                                                            std::optional<std::uint32_t> uidValidity,
                                                                            MailSearchTarget t) override {
        if (pageFailures.contains(t.mailboxPath)) throw std::runtime_error(pageFailures[t.mailboxPath]);
        pages.push_back(uids);
        std::vector<MailSearchServerHit> hits;
        for (const auto uid : uids)
            hits.push_back({{t.accountID, t.mailboxID, uidValidity, uid}, Date(std::chrono::seconds(uid))});
        hits.insert(hits.end(), strayHits.begin(), strayHits.end());
        if (gate && t.mailboxPath != heldPath) gate->cancel();
        co_return hits;
    }

private:
    asio::awaitable<void> holdIfAsked(const std::string& path) {
        if (path != heldPath) co_return;
        struct Count {
            ScriptedServer& server;
            ~Count() { ++server.ended; }
        } count{*this};
        ++waiting;
        gate = std::make_unique<asio::steady_timer>(co_await asio::this_coro::executor, std::chrono::hours(24));
        boost::system::error_code released;
        if (holdForever)
            co_await gate->async_wait(asio::use_awaitable);
        else
            co_await gate->async_wait(asio::redirect_error(asio::use_awaitable, released));
    }
};

class MailSearchRemoteWorkTest : public ::testing::Test {
protected:
    template <typename T>
    T onMain(asio::awaitable<T> work) {
        auto task = foundation::spawnTask(main.executor(), std::move(work), nullptr);
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
        return task.result();
    }

    RemoteWorkOutcome step(const MailSearchTarget& t, std::optional<MailSearchServerIndex> index, std::int64_t offset,
                           std::int64_t pageSize = 25) {
        RemoteWorkItem item{0, 0, 0, t, std::move(index), offset};
        return onMain(MailSearchRemoteWaves::performRemoteWork(item, pageSize, request, server));
    }

    foundation::HeadlessMainExecutor main;
    std::shared_ptr<ScriptedServer> server = std::make_shared<ScriptedServer>();
    MailSearchRequest request{"plans", model::SearchScope::all, {}, 50};
};

TEST_F(MailSearchRemoteWorkTest, ATargetIsIndexedOnceThenPagedFromTheHighestUID) {
    const auto t = target(1);
    MailSearchServerIndex index{4, {}};
    for (std::uint32_t uid = 1; uid <= 60; ++uid)
        index.uids.push_back(uid);
    index.uids.push_back(60); // a server that reports a UID twice
    server->indexes[t.mailboxPath] = index;

    struct Expected {
        std::int64_t nextOffset;
        std::uint32_t first, last;
        bool complete, requestedIndex;
    };
    const std::vector<Expected> steps{{25, 60, 36, false, true}, {50, 35, 11, false, false}, {60, 10, 1, true, false}};
    std::optional<MailSearchServerIndex> carried;
    std::int64_t offset = 0;
    for (const auto& expected : steps) {
        const auto outcome = step(t, carried, offset);
        ASSERT_TRUE(outcome.index);
        EXPECT_EQ(outcome.index->uids.size(), 60u);
        EXPECT_EQ(outcome.nextOffset, expected.nextOffset);
        EXPECT_EQ(outcome.isComplete, expected.complete);
        EXPECT_EQ(outcome.didRequestIndex, expected.requestedIndex);
        EXPECT_TRUE(outcome.didRequestPage);
        EXPECT_EQ(outcome.requestedUIDCount, expected.nextOffset - offset);
        ASSERT_FALSE(outcome.hits.empty());
        EXPECT_EQ(outcome.hits.front().key.uid, expected.first);
        EXPECT_EQ(outcome.hits.back().key.uid, expected.last);
        carried = outcome.index;
        offset = outcome.nextOffset;
    }

    // Used up: nothing is asked for at all.
    const auto pagesBefore = server->pages.size();
    const auto done = step(t, carried, 60);
    EXPECT_TRUE(done.isComplete);
    EXPECT_FALSE(done.didRequestIndex);
    EXPECT_FALSE(done.didRequestPage);
    EXPECT_EQ(server->pages.size(), pagesBefore);

    // A mailbox whose search matches nothing ends at its index.
    const auto empty = step(target(2), std::nullopt, 0);
    EXPECT_TRUE(empty.didRequestIndex);
    EXPECT_FALSE(empty.didRequestPage);
    EXPECT_TRUE(empty.isComplete);
}

TEST_F(MailSearchRemoteWorkTest, HitsForAnythingNotAskedAreDropped) {
    const auto t = target(1);
    server->indexes[t.mailboxPath] = {std::nullopt, {3, 2, 1}};
    auto other = target(2);
    server->strayHits = {{{t.accountID, other.mailboxID, std::nullopt, 2}, {}},
                         {{t.accountID, t.mailboxID, 4, 2}, {}},
                         {{t.accountID, t.mailboxID, std::nullopt, 9}, {}}};
    const auto outcome = step(t, std::nullopt, 0, 2);
    ASSERT_EQ(outcome.hits.size(), 2u);
    EXPECT_EQ(outcome.hits[0].key.uid, 3u);
    EXPECT_EQ(outcome.hits[1].key.uid, 2u);
    EXPECT_FALSE(outcome.hits[0].key.uidValidity);
    EXPECT_EQ(outcome.nextOffset, 2);
}

TEST_F(MailSearchRemoteWorkTest, AFailedRequestCompletesItsTargetWithTheReason) {
    const auto t = target(1);
    server->indexFailures[t.mailboxPath] = "The mailbox is gone.";
    const auto noIndex = step(t, std::nullopt, 0);
    EXPECT_FALSE(noIndex.index);
    EXPECT_TRUE(noIndex.isComplete);
    EXPECT_FALSE(noIndex.didRequestPage);
    ASSERT_TRUE(noIndex.failure);
    EXPECT_EQ(noIndex.failure->message, "The mailbox is gone.");
    EXPECT_EQ(noIndex.failure->mailboxPath, t.mailboxPath);

    server->indexFailures.clear();
    server->indexes[t.mailboxPath] = {4, {5, 6}};
    server->pageFailures[t.mailboxPath] = "The connection dropped.";
    const auto noPage = step(t, std::nullopt, 0, 25);
    ASSERT_TRUE(noPage.index);
    EXPECT_EQ(noPage.index->uids, (std::vector<std::uint32_t>{6, 5}));
    EXPECT_EQ(noPage.nextOffset, 0);
    EXPECT_EQ(noPage.requestedUIDCount, 25);
    EXPECT_TRUE(noPage.didRequestPage);
    EXPECT_TRUE(noPage.isComplete);
    ASSERT_TRUE(noPage.failure);
    EXPECT_EQ(noPage.failure->message, "The connection dropped.");
}

TEST_F(MailSearchRemoteWorkTest, AWaveReturnsItsOutcomesInItemOrderWhateverOrderTheyEnd) {
    const auto first = target(1), second = target(2);
    server->indexes[first.mailboxPath] = {4, {1}};
    server->indexes[second.mailboxPath] = {4, {2}};
    server->heldPath = first.mailboxPath; // released by the second's page
    MailSearchRemoteWaves waves(server);
    MailSearchMetrics metrics;
    std::vector<RemoteWorkItem> items{{0, 0, 0, first, std::nullopt, 0}, {1, 1, 0, second, std::nullopt, 0}};
    const auto outcomes = onMain(waves.runRemoteWave(items, 25, request, metrics));
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[0].hits.at(0).key.uid, 1u);
    EXPECT_EQ(outcomes[1].hits.at(0).key.uid, 2u);
    ASSERT_EQ(server->pages.size(), 2u);
    EXPECT_EQ(server->pages[0], std::vector<std::uint32_t>{2});
    EXPECT_EQ(metrics.maximumConcurrentTargetRequestCount, 2);
    EXPECT_EQ(metrics.serverIndexRequestCount, 2);
    EXPECT_EQ(metrics.serverPageRequestCount, 2);
}

TEST_F(MailSearchRemoteWorkTest, ACancelledWaveStopsEveryChildAndReportsNothing) {
    const auto first = target(1), second = target(2);
    server->indexes[second.mailboxPath] = {4, {2}};
    server->heldPath = first.mailboxPath;
    server->holdForever = true;
    MailSearchRemoteWaves waves(server);
    MailSearchMetrics metrics;
    std::vector<RemoteWorkItem> items{{0, 0, 0, first, std::nullopt, 0}, {1, 1, 0, second, std::nullopt, 0}};
    auto wave = foundation::spawnTask(main.executor(), waves.runRemoteWave(items, 25, request, metrics), nullptr);
    ASSERT_TRUE(main.runUntil([&] { return server->waiting == 1 && server->pages.size() == 1; }));
    wave.cancel();
    ASSERT_TRUE(main.runUntil([&] { return wave.isDone(); }));
    EXPECT_THROW(wave.result(), foundation::CancellationError);
    EXPECT_EQ(server->ended, 1);
    EXPECT_EQ(metrics.maximumConcurrentTargetRequestCount, 2);
    EXPECT_EQ(metrics.serverIndexRequestCount, 0);
}

} // namespace
