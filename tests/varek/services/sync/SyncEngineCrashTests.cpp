// A syncing process killed inside its store writes, run after run: every
// kill leaves a store that passes SQLite's integrity check, and the next sync
// converges to the server's mailbox with no duplicate and no lost message.
#include "StoreCrashChecks.h"
#include "SyncEngineFixture.h"
#include "support/CrashChild.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <iostream>
#include <set>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

// On the server before the first run, and added before each run, so that
// every run has new rows to write.
constexpr int seededMessages = 1200;
constexpr int messagesPerRun = 100;
constexpr int runs = 10;

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::shared_ptr<store::PersistentStore> openStore(const std::filesystem::path& file) {
    store::StoreOptions options;
    options.path = file;
    return store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
}

model::Mailbox storedMailbox(store::ObjectContext& context, const std::string& path) {
    auto rows = context.fetch(store::FetchRequest("Mailbox", store::Predicate::equal("path", path)));
    if (rows.size() != 1) throw std::runtime_error("the mailbox row is missing");
    return model::Mailbox(*rows.front());
}

// Full syncs of the mailbox, round after round, until the process is killed;
// each write of a sync waits for the killing parent's go-ahead.
TEST(SyncEngineCrashChild, DISABLED_SyncsUntilKilled) {
    const auto storeFile = environment("VAREK_SYNC_CRASH_STORE");
    ASSERT_FALSE(storeFile.empty());
    testkit::watchRowWrites();
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    auto store = openStore(storeFile);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    MailboxSyncApplyTestHooks hooks;
    hooks.willSavePrivateContext = [] { testkit::announceWrite(); };
    SyncEngine engine(view, nullptr, pool, nullptr, nullptr, hooks);

    IMAPService::Configuration configuration;
    configuration.host = environment("VAREK_SYNC_CRASH_HOST");
    configuration.port = std::stoi(environment("VAREK_SYNC_CRASH_PORT"));
    auto imap = IMAPService::create(network().executor(), configuration, pinsFor(environment("VAREK_SYNC_CRASH_CA")));
    run([](std::shared_ptr<IMAPService> service, std::string password) -> asio::awaitable<void> {
        co_await service->connect();
        co_await service->login("bob", password);
    }(imap, environment("VAREK_SYNC_CRASH_PASSWORD")));
    auto service = std::make_shared<IMAPMailboxSyncService>(imap);
    const auto mailbox = storedMailbox(*view, environment("VAREK_SYNC_CRASH_MAILBOX"));
    for (;;)
        runOnMain(main, engine.syncMailbox(mailbox, service, MailboxSyncMode::full()));
}

TEST(SyncEngineCrash, SyncsKilledInsideTheirWritesLeaveASoundStoreThatConverges) {
    testkit::TempDir directory;
    const auto storeFile = directory / "store.sqlite";
    const auto path = freshMailbox("crash");
    seedMessages("bob", path, seededMessages, "crash");
    auto store = openStore(storeFile);
    {
        auto context = store->newContext(store::ContextOptions("setup"));
        insertAccountAndMailbox(*context, path);
        context->save();
    }

    auto& dovecot = sharedDovecot();
    ::setenv("VAREK_SYNC_CRASH_STORE", storeFile.c_str(), 1);
    ::setenv("VAREK_SYNC_CRASH_MAILBOX", path.c_str(), 1);
    ::setenv("VAREK_SYNC_CRASH_HOST", dovecot.host().c_str(), 1);
    ::setenv("VAREK_SYNC_CRASH_PORT", std::to_string(dovecot.imapsPort()).c_str(), 1);
    ::setenv("VAREK_SYNC_CRASH_CA", dovecot.caCertPath().c_str(), 1);
    ::setenv("VAREK_SYNC_CRASH_PASSWORD", dovecot.user("bob").password.c_str(), 1);
    CommitCounter committed(*store);
    testkit::WriteKiller killer(testkit::crashSeed(), std::ref(committed));
    for (int run = 0; run < runs; ++run) {
        seedMessages("bob", path, messagesPerRun, "crash-run" + std::to_string(run));
        // Mostly the first write of a run, the one with the new rows; now
        // and then a later one, a rewrite of rows already there.
        const auto outcome = killer.killOnce("SyncEngineCrashChild.DISABLED_SyncsUntilKilled", 2);
        ASSERT_FALSE(outcome.endedWithStatus)
            << "the syncing process ended by itself, status " << *outcome.endedWithStatus;
        ASSERT_FALSE(outcome.missedTheWrite) << "the syncing process stopped writing";
        ASSERT_EQ(integrityCheck(*store), "ok") << "after run " << run;
    }
    std::cout << "[  crash   ] " << killer.summary() << std::endl;
    RecordProperty("killsInsideWrites", killer.hits());
    EXPECT_GT(2 * killer.hits(), killer.kills()) << "most kills landed inside a write: " << killer.summary();

    // The survivor's sync converges: every message once.
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    SyncEngine engine(view, nullptr, pool, nullptr, nullptr);
    auto imap = dovecotService();
    varek::services::testing::run(signIn(imap));
    auto service = std::make_shared<IMAPMailboxSyncService>(imap);
    auto mailbox = storedMailbox(*view, path);
    for (int round = 0; round < 6 && mailbox.backfillUpperUID() != 0; ++round) {
        runOnMain(main, engine.syncMailbox(mailbox, service, MailboxSyncMode::full()));
    }
    runOnMain(main, engine.syncMailbox(mailbox, service, MailboxSyncMode::delta(std::uint32_t(*mailbox.uidNext()))));
    varek::services::testing::run(imap->disconnect());

    auto reader = store->newContext(store::ContextOptions("reader"));
    std::vector<std::int64_t> uids;
    for (const auto& row : reader->fetchValues(store::FetchRequest("Message"), {"uid"})) {
        uids.push_back(std::get<std::int64_t>(row[0]));
    }
    const std::set<std::int64_t> distinct(uids.begin(), uids.end());
    EXPECT_EQ(uids.size(), distinct.size()) << "no duplicate";
    const auto expected = uidSpan(1, seededMessages + runs * messagesPerRun);
    EXPECT_EQ(distinct, std::set<std::int64_t>(expected.begin(), expected.end())) << "no message lost";
}

} // namespace
