// Starting, pausing and ending the runtime, and what each leaves wired.
#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

std::size_t activityCount(MailRuntimeController& runtime) { return runtime.activityStore().recentEntries(1000).size(); }

TEST_F(MailRuntimeTest, StartWiresOnceAndASecondStartOnlyTriesTheLoopsAgain) {
    makeRuntime(0);
    start();
    const auto generation = onMain([&] { return runtime->callbackGeneration; });
    const Journal wired{"configure", "outbox.configure", "outbox.start", "cleanup.start"};
    EXPECT_EQ(calls(), wired);
    EXPECT_TRUE(onMain([&] { return coordinator->events()->isAttached() && runtime->hasSyncEventTask(); }));
    EXPECT_EQ(onMain([&] { return notifications->assignments.size(); }), 4u);
    EXPECT_TRUE(eventually([&] { return !notifications->badgeCounts.empty(); })) << "the badge is refreshed at start";
    EXPECT_FALSE(onMain([&] { return runtime->hasPeriodicSyncTask() || runtime->hasBootstrapTask(); }))
        << "manual sync has neither the periodic loop nor the start-up sync";

    start();
    EXPECT_EQ(onMain([&] { return runtime->callbackGeneration; }), generation);
    EXPECT_EQ(calls(), wired);
    EXPECT_EQ(onMain([&] { return notifications->assignments.size(); }), 4u);
}

TEST_F(MailRuntimeTest, StopPausesTheLoopsAndTheNextStartSyncsAgainUnderTheSameWiring) {
    makeRuntime(5);
    start();
    ASSERT_TRUE(journalHas("idle.start")) << "IDLE starts after the start-up sync";
    const auto generation = onMain([&] { return runtime->callbackGeneration; });

    onMainAwait(runtime->stop());
    EXPECT_EQ(calls().back(), "idle.stop");
    EXPECT_TRUE(onMain([&] {
        return runtime->isStarted.peek() && !runtime->hasPeriodicSyncTask() && !runtime->hasBootstrapTask() &&
               !runtime->idleMonitoringRequested.peek();
    }));

    start();
    EXPECT_TRUE(eventually([&] { return std::count(journal.begin(), journal.end(), "sync.full") == 2; }));
    EXPECT_EQ(onMain([&] { return runtime->callbackGeneration; }), generation);
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "configure"), 1);
    EXPECT_EQ(onMain([&] { return notifications->assignments.size(); }), 4u);
}

TEST_F(MailRuntimeTest, AfterShutdownAndStartOnlyTheNewWiringActs) {
    makeRuntime(0);
    start();
    const auto oldGeneration = onMain([&] { return runtime->callbackGeneration; });
    const auto accountID = store::Uuid::random();

    onMainAwait(runtime->shutdown());
    onMainAwait(runtime->shutdown()); // a second termination notice
    const auto afterShutdown = calls();
    EXPECT_EQ(std::count(afterShutdown.begin(), afterShutdown.end(), "outbox.stop"), 1);
    EXPECT_EQ(std::count(afterShutdown.begin(), afterShutdown.end(), "cleanup.stop"), 1);
    EXPECT_TRUE(onMain([&] {
        const auto& set = notifications->assignments;
        return !runtime->isStarted.peek() && !coordinator->events()->isAttached() && !runtime->hasSyncEventTask() &&
               set.size() == 8 &&
               std::none_of(set.end() - 4, set.end(), [](const auto& entry) { return entry.second; });
    })) << "the event reader and the action handlers are gone";

    const auto synced = activity(accountID, model::MailActivityOutcome::succeeded, model::MailActivityCode::quickSync);
    sendEvents({synced});
    start();
    EXPECT_NE(onMain([&] { return runtime->callbackGeneration; }), oldGeneration);
    EXPECT_EQ(onMain([&] { return activityCount(*runtime); }), 0u) << "an event sent while shut down goes nowhere";
    sendEvents({synced});
    EXPECT_EQ(onMain([&] { return activityCount(*runtime); }), 1u);
}

} // namespace
