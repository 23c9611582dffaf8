// The runtime driving the real coordinator against the kit's Dovecot: the
// whole syncs it runs, the notice of a new-mail report, IDLE switched on by
// the interval and off by a pause, and a failing account's stored error.
#include "../sync/SyncCoordinatorFixture.h"
#include "MailRuntimeTestSupport.h"
#include "support/FreePort.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

class MailRuntimeDovecotTest : public SyncCoordinatorDovecotTest {
protected:
    void startRuntime(std::int64_t interval) {
        defaults->set(MailRuntimeController::syncIntervalKey, interval);
        // The runtime reads the coordinator's events from here on; the
        // fixture's own reader would take some of them first.
        onMain([&] { return (eventReader.reset(), 0); });
        runtime = onMain([&] {
            MailRuntimeController::Dependencies dependencies;
            dependencies.coordinator = coordinator;
            dependencies.modelContext = view_;
            dependencies.defaults = defaults;
            dependencies.notificationService = notifications;
            dependencies.mainExecutor = main_.executor();
            auto made = MailRuntimeController::create(std::move(dependencies));
            made->start();
            return made;
        });
    }
    ~MailRuntimeDovecotTest() override {
        if (!runtime) return;
        onMainAwait(runtime->shutdown());
        std::weak_ptr<MailRuntimeController> released = runtime;
        onMain([&] { return (runtime.reset(), 0); });
        EXPECT_TRUE(varek::testing::waitUntil([&] { return released.expired(); }));
    }

    bool watchedByIdle(const store::Uuid& account) {
        return onMain([&] {
            const auto connections = monitor->idleManager()->activeConnections();
            return std::find(connections.begin(), connections.end(), account) != connections.end();
        });
    }
    asio::awaitable<bool> syncAlone(store::Uuid id) { co_return co_await runtime->syncAccount(accountRow(id)); }
    std::vector<NewMailNotification> posted() {
        return onMain([&] { return notifications->posted; });
    }

    testkit::TempDir folder;
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    std::shared_ptr<RecordingNotifications> notifications = std::make_shared<RecordingNotifications>();
    std::shared_ptr<MailRuntimeController> runtime;
};

TEST_F(MailRuntimeDovecotTest, TheStartUpSyncFillsTheInboxAndIdleWatchesItUntilShutdown) {
    auto& server = coordinatorDovecot();
    const auto alice = mailAccount("alice");
    const auto subject = "waiting " + store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage(subject));

    startRuntime(5);
    ASSERT_TRUE(varek::testing::waitUntil([&] { return watchedByIdle(alice); })) << "IDLE follows the start-up sync";
    EXPECT_TRUE(storedSubjects(alice, "INBOX").contains(subject));
    EXPECT_TRUE(onMain([&] { return runtime->lastSyncDate.peek().has_value(); }));
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return onMain([&] {
            const auto entries = runtime->activityStore().recentEntries(50, alice);
            return std::any_of(entries.begin(), entries.end(), [](const auto& entry) {
                return loggedActivity(entry) == LoggedActivity{"monitoring", "started", "idle"};
            });
        });
    }));
    EXPECT_TRUE(posted().empty()) << "the first sync of a mailbox notifies nothing";
    const auto mailboxes = onMain([&] {
        std::size_t live = 0;
        for (const auto& row : accountRow(alice).mailboxes())
            live += row.isLive() ? 1 : 0;
        return live;
    });
    EXPECT_GT(mailboxes, 1u);
    EXPECT_EQ(signIns.load(), static_cast<int>(mailboxes))
        << "the list and the INBOX share the first sign-in; each other mailbox signs in once";

    onMainAwait(runtime->shutdown());
    EXPECT_FALSE(watchedByIdle(alice));
}

TEST_F(MailRuntimeDovecotTest, NewInboxMailIsNotifiedOnceAndIdleFollowsTheInterval) {
    auto& server = coordinatorDovecot();
    const auto alice = mailAccount("alice");
    startRuntime(0);
    onMain([&] { return addMailbox(accountRow(alice), "Sent", "sent").path(); });
    const auto tag = store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage("before " + tag));

    ASSERT_TRUE(onMainAwait(runtime->syncAllAccounts(SyncMode::full)));
    EXPECT_TRUE(storedSubjects(alice, "INBOX").contains("before " + tag));
    EXPECT_FALSE(watchedByIdle(alice)) << "manual sync watches nothing";

    for (int i = 1; i <= 3; ++i)
        server.append("alice", "INBOX", plainMessage("new " + std::to_string(i) + " " + tag));
    server.append("alice", "Sent", plainMessage("sent " + tag));
    ASSERT_TRUE(onMainAwait(runtime->syncAllAccounts(SyncMode::quick)));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return !posted().empty(); }));
    auto notices = posted();
    ASSERT_EQ(notices.size(), 1u) << "three new inbox messages, one notification";
    EXPECT_TRUE(notices[0].isSummary);
    EXPECT_EQ(notices[0].messages.size(), 3u);
    EXPECT_EQ(notices[0].accountIdentifier, alice.toUpperString());
    EXPECT_TRUE(storedSubjects(alice, "Sent").contains("sent " + tag)) << "stored, not notified";

    onMainAwait(runtime->setSyncIntervalMinutes(5));
    EXPECT_TRUE(watchedByIdle(alice));
    EXPECT_TRUE(varek::testing::waitUntil(
        [&] { return onMain([&] { return runtime->monitoringMode(alice); }) == model::AccountMonitoringMode::idle; }));

    server.append("alice", "INBOX", plainMessage("pushed " + tag));
    ASSERT_TRUE(varek::testing::waitUntil([&] { return posted().size() == 2; })) << "IDLE brought the delivery";
    notices = posted();
    ASSERT_EQ(notices[1].messages.size(), 1u);
    EXPECT_FALSE(notices[1].isSummary);
    EXPECT_EQ(notices[1].messages[0].subject, "pushed " + tag);

    onMainAwait(runtime->stop());
    EXPECT_FALSE(watchedByIdle(alice)) << "a pause ends IDLE";
}

TEST_F(MailRuntimeDovecotTest, AFailingAccountSyncIsStoredOnTheAccountAndNoticed) {
    const auto broken = mailAccount("bob", testkit::freePort()); // nothing listens there
    startRuntime(0);
    EXPECT_FALSE(onMainAwait(syncAlone(broken)));
    const auto errors = onMain([&] { return notifications->syncErrors; });
    ASSERT_EQ(errors.size(), 1u);
    auto reader = store_->newContext(store::ContextOptions("reader", std::nullopt));
    const auto rows = reader->fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", broken)));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(model::EmailAccount(*rows.front()).syncError(), errors.front());
}

} // namespace
