// When whole and per-account syncs run, the sync interval and how it is
// kept, and the staleness test on activation.
#include "varek/foundation/CancellationError.h"
#include "varek/services/sync/SyncModel.h"

#include "MailRuntimeTestSupport.h"
#include "support/ManualClock.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using namespace std::chrono_literals;

namespace {

TEST(MailRuntimeIntervalTest, OnlyTheSupportedIntervalsStand) {
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases{{0, 0},   {1, 1}, {5, 5},  {15, 15},
                                                                   {30, 30}, {7, 5}, {-1, 5}, {60, 5}};
    for (const auto& [given, expected] : cases)
        EXPECT_EQ(MailRuntimeController::normalizedSyncIntervalMinutes(given), expected) << given;
}

TEST_F(MailRuntimeTest, TheStoredIntervalIsReadBackAndOnlyAnUnsupportedOneIsRewritten) {
    struct Case {
        std::optional<nlohmann::json> stored;
        std::int64_t interval;
        std::optional<nlohmann::json> storedAfter;
    };
    const std::vector<Case> cases{
        {std::nullopt, 5, std::nullopt},
        {0, 0, 0},
        {1, 1, 1},
        {30, 30, 30},
        {7, 5, 5},
        {-1, 5, 5},
        {"often", 5, 5},
        {"15", 15, "15"},
        {"7", 5, 5},
        {"15 ", 5, 5},
    };
    for (const auto& [stored, interval, storedAfter] : cases) {
        defaults->remove(MailRuntimeController::syncIntervalKey);
        makeRuntime(stored);
        EXPECT_EQ(onMain([&] { return runtime->syncIntervalMinutes.peek(); }), interval) << stored.value_or("none");
        EXPECT_EQ(defaults->object(MailRuntimeController::syncIntervalKey), storedAfter) << stored.value_or("none");
    }
}

TEST_F(MailRuntimeTest, AChosenIntervalManualIncludedSurvivesARestart) {
    for (const std::int64_t chosen : {0, 15, 5}) {
        defaults->remove(MailRuntimeController::syncIntervalKey);
        makeRuntime();
        onMainAwait(runtime->setSyncIntervalMinutes(chosen));
        makeRuntime(); // as the next launch builds it
        EXPECT_EQ(onMain([&] { return runtime->syncIntervalMinutes.peek(); }), chosen);
    }
}

TEST_F(MailRuntimeTest, CrossingBetweenManualAndAutomaticStartsOrEndsSyncingAndIdle) {
    makeRuntime(0);
    start();
    const auto before = calls().size();

    onMainAwait(runtime->setSyncIntervalMinutes(5));
    auto journalNow = calls();
    EXPECT_EQ(Journal(journalNow.begin() + before, journalNow.end()),
              (Journal{"sync.quick", "contacts.sync:0", "idle.start"}))
        << "the setter returns after one quick sync and the IDLE request";
    EXPECT_TRUE(onMain([&] { return runtime->hasPeriodicSyncTask() && !runtime->hasBootstrapTask(); }));

    onMainAwait(runtime->setSyncIntervalMinutes(15));
    EXPECT_EQ(calls().size(), journalNow.size()) << "between two automatic intervals nothing syncs";

    onMainAwait(runtime->setSyncIntervalMinutes(0));
    EXPECT_EQ(calls().back(), "idle.stop");
    EXPECT_FALSE(onMain([&] { return runtime->hasPeriodicSyncTask() || runtime->idleMonitoringRequested.peek(); }));
    EXPECT_EQ(defaults->integer(MailRuntimeController::syncIntervalKey), 0);

    onMainAwait(runtime->setSyncIntervalMinutes(7));
    EXPECT_EQ(onMain([&] { return runtime->syncIntervalMinutes.peek(); }), 5);
    EXPECT_EQ(defaults->integer(MailRuntimeController::syncIntervalKey), 5);
    EXPECT_EQ(countOf(calls(), "sync.quick"), 2);
}

TEST_F(MailRuntimeTest, ActivationSyncsOnlyOnceTheLastSyncIsMoreThanOneIntervalOld) {
    makeRuntime(5);
    start();
    ASSERT_TRUE(journalHas("idle.start"));
    const auto lastSync = onMain([&] { return runtime->lastSyncDate.peek(); });
    ASSERT_EQ(lastSync, now) << "the start-up sync set the date";

    const std::vector<std::pair<std::chrono::seconds, bool>> cases{{300s, false}, {301s, true}, {-10s, false}};
    for (const auto& [sinceLastSync, syncs] : cases) {
        const auto quickBefore = countOf(calls(), "sync.quick");
        onMain([&] {
            runtime->lastSyncDate.set(*lastSync);
            now = *lastSync + sinceLastSync;
            return 0;
        });
        onMainAwait(runtime->handleApplicationWillBecomeActive());
        EXPECT_EQ(countOf(calls(), "sync.quick") - quickBefore, syncs ? 1 : 0) << sinceLastSync.count();
    }
    onMain([&] {
        runtime->lastSyncDate.set(std::nullopt);
        return 0;
    });
    onMainAwait(runtime->handleApplicationWillBecomeActive());
    EXPECT_EQ(countOf(calls(), "sync.quick"), 2) << "without a last sync, activation syncs";
    EXPECT_EQ(onMain([&] { return notifications->statusRefreshes; }), 4);
}

TEST_F(MailRuntimeTest, AWholeSyncIsRefusedWhileAnotherOrARemovalIsUnderWay) {
    makeRuntime(0);
    const auto refused = [&] { return !onMainAwait(runtime->syncAllAccounts(SyncMode::quick)); };
    EXPECT_TRUE(refused()) << "not started";
    start();
    onMain([&] { return (coordinator->isSyncing.set(true), 0); });
    EXPECT_TRUE(refused());
    onMain([&] { return (coordinator->isSyncing.set(false), runtime->isContactsSyncInProgress.set(true), 0); });
    EXPECT_TRUE(refused());
    onMain([&] { return (runtime->isContactsSyncInProgress.set(false), 0); });
    const auto reservation = onMain([&] { return coordinator->reserveAccountForRemoval(store::Uuid::random()); });
    EXPECT_TRUE(refused());
    onMain([&] { return (coordinator->releaseAccountRemovalReservation(reservation), 0); });
    EXPECT_EQ(countOf(calls(), "sync.quick"), 0);
    EXPECT_FALSE(refused());
}

TEST_F(MailRuntimeTest, AWholeSyncIsFollowedByContactsAndBadgeAndAFailureByOneNotice) {
    makeRuntime(0);
    onMain([&] {
        localMailbox(localAccount("a"), "inbox", 2);
        localMailbox(localAccount("b"), "inbox", 3);
        localMailbox(localAccount("off", false), "inbox", 7);
        return 0;
    });
    start();

    EXPECT_TRUE(onMainAwait(runtime->syncAllAccounts(SyncMode::full)));
    EXPECT_EQ(calls().back(), "contacts.sync:2") << "contacts get the enabled accounts";
    EXPECT_EQ(onMain([&] { return runtime->lastSyncDate.peek(); }), now);
    EXPECT_EQ(onMain([&] { return notifications->badgeCounts.back(); }), 5);

    const auto lastSync = now;
    now += 1h;
    syncSucceeds = false;
    EXPECT_FALSE(onMainAwait(runtime->syncAllAccounts(SyncMode::quick)));
    EXPECT_TRUE(onMain([&] { return notifications->syncErrors.empty(); })) << "no recorded error, no notice";
    onMain([&] {
        coordinator->lastError.set(std::make_exception_ptr(std::runtime_error("Server unreachable")));
        return 0;
    });
    EXPECT_FALSE(onMainAwait(runtime->syncAllAccounts(SyncMode::quick)));
    EXPECT_EQ(onMain([&] { return notifications->syncErrors; }), (std::vector<std::string>{"Server unreachable"}));
    EXPECT_EQ(onMain([&] { return runtime->lastSyncDate.peek(); }), lastSync);
    EXPECT_FALSE(onMain([&] { return runtime->isContactsSyncInProgress.peek(); }));
}

TEST_F(MailRuntimeTest, OnlyAnEnabledMailAccountOfTheRuntimesContextMaySyncAlone) {
    makeRuntime(0);
    start();
    auto other = store_->newContext(store::ContextOptions("other", main_.executor()));
    const auto verdicts = onMain([&] {
        auto enabled = localAccount("enabled");
        auto disabled = localAccount("disabled", false);
        auto archive = localAccount("archive");
        archive.setAccountKindRaw("localArchive");
        view_->save();
        model::EmailAccount elsewhere(other->existingObject(enabled.object().objectId()));
        std::vector<bool> result{runtime->canSyncAccount(enabled), runtime->canSyncAccount(disabled),
                                 runtime->canSyncAccount(archive), runtime->canSyncAccount(elsewhere)};
        coordinator->isSyncing.set(true);
        result.push_back(runtime->canSyncAccount(enabled));
        coordinator->isSyncing.set(false);
        other->reset();
        return result;
    });
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false, false, false, false}));
}

// The manual clock is installed before the runtime is built and goes only
// after everything that sleeps on it has ended.
struct ManualClockFirst {
    varek::testing::ManualClock clock;
};
class MailRuntimeClockTest : public ManualClockFirst, public MailRuntimeTest {
protected:
    // Waits until the periodic loop (or another waiter) has armed a new sleep.
    bool sleepArmedAfter(std::uint64_t scheduled) {
        return varek::testing::waitUntil(
            [&] { return clock.scheduledCount() > scheduled && clock.pendingAlarms() > 0; });
    }
};

TEST_F(MailRuntimeClockTest, ThePeriodicLoopSyncsEachIntervalAndATickDuringASyncDoesNothing) {
    makeRuntime(1);
    start();
    ASSERT_TRUE(journalHas("idle.start"));
    ASSERT_TRUE(sleepArmedAfter(0));
    EXPECT_EQ(clock.nextAlarmDelay(), std::chrono::steady_clock::duration(60s));

    auto scheduled = clock.scheduledCount();
    clock.advance(60s);
    ASSERT_TRUE(journalHas("sync.quick"));
    ASSERT_TRUE(sleepArmedAfter(scheduled));

    onMain([&] { return (coordinator->isSyncing.set(true), 0); });
    scheduled = clock.scheduledCount();
    clock.advance(60s);
    ASSERT_TRUE(sleepArmedAfter(scheduled));
    EXPECT_EQ(countOf(calls(), "sync.quick"), 1) << "a tick finding a sync under way does nothing";
    EXPECT_EQ(clock.nextAlarmDelay(), std::chrono::steady_clock::duration(60s))
        << "the next tick is a full interval on";

    onMain([&] { return (coordinator->isSyncing.set(false), 0); });
    onMainAwait(runtime->setSyncIntervalMinutes(15));
    // The new loop arms its sleep in a turn of its own, after the old one's
    // cancelled sleep has let go of its alarm.
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return clock.nextAlarmDelay() == std::chrono::steady_clock::duration(900s);
    })) << "the next tick is the new interval on";
    EXPECT_EQ(countOf(calls(), "sync.quick"), 1);
}

TEST_F(MailRuntimeClockTest, RefreshingAccountsWaitsForARunningSyncThenSyncsAndRestartsIdle) {
    makeRuntime(5);
    start();
    ASSERT_TRUE(journalHas("idle.start"));
    ASSERT_TRUE(sleepArmedAfter(0)); // the periodic loop
    onMain([&] { return (coordinator->isSyncing.set(true), 0); });
    auto scheduled = clock.scheduledCount();
    auto refresh = spawnOnMain(runtime->refreshAccounts(true));
    ASSERT_TRUE(sleepArmedAfter(scheduled));
    EXPECT_EQ(clock.nextAlarmDelay(), std::chrono::steady_clock::duration(150ms));
    EXPECT_EQ(countOf(calls(), "sync.full"), 1) << "only the start-up sync so far";

    onMain([&] { return (coordinator->isSyncing.set(false), 0); });
    clock.advance(150ms);
    finish(std::move(refresh));
    const auto journalNow = calls();
    EXPECT_EQ(Journal(journalNow.end() - 3, journalNow.end()), (Journal{"sync.full", "contacts.sync:0", "idle.start"}));
}

} // namespace

namespace {

TEST_F(MailRuntimeClockTest, LettingGoOfTheRuntimeCancelsItsWaitingLoop) {
    makeRuntime(1);
    start();
    ASSERT_TRUE(journalHas("idle.start"));
    ASSERT_TRUE(sleepArmedAfter(0));
    std::weak_ptr<MailRuntimeController> released = runtime;
    onMain([&] { return (runtime.reset(), 0); });
    EXPECT_TRUE(released.expired()) << "a sleeping loop does not keep the runtime";
    EXPECT_TRUE(varek::testing::waitUntilSignalled([&] { return clock.pendingAlarms() == 0; }));
    clock.advance(60s);
    EXPECT_EQ(countOf(calls(), "sync.quick"), 0);
}

} // namespace
