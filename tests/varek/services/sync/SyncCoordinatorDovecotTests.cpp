// The coordinator's runs against a real Dovecot: a whole sync over a good
// and a failing account, a store that cannot be written, new mail reaching
// the runtime through IDLE, and accounts switching between IDLE and polling.
#include "varek/foundation/CancellationError.h"
#include "varek/services/sync/SyncEngine.h"

#include "SyncCoordinatorFixture.h"
#include "support/Command.h"
#include "support/FreePort.h"
#include "support/ManualClock.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using model::AccountMonitoringMode;
using model::MailActivityOutcome;

namespace {

TEST_F(SyncCoordinatorDovecotTest, AWholeSyncGoesOnPastAFailingAccountAndEndsFailed) {
    auto& server = coordinatorDovecot();
    const auto subject = "whole " + store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage(subject));
    const auto broken = mailAccount("bob", testkit::freePort()); // nothing listens there
    const auto alice = mailAccount("alice");

    std::vector<std::string> statuses;
    const bool succeeded =
        onMainAwait([](SyncCoordinator& coordinator, std::vector<std::string>* statuses) -> asio::awaitable<bool> {
            auto watch = coordinator.statusMessage.subscribe(
                [&coordinator, statuses] { statuses->push_back(coordinator.statusMessage.peek()); });
            co_return co_await coordinator.syncAllAccounts(SyncMode::full);
        }(*coordinator, &statuses));

    EXPECT_FALSE(succeeded);
    ASSERT_FALSE(statuses.empty());
    EXPECT_EQ(statuses.front(), "Starting sync...");
    EXPECT_EQ(statuses.back(), "Sync failed");
    EXPECT_NE(std::find(statuses.begin(), statuses.end(), "Syncing alice..."), statuses.end());
    const auto [progress, error, brokenError, aliceError, aliceSynced, syncing] = onMain([&] {
        return std::tuple{coordinator->syncProgress.peek(),
                          foundation::describeError(coordinator->lastError.peek()),
                          accountRow(broken).syncError(),
                          accountRow(alice).syncError(),
                          accountRow(alice).lastSyncDate().has_value(),
                          coordinator->isSyncing.peek()};
    });
    EXPECT_EQ(progress, 1.0);
    EXPECT_FALSE(syncing);
    ASSERT_TRUE(brokenError.has_value());
    EXPECT_EQ(error, *brokenError) << "lastError is the failing account's error";
    EXPECT_FALSE(aliceError.has_value());
    EXPECT_TRUE(aliceSynced) << "the account after the failing one was still synced";
    EXPECT_TRUE(storedSubjects(alice, "INBOX").contains(subject));
    EXPECT_TRUE(announcements().empty()) << "a full sync announces nothing";
    EXPECT_EQ(activityOf(),
              (std::vector<std::pair<store::Uuid, MailActivityOutcome>>{{broken, MailActivityOutcome::started},
                                                                        {broken, MailActivityOutcome::failed},
                                                                        {alice, MailActivityOutcome::started},
                                                                        {alice, MailActivityOutcome::succeeded}}));
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return onMain([&] { return coordinator->activeAccountActivities.peek().empty(); });
    })) << "every run ended its leases";
}

TEST_F(SyncCoordinatorDovecotTest, AFailedMailboxFailsTheAccountOnceAfterTheOthersAreStoredAndAnnounced) {
    auto& server = coordinatorDovecot();
    const auto subject = "beside a broken mailbox " + store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage(subject));
    server.append("alice", "Broken", plainMessage("unreachable"));
    const auto alice = mailAccount("alice");
    pool->failSelectOf = "Broken";

    const auto sync = [&]() -> std::optional<SyncCoordinatorError> {
        try {
            syncAccount(alice, SyncMode::quick);
        } catch (const SyncCoordinatorError& error) {
            return error;
        }
        return std::nullopt;
    };
    const auto failure = sync();
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(*failure, SyncCoordinatorError::mailboxFailures(1));
    const auto [syncError, synced, mailboxError] = onMain([&] {
        return std::tuple{accountRow(alice).syncError(), accountRow(alice).lastSyncDate().has_value(),
                          coordinator->fetchMailboxByPath(alice, "Broken")->lastSyncError()};
    });
    EXPECT_EQ(syncError, "One mailbox could not be synchronized.");
    EXPECT_FALSE(synced) << "the sync date moves only after a run without failures";
    EXPECT_TRUE(mailboxError.has_value()) << "the failure is recorded on its mailbox";
    EXPECT_TRUE(storedSubjects(alice, "INBOX").contains(subject));
    bool announcedIt = false;
    for (const auto& [account, announcedSubject] : announcements())
        announcedIt = announcedIt || announcedSubject == subject;
    EXPECT_TRUE(announcedIt) << "the other mailboxes' new inbox mail is still announced";
    EXPECT_EQ(activityOf().back(), (std::pair{alice, MailActivityOutcome::failed}));

    pool->failSelectOf.clear();
    EXPECT_FALSE(sync().has_value());
    EXPECT_EQ(onMain([&] { return accountRow(alice).syncError(); }), std::nullopt);
    EXPECT_TRUE(onMain([&] { return accountRow(alice).lastSyncDate().has_value(); }));
}

TEST_F(SyncCoordinatorDovecotTest, AStoreThatCannotBeWrittenStopsTheWholeSync) {
    const auto alice = mailAccount("alice");
    const auto bob = mailAccount("bob");
    // Once alice's run has started, the main context holds a row that can
    // never be saved, so the next save of the run fails.
    onMain([&] {
        onActivity = [this, alice](store::Uuid account, MailActivityOutcome outcome) {
            if (account == alice && outcome == MailActivityOutcome::started) model::Mailbox::insert(*view_);
        };
        return 0;
    });

    EXPECT_FALSE(onMainAwait(coordinator->syncAllAccounts(SyncMode::quick)));
    const auto [isPersistence, status, bobSynced] = onMain([&] {
        bool persistence = false;
        try {
            std::rethrow_exception(coordinator->lastError.peek());
        } catch (const SyncPersistenceFailure&) {
            persistence = true;
        } catch (...) {}
        const auto result =
            std::tuple{persistence, coordinator->statusMessage.peek(), accountRow(bob).lastSyncDate().has_value()};
        view_->rollback();
        return result;
    });
    EXPECT_TRUE(isPersistence);
    EXPECT_EQ(status, "Sync failed");
    EXPECT_FALSE(bobSynced);
    for (const auto& [account, outcome] : activityOf())
        EXPECT_NE(account, bob) << "no account is synced after the store failed";
    EXPECT_TRUE(announcements().empty());
}

TEST_F(SyncCoordinatorDovecotTest, NewInboxMailIsAnnouncedAndMailElsewhereIsNot) {
    auto& server = coordinatorDovecot();
    const auto alice = mailAccount("alice");
    onMain([&] { return addMailbox(accountRow(alice), "Junk", "junk").path(); });
    onMainAwait(coordinator->startIdleMonitoring());
    ASSERT_EQ(onMain([&] { return coordinator->idleMonitorMode(alice); }), AccountMonitoringMode::idle);

    // IDLE watches the inbox only: a delivery elsewhere arrives as the event
    // a session would send for it, is stored, and is not announced.
    const auto junkSubject = "junk " + store::Uuid::random().toString();
    server.append("alice", "Junk", plainMessage(junkSubject));
    onMainAwait(coordinator->handleIdleEvent(IMAPIdleEvent::newMessages(alice, "Junk", 1)));
    EXPECT_TRUE(storedSubjects(alice, "Junk").contains(junkSubject));

    const auto inboxSubject = "inbox " + store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage(inboxSubject));
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] {
        for (const auto& [account, subject] : announcements())
            if (subject == inboxSubject) return true;
        return false;
    })) << "the delivery to the inbox reached the runtime";
    for (const auto& [account, subject] : announcements()) {
        EXPECT_EQ(account, alice);
        EXPECT_NE(subject, junkSubject);
    }
    EXPECT_TRUE(storedSubjects(alice, "INBOX").contains(inboxSubject));
}

TEST_F(SyncCoordinatorDovecotTest, StopAndStartSwitchAccountsBetweenIdleAndPolling) {
    const auto alice = mailAccount("alice");
    const auto bob = mailAccount("bob");
    const auto modes = [&] {
        return onMain([&] {
            return std::pair{coordinator->idleMonitorMode(alice), coordinator->idleMonitorMode(bob)};
        });
    };
    using Modes = std::pair<AccountMonitoringMode, AccountMonitoringMode>;
    onMainAwait(coordinator->startIdleMonitoring());
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::idle, AccountMonitoringMode::idle}));

    onMainAwait(coordinator->handleIdleEvent(IMAPIdleEvent::connectionLost(alice, "INBOX")));
    onMainAwait(coordinator->handleIdleEvent(IMAPIdleEvent::connectionLost(alice, "INBOX")));
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::polling, AccountMonitoringMode::idle}));
    EXPECT_EQ(onMain([&] { return coordinator->statusMessage.peek(); }), "Connection lost to INBOX");
    onMainAwait(coordinator->handleIdleEvent(IMAPIdleEvent::reconnected(alice, "INBOX")));
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::idle, AccountMonitoringMode::idle}))
        << "the IDLE connection is still up, so the account is back on IDLE";

    onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::ObjectContext& view,
                   store::Uuid id) -> asio::awaitable<void> {
        auto rows = view.fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
        co_await coordinator->stopIdleMonitoringForAccount(model::EmailAccount(*rows.at(0)));
    }(coordinator, *view_, bob));
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::idle, AccountMonitoringMode::inactive}))
        << "stopping one account leaves the other watched";

    onMainAwait(coordinator->stopIdleMonitoring());
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::inactive, AccountMonitoringMode::inactive}));
    EXPECT_FALSE(onMain([&] { return coordinator->idleEventTask.peek().has_value(); }));

    // A reservation for removal keeps the whole configuration run from
    // watching anything. (It waits for the event runs the stop cancelled.)
    ASSERT_TRUE(varek::testing::waitUntil(
        [&] { return onMain([&] { return coordinator->activeAccountActivities.peek().empty(); }); }));
    const auto reservation = onMain([&] { return coordinator->reserveAccountForRemoval(bob); });
    onMainAwait(coordinator->startIdleMonitoring());
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::inactive, AccountMonitoringMode::inactive}));
    onMain([&] {
        coordinator->releaseAccountRemovalReservation(reservation);
        return 0;
    });
    onMainAwait(coordinator->startIdleMonitoring());
    EXPECT_EQ(modes(), (Modes{AccountMonitoringMode::idle, AccountMonitoringMode::idle}));
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        return onMain([&] { return coordinator->activeAccountActivities.peek().empty(); });
    })) << "configuration runs, and the event runs after them, end every lease they take";
}

// The manual clock is installed before the coordinator is built and goes
// only after everything that sleeps on it has ended.
struct ManualClockFirst {
    varek::testing::ManualClock clock;
};
class SyncCoordinatorPollingTest : public ManualClockFirst, public SyncCoordinatorDovecotTest {};

TEST_F(SyncCoordinatorPollingTest, APolledAccountIsSyncedQuicklyOnceEachIntervalEnds) {
    auto& server = coordinatorDovecot();
    const auto alice = mailAccount("alice");
    onMainAwait(coordinator->handleIdleEvent(IMAPIdleEvent::connectionLost(alice, "INBOX")));
    ASSERT_EQ(onMain([&] { return coordinator->idleMonitorMode(alice); }), AccountMonitoringMode::polling);
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] {
        return clock.nextAlarmDelay() == SyncCoordinator::pollInterval;
    })) << "the first poll waits one interval";

    const auto subject = "polled " + store::Uuid::random().toString();
    server.append("alice", "INBOX", plainMessage(subject));
    EXPECT_TRUE(announcements().empty());
    clock.advance(SyncCoordinator::pollInterval);
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] {
        for (const auto& [account, announcedSubject] : announcements())
            if (announcedSubject == subject) return true;
        return false;
    })) << "a poll is a quick sync, which announces new inbox mail";
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] { return activityOf().size() == 2; }));
    EXPECT_EQ(activityOf().back(), (std::pair{alice, MailActivityOutcome::succeeded}));
}

} // namespace
