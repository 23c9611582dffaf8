// Start-up to the first synced INBOX page: what the mail runtime adds to the
// sync engine's own first sync of the same mailbox.
//
// Input: alice's INBOX on the kit's Dovecot (mdbox storage) holding 10,000
// messages (VAREK_BENCH_MESSAGES overrides), imported in one doveadm run;
// implicit TLS with the kit's CA pinned. Equal-work contract: both sides end
// with the same INBOX rows in a fresh store file of the application's model,
// the newest page of the mailbox (the UIDs compared).
//   varek:     a store holding only the account row, as account setup leaves
//              it; a sync coordinator over a real account manager and
//              connection pool, and a MailRuntimeController over the view
//              context on the (headless) main executor. Timed from start()
//              to the moment the view context holds the INBOX page: the
//              start-up sync signs in, lists and creates the mailboxes, and
//              syncs them side by side as the application does. IDLE is
//              left out (no monitor), since it starts only after the sync.
//   reference: a store holding the account and its INBOX row, and an IMAP
//              service signed in before timing; SyncEngine::syncMailbox of
//              the INBOX in its first-sync mode, timed to its end.
// Printed: the median time of each side over the repetitions (alternating
// order), and their ratio beside its goal (1.2): what the runtime's start-up
// path (its one sign-in, the mailbox list, the other mailboxes, the
// coordinator's bookkeeping) costs on top of the engine's page. A second
// ratio adds the reference's own sign-in, which the runtime cannot skip.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/Message.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/runtime/MailRuntimeController.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/KitPinningStore.h"
#include "support/TempDir.h"

#include <boost/asio/steady_timer.hpp>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <utility>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace varek;
using Clock = std::chrono::steady_clock;

constexpr const char* login = "alice";

int messageCount() {
    const char* given = std::getenv("VAREK_BENCH_MESSAGES");
    return given && std::atoi(given) > 0 ? std::atoi(given) : 10'000;
}

// The messages as one mbox file, imported into the INBOX by one doveadm run
// (one doveadm save per message would take minutes). The file lies in a
// folder of its own that the mail user (dovecot's, when run as root) can
// read; doveadm import reports a source it cannot read only in its output,
// so the INBOX's count is checked afterwards.
void seedInbox(const testkit::DovecotServer& dovecot, int count) {
    testkit::TempDir folder("varek-runtime-seed-");
    const auto mbox = folder / "seed.mbox";
    {
        std::ofstream out(mbox, std::ios::binary);
        for (int i = 1; i <= count; ++i) {
            const auto n = std::to_string(i);
            const auto sender = std::to_string(i % 97);
            out << "From sender" << sender << "@varek.test Thu Dec 17 01:00:00 2026\n"
                << "From: Sender " << sender << " <sender" << sender << "@varek.test>\n"
                << "To: alice@varek.test\nSubject: start-up message " << n << "\nMessage-ID: <startup." << n
                << "@varek.test>\nDate: Thu, 17 Dec 2026 01:00:00 +0000\n\nBody " << n << "\n\n";
        }
    }
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder.path(), readable);
    fs::permissions(mbox,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    const auto config = dovecot.configPath();
    const auto source = "mbox:" + folder.path().string() + ":INBOX=" + mbox.string() + ":INDEX=MEMORY";
    const auto imported = testkit::runCommand({"doveadm", "-c", config, "import", "-u", login, source, "", "all"});
    const auto status = testkit::runCommand(
        {"doveadm", "-c", config, "-f", "flow", "mailbox", "status", "-u", login, "messages", "INBOX"});
    if (status.output.find("messages=" + std::to_string(count)) == std::string::npos) {
        throw std::runtime_error("doveadm import left the INBOX at " + status.output + ": " + imported.output);
    }
}

asio::awaitable<services::AccountAuthentication> password(std::string secret) {
    co_return services::AccountAuthentication::password({login, std::move(secret)});
}

// A fresh store file of the application's model with alice's account, and
// its view context on `main`.
struct BenchStore {
    BenchStore(const fs::path& file, foundation::HeadlessMainExecutor& main, const testkit::DovecotServer& dovecot) {
        for (const auto* suffix : {"", "-wal", "-shm", "-journal"})
            fs::remove(file.string() + suffix);
        store::StoreOptions options;
        options.path = file;
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        view = store->newContext(store::ContextOptions("view", main.executor()));
        auto row = model::EmailAccount::insert(*view);
        row.setDisplayName("Alice");
        row.setEmailAddress("alice@varek.test");
        row.setUsername(login);
        row.setImapHost(dovecot.host());
        row.setImapPort(dovecot.imapsPort());
        row.setSmtpHost(dovecot.host());
        row.setSmtpPort(dovecot.submissionsPort());
        row.setUseSSL(true);
        view->save();
        account = row.id();
        accountObject = row.object().objectId();
    }

    // The UIDs of the INBOX messages the store holds.
    std::set<std::int64_t> inboxUIDs() const {
        auto reader = store->newContext(store::ContextOptions("count"));
        std::set<std::int64_t> uids;
        for (const auto& row : reader->fetch(store::FetchRequest(std::string(model::Message::entityName)))) {
            const model::Message message(*row);
            if (const auto mailbox = message.mailbox(); mailbox && mailbox->path() == "INBOX")
                uids.insert(message.uid());
        }
        return uids;
    }

    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> view;
    store::Uuid account;
    store::ObjectId accountObject;
};

struct Run {
    double seconds = 0;
    std::set<std::int64_t> uids;
    // The reference's connect and sign-in, before its timing starts.
    double signInSeconds = 0;
};

// Runs the main executor until `done` holds, checked every millisecond (the
// main thread stays free for the work meanwhile).
void runMainUntil(foundation::HeadlessMainExecutor& main, const std::function<bool()>& done) {
    auto& context = main.context();
    asio::steady_timer tick(context);
    bool finished = false;
    std::function<void()> arm = [&] {
        tick.expires_after(std::chrono::milliseconds(1));
        tick.async_wait([&](boost::system::error_code error) {
            if (error) return;
            if (done()) {
                finished = true;
                return;
            }
            arm();
        });
    };
    arm();
    context.restart();
    while (!finished)
        context.run_one();
}

template <typename T>
T awaitOnMain(foundation::HeadlessMainExecutor& main, asio::awaitable<T> work) {
    auto task = foundation::spawnTask(main.executor(), std::move(work), nullptr);
    runMainUntil(main, [&] { return task.isDone(); });
    return task.result();
}

// ---- varek: the runtime's start-up ----------------------------------------------

Run runVarek(const testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& folder,
             int pageSize) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    BenchStore bench(folder / "varek.sqlite", main, dovecot);
    auto manager = services::EmailAccountManager::create(
        network.executor(), std::make_shared<testkit::KitPinningStore>(dovecot.caCertPath()),
        [secret = dovecot.user(login).password](model::EmailAccountSnapshot) { return password(secret); });

    services::SyncCoordinator::Dependencies coordination;
    coordination.accountManager = manager;
    coordination.connectionPool = std::make_shared<services::IMAPConnectionPool>(manager);
    coordination.blockingPool = &pool;
    coordination.mainExecutor = main.executor();
    auto coordinator = services::makeSyncServices(std::move(coordination));

    services::MailRuntimeController::Dependencies dependencies;
    dependencies.coordinator = coordinator;
    dependencies.modelContext = bench.view;
    dependencies.defaults = std::make_shared<platform::UserDefaults>(folder / "defaults.json");
    dependencies.mainExecutor = main.executor();
    auto runtime = services::MailRuntimeController::create(std::move(dependencies));

    // The INBOX page is in the view context once the INBOX row holds as many
    // messages as a first page brings; looked for only after a merge, so the
    // check takes the main thread from the work as little as can be.
    bool merged = false;
    bench.view->setMergeObserver([&](const store::SaveNotice&) { merged = true; });
    const auto pageArrived = [&] {
        if (!std::exchange(merged, false)) return false;
        store::FetchRequest inbox(std::string(model::Mailbox::entityName), store::Predicate::equal("path", "INBOX"));
        const auto rows = bench.view->fetch(inbox);
        return !rows.empty() && bench.view->count(store::FetchRequest(
                                    std::string(model::Message::entityName),
                                    store::Predicate::relationshipIs("mailbox", rows.front()->objectId()))) >= pageSize;
    };
    const auto start = Clock::now();
    runtime->start();
    runMainUntil(main, pageArrived);
    Run run{std::chrono::duration<double>(Clock::now() - start).count(), {}};

    // The rest of the start-up sync ends before the runtime does, so the next
    // repetition starts on a quiet server.
    runMainUntil(main, [&] { return !coordinator->isSyncing.peek() && !runtime->isContactsSyncInProgress.peek(); });
    awaitOnMain(main, runtime->shutdown());
    awaitOnMain(main, manager->disconnectAccount(bench.account));
    run.uids = bench.inboxUIDs();
    return run;
}

// ---- reference: the sync engine's first sync of the INBOX -----------------------

asio::awaitable<void> signIn(std::shared_ptr<services::IMAPService> service, std::string secret) {
    co_await service->connect();
    co_await service->login(login, secret);
}

Run runReference(const testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& folder) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    BenchStore bench(folder / "reference.sqlite", main, dovecot);
    auto row = model::Mailbox::insert(*bench.view);
    row.setName("INBOX");
    row.setPath("INBOX");
    row.setDelimiter("/");
    row.setSpecialUseRaw("inbox");
    row.setAccount(model::EmailAccount(bench.view->existingObject(bench.accountObject)));
    bench.view->save();
    services::SyncEngine engine(bench.view, nullptr, pool, nullptr, nullptr);
    auto imap = services::IMAPService::create(
        network.executor(),
        services::IMAPService::Configuration{dovecot.host(), dovecot.imapsPort(), true, std::nullopt, std::nullopt, {}},
        std::make_shared<testkit::KitPinningStore>(dovecot.caCertPath()));
    const auto signInStart = Clock::now();
    foundation::spawnTask(network.executor(), signIn(imap, dovecot.user(login).password), nullptr).waitBlocking();
    const double signInSeconds = std::chrono::duration<double>(Clock::now() - signInStart).count();
    auto service = std::make_shared<services::IMAPMailboxSyncService>(imap);

    const auto start = Clock::now();
    awaitOnMain(main, engine.syncMailbox(row, service, services::MailboxSyncMode::full()));
    Run run{std::chrono::duration<double>(Clock::now() - start).count(), {}, signInSeconds};
    foundation::spawnTask(network.executor(), imap->disconnect(), nullptr).waitBlocking();
    run.uids = bench.inboxUIDs();
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int repetitions = bench::repetitionsArgument(argc, argv, 5);
    OPENSSL_init_ssl(0, nullptr);
    const int count = messageCount();
    const int pageSize = std::min<int>(count, services::SyncEngine::pageSize);
    foundation::NetworkRuntime network(2);
    testkit::DovecotServer dovecot;
    testkit::DovecotServer::Variant variant;
    variant.mdbox = true;
    variant.quotaMessages = count + 100;
    dovecot.start({}, variant);
    testkit::TempDir folder("varek-runtime-bench-");
    std::cerr << "importing " << count << " messages\n";
    seedInbox(dovecot, count);

    std::vector<double> ours;
    std::vector<double> theirs;
    std::vector<double> signIns;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const bool varekFirst = repetition % 2 == 0;
        Run reference;
        Run varek;
        if (!varekFirst) reference = runReference(dovecot, network, folder.path());
        varek = runVarek(dovecot, network, folder.path(), pageSize);
        if (varekFirst) reference = runReference(dovecot, network, folder.path());
        if (varek.uids != reference.uids || std::int64_t(varek.uids.size()) != pageSize) {
            std::cerr << "unequal work: the runtime stored " << varek.uids.size() << " INBOX messages, the engine "
                      << reference.uids.size() << " (a page is " << pageSize << ")\nNo ratio is reported.\n";
            return 2;
        }
        ours.push_back(varek.seconds);
        theirs.push_back(reference.seconds);
        signIns.push_back(reference.signInSeconds);
    }
    const auto varekSpread = bench::spreadOf(ours);
    const auto referenceSpread = bench::spreadOf(theirs);
    std::printf("StartupToFirstInboxPage/%d (median of %d; a page is %d messages)\n", count, repetitions, pageSize);
    std::printf("  varek (runtime start to the INBOX page): %7.1f ms  (min %.1f, max %.1f)\n",
                varekSpread.median * 1000, varekSpread.min * 1000, varekSpread.max * 1000);
    std::printf("  reference (the engine's first sync):     %7.1f ms  (min %.1f, max %.1f)\n",
                referenceSpread.median * 1000, referenceSpread.min * 1000, referenceSpread.max * 1000);
    std::printf("  the reference's connect and sign-in, not timed above: %.1f ms\n",
                bench::spreadOf(signIns).median * 1000);
    constexpr double goal = 1.2;
    const double ratio = varekSpread.median / referenceSpread.median;
    std::printf("  ratio varek/reference (time): %.2f  goal <=%.1f: %s\n", ratio, goal, ratio <= goal ? "met" : "missed");
    std::printf("  ratio varek/(reference + its sign-in): %.2f\n",
                varekSpread.median / (referenceSpread.median + bench::spreadOf(signIns).median));
    return 0;
}
