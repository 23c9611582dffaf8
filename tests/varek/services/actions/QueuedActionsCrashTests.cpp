// A process replaying 200 queued moves and deletes, killed inside its store
// writes, run after run: every kill leaves a store that passes SQLite's
// integrity check, and in the end every action took effect exactly once on
// the server and in the store.
#include "varek/foundation/MainExecutor.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "../sync/StoreCrashChecks.h"
#include "../sync/SyncEngineFixture.h"
#include "CoordinatorActionsFixture.h"
#include "support/CrashChild.h"

#include <iostream>
#include <map>
#include <unistd.h>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

constexpr int movedMessages = 150;
constexpr int deletedMessages = 50;
constexpr int queuedActions = movedMessages + deletedMessages;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

store::FetchRequest unsettledActions() {
    return store::FetchRequest(
        std::string(model::Message::entityName),
        store::Predicate::in("pendingActionStatusRaw", {std::string("queued"), std::string("processing")}));
}

// Replays the store's queued actions until none is left, then waits to be
// killed; each write of an action waits for the killing parent's go-ahead.
TEST(QueuedActionsCrashChild, DISABLED_ReplaysUntilKilled) {
    store::StoreOptions options;
    options.path = environment("VAREK_ACTIONS_CRASH_STORE");
    ASSERT_FALSE(options.path.empty());
    testkit::watchRowWrites();
    auto store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    const auto password = environment("VAREK_ACTIONS_CRASH_PASSWORD");
    SyncCoordinator::Dependencies dependencies;
    dependencies.blockingPool = &pool;
    dependencies.mainExecutor = main.executor();
    QueuedMessageActions::Dependencies actions;
    actions.messageMutationSaver = [](store::ObjectContext& context) {
        testkit::announceWrite();
        context.save();
    };
    dependencies.accountManager = EmailAccountManager::create(
        network().executor(), pinsFor(environment("VAREK_ACTIONS_CRASH_CA")),
        [password](model::EmailAccountSnapshot account) {
            return [](std::string login, std::string secret) -> asio::awaitable<AccountAuthentication> {
                co_return AccountAuthentication::password({std::move(login), std::move(secret)});
            }(account.username, password);
        });
    auto coordinator = makeSyncServices(std::move(dependencies), std::move(actions));
    coordinator->configure(view);
    for (;;) {
        runOnMain(main, coordinator->actions().processPendingActions(std::nullopt));
        if (view->count(unsettledActions()) == 0) break;
    }
    testkit::reportNoMoreWrites();
    for (;;)
        ::pause();
}

class QueuedActionsCrashTest : public CoordinatorActionsTest {};

TEST_F(QueuedActionsCrashTest, RunsKilledInsideTheirWritesSettleEveryActionOnce) {
    auto& dovecot = sharedDovecot();
    const auto source = freshMailbox("CrashSource");
    const auto destination = freshMailbox("CrashDestination");
    const auto stem = "crash-" + store::Uuid::random().toString();
    seedMessages("bob", source, queuedActions, stem);
    auto direct = dovecotService();
    run(signIn(direct));
    run(direct->createMailbox(destination));

    store::Uuid accountID;
    onMain([&] {
        auto account = addEnabledAccount();
        accountID = account.id();
        addMailbox(account, source);
        addMailbox(account, destination);
        return 0;
    });
    const auto syncBoth = [&] {
        syncInFull(accountID, {source, destination}, std::make_shared<IMAPMailboxSyncService>(direct));
    };
    syncBoth();
    // Queued as the entry points queue them, without starting a run here.
    onMain([&] {
        auto from = *coordinator->fetchMailboxByPath(accountID, source);
        auto messages = from.messages();
        std::sort(messages.begin(), messages.end(),
                  [](const model::Message& a, const model::Message& b) { return a.uid() < b.uid(); });
        EXPECT_EQ(messages.size(), std::size_t(queuedActions));
        const std::vector<model::Message> moved(messages.begin(), messages.begin() + movedMessages);
        const std::vector<model::Message> deleted(messages.begin() + movedMessages, messages.end());
        store::saveTransactionally(*view_, [&] {
            coordinator->actions().applyQueuedMove(moved, *coordinator->fetchMailboxByPath(accountID, destination));
            coordinator->actions().queueDelete(deleted);
        });
        EXPECT_EQ(view_->count(unsettledActions()), queuedActions);
        return 0;
    });

    ::setenv("VAREK_ACTIONS_CRASH_STORE", (directory_ / "store.sqlite").c_str(), 1);
    ::setenv("VAREK_ACTIONS_CRASH_CA", dovecot.caCertPath().c_str(), 1);
    ::setenv("VAREK_ACTIONS_CRASH_PASSWORD", dovecot.user("bob").password.c_str(), 1);
    const auto unsettled = [&] {
        return store_->newContext(store::ContextOptions("counter"))->count(unsettledActions());
    };
    CommitCounter committed(*store_);
    testkit::WriteKiller killer(testkit::crashSeed(), std::ref(committed));
    constexpr int runs = 10;
    for (int round = 0; round < runs && unsettled() > 0; ++round) {
        // An action writes four to six times: a run gets through a dozen
        // or two of them before the kill.
        const auto outcome = killer.killOnce("QueuedActionsCrashChild.DISABLED_ReplaysUntilKilled", 150);
        ASSERT_FALSE(outcome.endedWithStatus)
            << "the replaying process ended by itself, status " << *outcome.endedWithStatus;
        ASSERT_EQ(integrityCheck(*store_), "ok") << "after round " << round;
        // Every action settled before the write chosen for the kill.
        if (outcome.missedTheWrite) break;
    }
    std::cout << "[  crash   ] " << killer.summary() << std::endl;
    RecordProperty("killsInsideWrites", killer.hits());
    EXPECT_GT(2 * killer.hits(), killer.kills()) << "most kills landed inside a write: " << killer.summary();

    // The survivor: one more run after the last kill, then a sync of both
    // mailboxes settles the moves still waiting for it.
    restartCoordinator();
    EXPECT_TRUE(onMainAwait(coordinator->actions().processPendingActions(std::nullopt)));
    run(direct->disconnect());
    direct = dovecotService();
    run(signIn(direct));
    syncBoth();

    EXPECT_EQ(run(direct->selectMailbox(source)).messageCount, 0);
    std::map<std::string, int> onServer;
    const auto lastUID = run(direct->selectMailbox(destination)).uidNext.value_or(2) - 1;
    for (const auto& header : run(direct->fetchHeadersInUIDRange(destination, 1, lastUID)))
        ++onServer[header.messageId.value_or("")];
    run(direct->disconnect());
    std::map<std::string, int> expected;
    for (int i = 1; i <= movedMessages; ++i)
        expected["<" + stem + "." + std::to_string(i) + "@varek.test>"] = 1;
    EXPECT_EQ(onServer, expected) << "every move once, every delete gone";

    onMain([&] {
        EXPECT_EQ(view_->count(store::FetchRequest(std::string(model::MessageMutationReceipt::entityName))), 0);
        EXPECT_EQ(view_->count(store::FetchRequest(std::string(model::Message::entityName),
                                                   store::Predicate::notNil("pendingActionRaw"))),
                  0);
        std::map<std::string, int> stored;
        const auto to = *coordinator->fetchMailboxByPath(accountID, destination);
        for (const auto& message : to.messages())
            ++stored[message.messageId().value_or("")];
        EXPECT_EQ(stored, expected);
        EXPECT_TRUE(coordinator->fetchMailboxByPath(accountID, source)->messages().empty());
        return 0;
    });
}

} // namespace
