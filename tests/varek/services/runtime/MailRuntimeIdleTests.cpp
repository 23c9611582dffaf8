// IDLE requests and stops taking turns at the runtime's gate, stale steps
// dropping out, and the per-account modes the settings show.
#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using model::AccountMonitoringMode;

TEST_F(MailRuntimeTest, ARequestNeedsAStartedRuntimeWithAnAutomaticInterval) {
    makeRuntime(0);
    const auto unchanged = [&] {
        const auto generation = onMain([&] { return runtime->idleRequestGeneration; });
        onMainAwait(runtime->requestIdleMonitoring(true));
        return onMain([&] {
            return runtime->idleRequestGeneration == generation && !runtime->idleMonitoringRequested.peek() &&
                   countOf(journal, "idle.start") == 0;
        });
    };
    EXPECT_TRUE(unchanged()) << "not started";
    start();
    EXPECT_TRUE(unchanged()) << "manual interval";
}

TEST_F(MailRuntimeTest, AnUnforcedRequestStartsMonitoringOnceAndAForcedOneAgain) {
    makeRuntime(5);
    start();
    ASSERT_TRUE(journalHas("idle.start")); // the request after the start-up sync
    onMainAwait(runtime->requestIdleMonitoring(false));
    EXPECT_EQ(countOf(calls(), "idle.start"), 1);
    onMainAwait(runtime->requestIdleMonitoring(true));
    EXPECT_EQ(countOf(calls(), "idle.start"), 2);
    EXPECT_TRUE(
        onMain([&] { return runtime->idleMonitoringRequested.peek() && runtime->idleMonitoringMayBeActive.peek(); }));
}

TEST_F(MailRuntimeTest, StaleStepsQueuedBehindAStartCallAreDroppedAndTheStartUndoneOnce) {
    makeRuntime(5);
    onMain([&] { return (startHold.arm(), 0); });
    start();
    ASSERT_TRUE(eventually([&] { return startHold.waiting() == 1; }))
        << "the start-up request's start call is in flight";

    // A newer request and a stop wait at the gate behind it.
    auto newer = spawnOnMain(runtime->requestIdleMonitoring(true));
    auto stop = spawnOnMain(runtime->stopIdleMonitoring());
    ASSERT_TRUE(eventually([&] { return !runtime->idleMonitoringRequested.peek(); }))
        << "a stop clears the wish at once";

    onMain([&] { return (startHold.release(), 0); });
    finish(std::move(newer));
    finish(std::move(stop));
    const auto journalNow = calls();
    EXPECT_EQ(countOf(journalNow, "idle.start"), 1) << "the superseded request never reaches the coordinator";
    EXPECT_EQ(countOf(journalNow, "idle.stop"), 1)
        << "the stale start undoes itself; the queued stop then finds nothing running";
    EXPECT_FALSE(
        onMain([&] { return runtime->idleMonitoringRequested.peek() || runtime->idleMonitoringMayBeActive.peek(); }));
}

TEST_F(MailRuntimeTest, SwitchingToManualDuringTheStartCallUndoesTheStart) {
    makeRuntime(5);
    onMain([&] { return (startHold.arm(), 0); });
    start();
    ASSERT_TRUE(eventually([&] { return startHold.waiting() == 1; }));
    auto change = spawnOnMain(runtime->setSyncIntervalMinutes(0));
    ASSERT_TRUE(eventually([&] { return runtime->syncIntervalMinutes.peek() == 0; }));
    onMain([&] { return (startHold.release(), 0); });
    finish(std::move(change));
    EXPECT_EQ(countOf(calls(), "idle.stop"), 1);
    EXPECT_FALSE(
        onMain([&] { return runtime->idleMonitoringRequested.peek() || runtime->idleMonitoringMayBeActive.peek(); }));
}

TEST_F(MailRuntimeTest, AStopWithNothingStartedCallsNothing) {
    makeRuntime(0);
    start();
    onMainAwait(runtime->stopIdleMonitoring());
    EXPECT_EQ(countOf(calls(), "idle.stop"), 0);
}

TEST_F(MailRuntimeTest, ModeReportsAreKeptAndLoggedAndAnAccountStopShowsInactiveAtOnce) {
    makeRuntime(0);
    start();
    std::optional<model::EmailAccount> stoppedRow;
    const auto [stopped, watched] = onMain([&] {
        stoppedRow = localAccount("first");
        const auto second = localAccount("second");
        return std::pair{stoppedRow->id(), second.id()};
    });
    sendEvents({modeChange(stopped, AccountMonitoringMode::idle), modeChange(watched, AccountMonitoringMode::polling)});
    onMainAwait(runtime->stopIdleMonitoringForAccount(*stoppedRow));
    EXPECT_EQ(calls().back(), "idle.stopAccount");
    EXPECT_EQ(onMain([&] { return runtime->monitoringMode(stopped); }), AccountMonitoringMode::inactive)
        << "before the coordinator reports it";
    EXPECT_EQ(onMain([&] { return runtime->monitoringMode(watched); }), AccountMonitoringMode::polling);
    EXPECT_EQ(onMain([&] { return runtime->monitoringMode(store::Uuid::random()); }), AccountMonitoringMode::inactive);

    sendEvents({modeChange(stopped, AccountMonitoringMode::inactive)});
    const auto entries = onMain([&] { return runtime->activityStore().recentEntries(10); });
    std::multiset<LoggedActivity> logged;
    for (const auto& entry : entries)
        logged.insert(loggedActivity(entry));
    EXPECT_EQ(logged, (std::multiset<LoggedActivity>{
                          {"monitoring", "started", "idle"},
                          {"monitoring", "started", "polling"},
                          {"monitoring", "paused", "manual"},
                      }));

    onMainAwait(runtime->shutdown());
    sendEvents({modeChange(watched, AccountMonitoringMode::idle)});
    start();
    EXPECT_EQ(onMain([&] { return runtime->monitoringMode(watched); }), AccountMonitoringMode::polling)
        << "a report sent while shut down changes nothing";
    EXPECT_EQ(onMain([&] { return runtime->activityStore().recentEntries(10).size(); }), 3u);
}

} // namespace
