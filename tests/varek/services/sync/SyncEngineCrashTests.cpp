// A syncing process killed at random points: every kill leaves a store that
// passes SQLite's integrity check, and the next sync converges to the
// server's mailbox with no duplicate and no lost message.
#include "varek/store/SqliteConnection.h"

#include "SyncEngineFixture.h"
#include "support/TempDir.h"

#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

constexpr int seededMessages = 1200;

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

// Full syncs of the mailbox, round after round, until the process is killed.
TEST(SyncEngineCrashChild, DISABLED_SyncsUntilKilled) {
    const auto storeFile = environment("VAREK_SYNC_CRASH_STORE");
    ASSERT_FALSE(storeFile.empty());
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    auto store = openStore(storeFile);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    SyncEngine engine(view, nullptr, pool, nullptr, nullptr);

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

std::int64_t storedMessageCount(store::PersistentStore& store) {
    return store.newContext(store::ContextOptions("counter"))->count(store::FetchRequest("Message"));
}

std::string integrityCheck(store::PersistentStore& store) {
    auto connection = store.openConnection();
    auto statement = connection->prepareOnce("PRAGMA integrity_check");
    std::string report;
    while (statement->step())
        report += statement->columnText(0);
    return report;
}

TEST(SyncEngineCrash, SyncsKilledAtRandomPointsLeaveASoundStoreThatConverges) {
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
    const int devNull = ::open("/dev/null", O_RDWR);
    std::mt19937 random(std::random_device{}());

    constexpr int runs = 8;
    for (int run = 0; run < runs; ++run) {
        // Kill once the store holds a random number of rows; later runs
        // mostly land in the rewrites of rows already there.
        const auto threshold = std::uniform_int_distribution<std::int64_t>(0, seededMessages - 1)(random);
        const pid_t child =
            testkit::spawnProcess({"/proc/self/exe", "--gtest_filter=SyncEngineCrashChild.DISABLED_SyncsUntilKilled",
                                   "--gtest_also_run_disabled_tests"},
                                  devNull, devNull, devNull, false);
        ASSERT_GT(child, 0);
        int status = 0;
        bool exited = false;
        varek::testing::waitUntil(
            [&] {
                if (::waitpid(child, &status, WNOHANG) == child) exited = true;
                return exited || storedMessageCount(*store) > threshold;
            },
            std::chrono::seconds(120));
        ASSERT_FALSE(exited) << "the syncing process ended by itself, status " << status;
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        ASSERT_EQ(integrityCheck(*store), "ok") << "after run " << run;
    }
    ::close(devNull);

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
    const auto expected = uidSpan(1, seededMessages);
    EXPECT_EQ(distinct, std::set<std::int64_t>(expected.begin(), expected.end())) << "no message lost";
}

} // namespace
