// The coordinator's bookkeeping that needs no server: its error texts, the
// notification rule of its status, activity leases, removal reservations,
// exclusive sync ownership and the tear-down off the main thread.
#include "varek/foundation/CancellationError.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/SyncCoordinator.h"

#include "SyncTestSupport.h"
#include "support/WaitUntil.h"

#include <thread>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using ReservationCase = SyncAccountRemovalReservationError::Case;

class SyncCoordinatorLeaseTest : public SyncStoreTest {
protected:
    void SetUp() override {
        coordinator = onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            return makeSyncServices(std::move(dependencies));
        });
    }
    void TearDown() override {
        onMain([&] {
            coordinator.reset();
            return 0;
        });
    }

    std::optional<ReservationCase> reservationRefusal(const store::Uuid& account) {
        return onMain([&]() -> std::optional<ReservationCase> {
            try {
                coordinator->reserveAccountForRemoval(account);
                return std::nullopt;
            } catch (const SyncAccountRemovalReservationError& error) {
                return error.kind();
            }
        });
    }

    std::size_t leaseCount(const store::Uuid& account) {
        return onMain([&] {
            const auto& activities = coordinator->activeAccountActivities.peek();
            const auto entry = activities.find(account);
            return entry == activities.end() ? std::size_t{0} : entry->second.size();
        });
    }

    // Starts an acquisition on the main executor; `order` records when it owns.
    foundation::Task<SyncAccountActivityLease> acquire(const store::Uuid& account, std::vector<int>& order, int name) {
        return foundation::spawnTask(
            main_.executor(),
            [](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account, std::vector<int>* order,
               int name) -> asio::awaitable<SyncAccountActivityLease> {
                auto lease = co_await coordinator->acquireAccountSyncSlot(account);
                order->push_back(name);
                co_return lease;
            }(coordinator, account, &order, name),
            nullptr);
    }

    std::size_t waiterCount(const store::Uuid& account) {
        return onMain([&] {
            const auto& waiters = coordinator->accountSyncWaiters.peek();
            const auto entry = waiters.find(account);
            return entry == waiters.end() ? std::size_t{0} : entry->second.size();
        });
    }

    std::shared_ptr<SyncCoordinator> coordinator;
    const store::Uuid account = store::Uuid::random();
};

TEST(SyncCoordinatorErrorTest, DescriptionsFollowTheCaseAndCount) {
    EXPECT_STREQ(SyncCoordinatorError::mailboxFailures(1).what(), "One mailbox could not be synchronized.");
    EXPECT_STREQ(SyncCoordinatorError::mailboxFailures(0).what(), "0 mailboxes could not be synchronized.");
    EXPECT_STREQ(SyncCoordinatorError::mailboxFailures(3).what(), "3 mailboxes could not be synchronized.");
    EXPECT_EQ(SyncCoordinatorError::mailboxFailures(3), SyncCoordinatorError::mailboxFailures(3));
    EXPECT_FALSE(SyncCoordinatorError::mailboxFailures(3) == SyncCoordinatorError::mailboxFailures(2));
    EXPECT_EQ(SyncCoordinatorError().mailActivityCode(), model::MailActivityCode::accountDisabled);
    EXPECT_EQ(SyncCoordinatorError(SyncCoordinatorError::Case::messageChanged).mailActivityCode(),
              model::MailActivityCode::unknown);
    EXPECT_STREQ(SyncAccountRemovalReservationError(ReservationCase::fullSyncInProgress).what(),
                 "Wait for the current mail synchronization to finish before removing this account.");
}

TEST_F(SyncCoordinatorLeaseTest, StatusNotifiesOnChangeButErrorsAndMapsOnEveryWrite) {
    int statusNotes = 0;
    int errorNotes = 0;
    int progressNotes = 0;
    onMain([&] {
        auto status = coordinator->statusMessage.subscribe([&] { ++statusNotes; });
        auto error = coordinator->lastError.subscribe([&] { ++errorNotes; });
        auto progress = coordinator->syncProgress.subscribe([&] { ++progressNotes; });
        coordinator->statusMessage.set("Syncing");
        coordinator->statusMessage.set("Syncing");
        const auto failure = std::make_exception_ptr(SyncCoordinatorError());
        coordinator->lastError.set(failure);
        coordinator->lastError.set(failure);
        coordinator->syncProgress.set(0.5);
        coordinator->syncProgress.set(0.5);
        coordinator->syncProgress.set(std::nan(""));
        coordinator->syncProgress.set(std::nan(""));
        return 0;
    });
    EXPECT_EQ(statusNotes, 1) << "repeating the current text causes no redraw";
    EXPECT_EQ(errorNotes, 2);
    EXPECT_EQ(progressNotes, 3) << "a value that is not a number is never equal";
}

TEST_F(SyncCoordinatorLeaseTest, ConfiguringAgainReplacesTheEngineAndQueueButAnnouncesNoNewContext) {
    int contextNotes = 0;
    int engineNotes = 0;
    const auto [firstEngine, secondEngine, firstQueue, secondQueue] = onMain([&] {
        auto context = coordinator->modelContext.subscribe([&] { ++contextNotes; });
        auto engine = coordinator->syncEngine.subscribe([&] { ++engineNotes; });
        coordinator->configure(view_);
        auto engines = std::pair{coordinator->syncEngine.peek(), coordinator->messageMutationQueue.peek()};
        coordinator->configure(view_);
        return std::tuple{engines.first, coordinator->syncEngine.peek(), engines.second,
                          coordinator->messageMutationQueue.peek()};
    });
    EXPECT_EQ(contextNotes, 1) << "the same context again is no change";
    EXPECT_EQ(engineNotes, 2);
    ASSERT_TRUE(firstEngine && secondEngine && firstQueue && secondQueue);
    EXPECT_NE(firstEngine, secondEngine);
    EXPECT_NE(firstQueue, secondQueue);
    EXPECT_FALSE(onMain([&] { return static_cast<bool>(coordinator->lastError.peek()); }));
}

TEST_F(SyncCoordinatorLeaseTest, LeasesCoexistAndHoldOffARemovalReservation) {
    const auto [first, second] = onMain([&] {
        return std::pair{coordinator->beginAccountActivity(account), coordinator->beginAccountActivity(account)};
    });
    EXPECT_NE(first.token, second.token);
    EXPECT_EQ(leaseCount(account), 2u);
    EXPECT_EQ(reservationRefusal(account), ReservationCase::accountActivityInProgress);

    onMain([&] {
        coordinator->endAccountActivity(first);
        coordinator->endAccountActivity(first); // twice is harmless
        return 0;
    });
    EXPECT_EQ(leaseCount(account), 1u);
    onMain([&] {
        coordinator->endAccountActivity(second);
        return 0;
    });
    EXPECT_TRUE(onMain([&] { return coordinator->activeAccountActivities.peek().empty(); }))
        << "an account without leases has no entry";

    EXPECT_EQ(reservationRefusal(account), std::nullopt);
    EXPECT_EQ(reservationRefusal(account), ReservationCase::alreadyReserved);
    EXPECT_THROW(onMain([&] { return coordinator->beginAccountActivity(account); }), SyncCoordinatorError);
    EXPECT_EQ(leaseCount(account), 0u) << "a refused lease leaves nothing behind";
}

TEST_F(SyncCoordinatorLeaseTest, ReservationRefusalsComeInTheirOrder) {
    const auto other = store::Uuid::random();
    onMain([&] {
        coordinator->beginAccountActivity(account);
        coordinator->actions().isProcessingPendingActions.set(true);
        coordinator->isSyncing.set(true);
        return 0;
    });
    EXPECT_EQ(reservationRefusal(other), ReservationCase::fullSyncInProgress) << "whether or not the sync reached it";
    EXPECT_EQ(reservationRefusal(account), ReservationCase::fullSyncInProgress);
    onMain([&] {
        coordinator->isSyncing.set(false);
        return 0;
    });
    EXPECT_EQ(reservationRefusal(account), ReservationCase::pendingActionsInProgress);
    onMain([&] {
        coordinator->actions().isProcessingPendingActions.set(false);
        return 0;
    });
    EXPECT_EQ(reservationRefusal(account), ReservationCase::accountActivityInProgress);
    EXPECT_EQ(reservationRefusal(other), std::nullopt);
}

TEST_F(SyncCoordinatorLeaseTest, AStaleReservationNeverEndsANewerOne) {
    const auto newer = onMain([&] {
        const auto old = coordinator->reserveAccountForRemoval(account);
        coordinator->releaseAccountRemovalReservation(old);
        const auto current = coordinator->reserveAccountForRemoval(account);
        coordinator->releaseAccountRemovalReservation(old);
        return current;
    });
    EXPECT_TRUE(onMain([&] { return coordinator->isAccountRemovalReserved(account); }));
    onMain([&] {
        coordinator->releaseAccountRemovalReservation(newer);
        return 0;
    });
    EXPECT_FALSE(onMain([&] { return coordinator->isAccountRemovalReserved(account); }));
}

TEST_F(SyncCoordinatorLeaseTest, SeveralAccountsAreLeasedAllOrNoneInTextOrder) {
    std::vector<store::Uuid> ids;
    for (const char* text : {"00000000-0000-4000-8000-000000000001", "0000000A-0000-4000-8000-000000000002",
                             "FFFFFFFF-0000-4000-8000-000000000003"})
        ids.push_back(*store::Uuid::parse(text));

    const auto leases = onMain([&] { return coordinator->beginActivityForAccountRows({ids[2], ids[0], ids[2]}); });
    ASSERT_EQ(leases.size(), 2u) << "a repeated id counts once";
    EXPECT_EQ(leases[0].accountID, ids[0]);
    EXPECT_EQ(leases[1].accountID, ids[2]);
    onMain([&] {
        for (const auto& lease : leases)
            coordinator->endAccountActivity(lease);
        coordinator->reserveAccountForRemoval(ids[1]);
        return 0;
    });

    int leaseWrites = 0;
    EXPECT_THROW(onMain([&] {
                     auto watch = coordinator->activeAccountActivities.subscribe([&] { ++leaseWrites; });
                     return coordinator->beginActivityForAccounts({ids[0], ids[1], ids[2]});
                 }),
                 SyncCoordinatorError);
    EXPECT_EQ(leaseWrites, 2) << "the first lease was taken and ended; the third was never tried";
    EXPECT_TRUE(onMain([&] { return coordinator->activeAccountActivities.peek().empty(); }));
    EXPECT_TRUE(onMain([&] { return coordinator->beginActivityForAccounts({}).empty(); }));
}

asio::awaitable<void> succeedingWork() { co_return; }
asio::awaitable<void> failingWork() {
    throw std::runtime_error("index unavailable");
    co_return;
}

// The work new mail starts holds its accounts' leases while it runs and
// gives them back however it ends; a reserved account or a coordinator
// that is gone runs nothing.
TEST_F(SyncCoordinatorLeaseTest, WorkForNewMailHoldsItsAccountsLeasesUntilItEnds) {
    const auto other = store::Uuid::random();
    std::size_t heldDuringWork = 0;
    // Plain functions handing back coroutines that capture nothing, as the
    // coordinator's own callers do.
    const auto withActivity = [&](std::weak_ptr<SyncCoordinator> weak, std::set<store::Uuid> accounts, bool fail) {
        const std::function<asio::awaitable<void>(SyncCoordinator&)> work = [&heldDuringWork,
                                                                             fail](SyncCoordinator& core) {
            heldDuringWork = core.activeAccountActivities.peek().size();
            return fail ? failingWork() : succeedingWork();
        };
        return SyncCoordinator::withAccountActivity(std::move(weak), std::move(accounts), work);
    };

    onMainAwait(withActivity(coordinator, {account, other}, false));
    EXPECT_EQ(heldDuringWork, 2u);
    EXPECT_EQ(leaseCount(account) + leaseCount(other), 0u);

    heldDuringWork = 0;
    EXPECT_THROW(onMainAwait(withActivity(coordinator, {account}, true)), std::runtime_error);
    EXPECT_EQ(heldDuringWork, 1u);
    EXPECT_EQ(leaseCount(account), 0u) << "a failure gives the leases back too";

    heldDuringWork = 0;
    const auto reservation = onMain([&] { return coordinator->reserveAccountForRemoval(other); });
    onMainAwait(withActivity(coordinator, {account, other}, false));
    EXPECT_EQ(heldDuringWork, 0u) << "an account being removed gets no work";
    EXPECT_EQ(leaseCount(account), 0u);
    onMain([&] {
        coordinator->releaseAccountRemovalReservation(reservation);
        return 0;
    });

    onMainAwait(withActivity(std::weak_ptr<SyncCoordinator>(), {account}, false));
    EXPECT_EQ(heldDuringWork, 0u) << "a coordinator that is gone gets no work";
}

TEST_F(SyncCoordinatorLeaseTest, WaitersOwnTheSlotInArrivalOrderAndACancelledOnePassesItOn) {
    const auto other = store::Uuid::random();
    std::vector<int> order;
    auto first = acquire(account, order, 1);
    const auto firstLease = finish(first);
    auto second = acquire(account, order, 2);
    auto third = acquire(account, order, 3);
    auto fourth = acquire(account, order, 4);
    ASSERT_TRUE(varek::testing::waitUntil([&] { return waiterCount(account) == 3; }));
    EXPECT_EQ(finish(acquire(other, order, 9)).accountID, other) << "another account never waits";
    EXPECT_EQ(leaseCount(account), 4u) << "every waiter holds a lease";
    EXPECT_EQ(reservationRefusal(account), ReservationCase::accountActivityInProgress);

    onMain([&] {
        coordinator->releaseAccountSyncOwner({account, store::Uuid::random()}); // a foreign lease
        return 0;
    });
    EXPECT_EQ(waiterCount(account), 3u);
    EXPECT_EQ(leaseCount(account), 4u);

    third.cancel();
    onMain([&] {
        coordinator->releaseAccountSyncOwner(firstLease);
        return 0;
    });
    const auto secondLease = finish(second);
    EXPECT_EQ(order, (std::vector<int>{1, 9, 2}));
    EXPECT_EQ(waiterCount(account), 2u) << "the cancelled waiter kept its place";

    onMain([&] {
        coordinator->releaseAccountSyncOwner(secondLease);
        return 0;
    });
    EXPECT_THROW(finish(third), foundation::CancellationError);
    const auto fourthLease = finish(fourth);
    EXPECT_EQ(order, (std::vector<int>{1, 9, 2, 4}));
    EXPECT_EQ(onMain([&] { return coordinator->activeAccountSyncOwners.peek().at(account); }), fourthLease.token);

    onMain([&] {
        coordinator->releaseAccountSyncOwner(fourthLease);
        return 0;
    });
    EXPECT_EQ(leaseCount(account), 0u);
    EXPECT_FALSE(onMain([&] { return coordinator->activeAccountSyncOwners.peek().contains(account); }));
    EXPECT_FALSE(onMain([&] { return coordinator->accountSyncWaiters.peek().contains(account); }));

    onMain([&] {
        coordinator->reserveAccountForRemoval(account);
        return 0;
    });
    EXPECT_THROW(finish(acquire(account, order, 5)), SyncCoordinatorError);
    EXPECT_EQ(leaseCount(account), 0u);
}

TEST_F(SyncCoordinatorLeaseTest, ServerWorkStopsForAReservedDisabledOrArchivedAccount) {
    using Case = SyncCoordinatorError::Case;
    struct Row {
        const char* name;
        bool reserved;
        bool enabled;
        const char* kind;
        std::optional<Case> expected;
    };
    const Row rows[] = {
        {"usable", false, true, "imap", std::nullopt},
        {"reserved and disabled", true, false, "imap", Case::accountRemovalInProgress},
        {"disabled", false, false, "imap", Case::accountDisabled},
        {"local archive", false, true, "localArchive", Case::accountDisabled},
    };
    for (const auto& row : rows) {
        const auto outcome = onMainAwait([](SyncCoordinator& coordinator, store::ObjectContext& view,
                                            Row row) -> asio::awaitable<std::optional<Case>> {
            auto account = model::EmailAccount::insert(view);
            account.setId(store::Uuid::random());
            account.setIsEnabled(row.enabled);
            account.setAccountKindRaw(std::string(row.kind));
            if (row.reserved) coordinator.reserveAccountForRemoval(account.id());
            std::optional<Case> result;
            try {
                co_await coordinator.ensureAccountCanSync(account);
            } catch (const SyncCoordinatorError& error) {
                result = error.kind();
            }
            view.rollback();
            co_return result;
        }(*coordinator, *view_, row));
        EXPECT_EQ(outcome, row.expected) << row.name;
    }
}

TEST_F(SyncCoordinatorLeaseTest, AnAccountRunChecksTheAccountAgainAfterWaitingForItsSlot) {
    using Outcome = model::MailActivityOutcome;
    std::vector<Outcome> reported;
    std::vector<std::string> statuses;
    std::unique_ptr<SyncEventReader> reader;
    // The outcomes reported, once the reader has taken every event sent.
    const auto outcomes = [&] {
        EXPECT_TRUE(varek::testing::waitUntil(
            [&] { return onMain([&] { return coordinator->events()->queuedCount() == 0; }); }));
        return onMain([&] { return reported; });
    };
    const auto id = onMain([&] {
        reader =
            std::make_unique<SyncEventReader>(main_.executor(), coordinator->events(), [&](const SyncEvent& event) {
                if (const auto* activity = std::get_if<SyncEvent::AccountSyncActivity>(&event.value))
                    reported.push_back(activity->outcome);
            });
        auto row = model::EmailAccount::insert(*view_);
        row.setDisplayName("Work");
        row.setEmailAddress("work@varek.test");
        row.setUsername("work");
        row.setImapHost("localhost");
        row.setImapPort(993);
        row.setSmtpHost("localhost");
        row.setSmtpPort(465);
        row.setUseSSL(true);
        view_->save();
        return row.id();
    });
    const auto run = [&] {
        return foundation::spawnTask(
            main_.executor(),
            [](std::shared_ptr<SyncCoordinator> coordinator, store::ObjectContext& view,
               store::Uuid id) -> asio::awaitable<std::int64_t> {
                auto rows = view.fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
                co_return co_await coordinator->syncAccount(model::EmailAccount(*rows.at(0)), SyncMode::quick);
            }(coordinator, *view_, id),
            nullptr);
    };

    // Not configured: no engine, so the run ends after its pending work.
    foundation::ObservationSubscription watch;
    onMain([&] {
        watch = coordinator->statusMessage.subscribe([&] { statuses.push_back(coordinator->statusMessage.peek()); });
        return 0;
    });
    EXPECT_EQ(finish(run()), 0);
    EXPECT_EQ(statuses, (std::vector<std::string>{"Syncing Work...", "Fetching mailboxes..."}));
    EXPECT_EQ(outcomes(), (std::vector<Outcome>{Outcome::started, Outcome::succeeded}));
    onMain([&] {
        watch.reset();
        return 0;
    });

    // Disabled while it waited behind another owner of the account.
    onMain([&] {
        reported.clear();
        return 0;
    });
    std::vector<int> order;
    const auto holder = finish(acquire(id, order, 1));
    auto waiting = run();
    ASSERT_TRUE(varek::testing::waitUntil([&] { return waiterCount(id) == 1; }));
    onMain([&] {
        auto rows = view_->fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
        model::EmailAccount(*rows.at(0)).setIsEnabled(false);
        coordinator->releaseAccountSyncOwner(holder);
        return 0;
    });
    try {
        finish(waiting);
        ADD_FAILURE() << "the run went on for a disabled account";
    } catch (const SyncCoordinatorError& error) {
        EXPECT_EQ(error.kind(), SyncCoordinatorError::Case::accountDisabled);
    }
    EXPECT_EQ(outcomes(), (std::vector<Outcome>{Outcome::started, Outcome::failed}));
    EXPECT_EQ(leaseCount(id), 0u) << "the run released the slot it was handed";
    onMain([&] {
        reader.reset();
        view_->rollback();
        return 0;
    });
}

TEST_F(SyncCoordinatorLeaseTest, ReleasedOffTheMainThreadTheIdleTasksAreCancelledOnIt) {
    std::atomic<bool> cancelled{false};
    std::optional<foundation::Task<void>> eventTask;
    onMain([&] {
        eventTask = foundation::spawnTask(
            main_.executor(),
            [](std::atomic<bool>* flag) -> asio::awaitable<void> {
                try {
                    co_await foundation::sleepFor(std::chrono::hours(1));
                } catch (const foundation::CancellationError&) {
                    flag->store(true);
                    throw;
                }
            }(&cancelled),
            nullptr);
        coordinator->idleEventTask.set(eventTask);
        return 0;
    });
    std::thread([moved = std::move(coordinator)]() mutable { moved.reset(); }).join();
    EXPECT_THROW(finish(*eventTask), foundation::CancellationError);
    EXPECT_TRUE(cancelled.load());
}

} // namespace
