// The redacted activity log the runtime writes, and the sync errors it
// stores and notices.
#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using model::MailActivityCode;
using model::MailActivityOutcome;

TEST_F(MailRuntimeTest, ASyncActivityIsLoggedUnderItsCategoryAndASuccessStartsCaching) {
    makeRuntime(0);
    start();
    struct Case {
        MailActivityCode code;
        MailActivityOutcome outcome;
        LoggedActivity logged;
        bool caches;
    };
    const std::vector<Case> cases{
        {MailActivityCode::tokenExpired,
         MailActivityOutcome::failed,
         {"authentication", "failed", "tokenExpired"},
         false},
        {MailActivityCode::quickSync,
         MailActivityOutcome::succeeded,
         {"synchronization", "succeeded", "quickSync"},
         true},
        {MailActivityCode::tlsFailure,
         MailActivityOutcome::failed,
         {"transportSecurity", "failed", "tlsFailure"},
         false},
        {MailActivityCode::uidValidityChanged,
         MailActivityOutcome::requiresReview,
         {"pendingMutation", "requiresReview", "uidValidityChanged"},
         false},
        {MailActivityCode::sentCopyPending,
         MailActivityOutcome::paused,
         {"outbox", "paused", "sentCopyPending"},
         false},
        {MailActivityCode::fullSync, MailActivityOutcome::started, {"synchronization", "started", "fullSync"}, false},
    };
    const auto accountID = store::Uuid::random();
    for (const auto& [code, outcome, logged, caches] : cases) {
        const auto before = onMain([&] { return countOf(journal, "caching"); });
        sendEvents({activity(accountID, outcome, code)});
        const auto [entry, cached] = onMain([&] {
            const auto newest = runtime->activityStore().recentEntries(1).at(0);
            now += std::chrono::seconds(1);
            return std::pair{newest, countOf(journal, "caching") > before};
        });
        EXPECT_EQ(loggedActivity(entry), logged);
        EXPECT_EQ(entry.accountID, accountID);
        EXPECT_EQ(cached, caches) << std::get<2>(logged);
    }
}

TEST_F(MailRuntimeTest, TheLogKeepsOnlyTheNewest250Rows) {
    makeRuntime(0);
    start();
    const auto first = now;
    onMain([&] {
        for (int i = 0; i < 260; ++i) {
            runtime->recordRedactedActivity(model::MailActivityCategory::synchronization, MailActivityOutcome::started,
                                            MailActivityCode::quickSync, std::nullopt);
            now += std::chrono::seconds(1);
        }
        return 0;
    });
    const auto entries = onMain([&] { return runtime->activityStore().recentEntries(1000); });
    ASSERT_EQ(entries.size(), 250u);
    EXPECT_EQ(entries.front().occurredAt, first + std::chrono::seconds(259));
    EXPECT_EQ(entries.back().occurredAt, first + std::chrono::seconds(10)) << "the ten oldest went";
    EXPECT_EQ(onMain([&] { return view_->count(store::FetchRequest("RedactedActivity")); }), 250)
        << "and the trimming was saved";
}

TEST_F(MailRuntimeTest, AnAccountsSyncErrorIsStoredThroughTheStoreAndAnUnknownAccountIsSkipped) {
    makeRuntime(0);
    const auto accountID = onMain([&] { return localAccount("a").id(); });
    onMain([&] {
        runtime->recordAccountSyncError("Server said no", accountID);
        runtime->recordAccountSyncError("Nobody here", store::Uuid::random());
        return 0;
    });
    auto reader = store_->newContext(store::ContextOptions("reader", std::nullopt));
    const auto rows = reader->fetch(store::FetchRequest("EmailAccount"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(model::EmailAccount(*rows.front()).syncError(), "Server said no");
}

TEST_F(MailRuntimeTest, BackgroundErrorsAreNoticedOnlyUnderTheCurrentWiring) {
    makeRuntime(0);
    start();
    const auto report = [&](const std::string& text) {
        sendEvents({{SyncEvent::BackgroundSyncError{std::make_exception_ptr(std::runtime_error(text))}}});
    };
    report("Mailbox vanished");
    EXPECT_TRUE(eventually([&] { return notifications->syncErrors == std::vector<std::string>{"Mailbox vanished"}; }));

    onMainAwait(runtime->shutdown());
    report("stale");
    start();
    report("Quota exceeded");
    EXPECT_TRUE(eventually([&] { return notifications->syncErrors.size() == 2; }));
    EXPECT_EQ(onMain([&] { return notifications->syncErrors.back(); }), "Quota exceeded");
    EXPECT_EQ(onMain([&] { return runtime->activityStore().recentEntries(10).size(); }), 0u) << "nothing is logged";
}

} // namespace
