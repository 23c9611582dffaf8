// Delivery-to-dispatch latency of the sync coordinator against a raw IDLE
// client, and the SQLite commits one account sync costs.
//
// Equal-work contract. Input: the kit's Dovecot (one per case), user alice's
// INBOX, watched by both sides over implicit TLS to the same listener; one
// small message delivered per iteration by `doveadm save`, started without
// waiting for it.
//   varek:     the coordinator wired as the application wires it (account
//              manager, connection pool, IDLE manager, IDLE-or-poll monitor,
//              a store file of the application's model), the accounts synced
//              once and then watched with startIdleMonitoring. Timed from the
//              start of the delivery to onNewMessageDetails announcing it:
//              the IDLE manager's event, the consumer, the account's sync
//              slot, the engine's one-mailbox sync (SELECT, header fetch,
//              apply on a private context, merge), the labelled save and the
//              dispatch of the stored result.
//   reference: a minimal client in IDLE on the same mailbox that reads its
//              socket until the "* n EXISTS" line: the floor for being told
//              of the delivery at all.
// Cases: OneAccount (alice alone) and ThreeAccountsOneBusy (alice plus two
// accounts of bob, all watched, one of bob's holding its sync slot from the
// moment the start-up events are handled, so the measured account must
// never wait behind it; no mail is delivered to bob). Both sides are checked
// once: the coordinator announces exactly the delivered message. Between
// iterations (untimed) each side settles: the coordinator has announced
// every delivery so far and handled every event, the raw client has left and
// re-entered IDLE. Also printed once per case: the SQLite commits of one
// quick account sync that stores one new message (every save of any context
// counted by a context that merges them all), against the floor of one.
// No time goal is set: the delivery's own process start dominates both sides.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"
#include "varek/services/accounts/SynchronizableSecretStore.h"
#include "varek/services/accounts/SynchronizableSecretsController.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPIdleEventStream.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEventChannel.h"
#include "varek/services/sync/SyncIdleMonitor.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "RawIdleClient.h"
#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/KitPinningStore.h"
#include "support/ManualClock.h"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>
#include <variant>

namespace {

namespace asio = boost::asio;
using namespace varek;
using Clock = std::chrono::steady_clock;

asio::awaitable<services::AccountAuthentication> passwordOf(const testkit::DovecotServer* dovecot, std::string login) {
    co_return services::AccountAuthentication::password({login, dovecot->user(login).password});
}

struct Fixture {
    testing::ManualClock clock;
    foundation::HeadlessMainExecutor main;
    foundation::NetworkRuntime network{1};
    foundation::BlockingPool blocking{2};
    testkit::DovecotServer dovecot;
    std::filesystem::path folder;
    std::string messageFile;
    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> view;
    std::shared_ptr<services::KeychainService> keychain;
    std::shared_ptr<services::EmailAccountManager> manager;
    std::shared_ptr<services::IMAPIdleManager> idleManager;
    services::OAuthCredentialResolutionGate oauthGate;
    std::shared_ptr<services::SyncCoordinator> coordinator;
    // Reads the coordinator's events on the main executor, as the runtime does.
    std::optional<foundation::Task<void>> eventReader;
    std::vector<store::Uuid> accounts;
    std::optional<foundation::Task<services::SyncAccountActivityLease>> busySlot;
    asio::io_context rawIo;
    std::unique_ptr<bench::RawIdleClient> raw;
    std::int64_t delivered = 0;
    std::int64_t announced = 0;
    std::vector<std::string> announcedSubjects;
    std::int64_t commits = 0;
    std::int64_t commitsPerAccountSync = 0;

    explicit Fixture(bool threeAccountsOneBusy) {
        dovecot.start();
        folder = std::filesystem::temp_directory_path() /
                 ("varek-bench-coordinator-" + std::to_string(::getpid()) + (threeAccountsOneBusy ? "-three" : "-one"));
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        messageFile = (folder / "message.eml").string();
        std::ofstream(messageFile, std::ios::binary)
            << "From: Sender <sender@varek.test>\r\nTo: alice@varek.test\r\nSubject: ping\r\n"
               "Date: Thu, 17 Dec 2026 03:00:00 +0000\r\n\r\nping\r\n";

        store::StoreOptions options;
        options.path = folder / "store.sqlite";
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        view = store->newContext(store::ContextOptions("view", main.executor()));

        auto local = std::make_shared<platform::InMemoryKeychain>();
        auto synchronized = std::make_shared<services::SynchronizedCollectionSecretStore>(
            std::make_shared<platform::InMemoryKeychain>());
        auto preferences = std::make_shared<services::UserDefaultsKeychainSynchronizationPreferences>(
            std::make_shared<platform::UserDefaults>(folder / "defaults.json"));
        keychain = std::make_shared<services::KeychainService>(
            local, std::make_shared<services::SynchronizableSecretsController>(synchronized, preferences),
            [] { return false; });
        auto pins = std::make_shared<testkit::KitPinningStore>(dovecot.caCertPath());
        manager = services::EmailAccountManager::create(
            network.executor(), pins,
            [this](model::EmailAccountSnapshot account) { return passwordOf(&dovecot, account.username); });
        auto pool = std::make_shared<services::IMAPConnectionPool>(manager);
        idleManager = services::IMAPIdleManager::create(network.executor(), pins);
        auto monitor = std::make_shared<services::SyncIdleMonitor>(
            main.executor(), services::IMAPIdleManaging::forManager(idleManager), pool, *keychain, blocking, oauthGate);
        services::SyncCoordinator::Dependencies dependencies;
        dependencies.accountManager = manager;
        dependencies.connectionPool = pool;
        dependencies.idleMonitor = monitor;
        dependencies.blockingPool = &blocking;
        coordinator = services::makeSyncServices(std::move(dependencies));
        coordinator->configure(view);
        coordinator->events()->attach();
        eventReader.emplace(foundation::spawnTask(
            main.executor(),
            [](std::shared_ptr<services::SyncEventChannel> events, Fixture* fixture) -> asio::awaitable<void> {
                for (;;) {
                    const auto event = co_await events->receive();
                    if (const auto* details = std::get_if<services::SyncEvent::NewMessageDetails>(&event.value)) {
                        fixture->announced += static_cast<std::int64_t>(details->messages.size());
                        for (const auto& message : details->messages)
                            fixture->announcedSubjects.push_back(message.subject());
                    }
                }
            }(coordinator->events(), this),
            nullptr));

        accounts.push_back(addAccount("alice"));
        if (threeAccountsOneBusy) {
            accounts.push_back(addAccount("bob"));
            accounts.push_back(addAccount("bob"));
        }
        for (const auto& id : accounts)
            await(coordinator->syncAccount(accountRow(id), services::SyncMode::full));
        measureCommitsPerAccountSync();

        await(coordinator->startIdleMonitoring());
        if (coordinator->idleMonitorMode(accounts[0]) != model::AccountMonitoringMode::idle) {
            throw std::runtime_error("the account is not watched over IDLE");
        }
        // Taken once the events of the IDLE start-up are handled: the one
        // consumer handles events in arrival order, so an event of the busy
        // account would hold up every later one.
        if (threeAccountsOneBusy) {
            settleCoordinator();
            busySlot = foundation::spawnTask(main.executor(), coordinator->acquireAccountSyncSlot(accounts[1]));
            if (!main.runUntil([&] { return busySlot->isDone(); })) throw std::runtime_error("no slot");
        }
        raw = std::make_unique<bench::RawIdleClient>(rawIo, dovecot, "alice", "INBOX");
    }

    ~Fixture() {
        if (busySlot) coordinator->releaseAccountSyncOwner(busySlot->result());
        await(coordinator->stopIdleMonitoring());
        for (const auto& id : accounts)
            await(manager->disconnectAccount(id));
        coordinator->events()->detach();
        eventReader->cancel();
        coordinator.reset();
        view.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    template <typename T>
    T await(asio::awaitable<T> work) {
        auto task = foundation::spawnTask(main.executor(), std::move(work));
        if (!main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(120))) {
            throw std::runtime_error("the coordinator did not finish");
        }
        return task.result();
    }

    store::Uuid addAccount(const std::string& login) {
        auto account = model::EmailAccount::insert(*view);
        account.setDisplayName(login);
        account.setEmailAddress(dovecot.user(login).address);
        account.setUsername(login);
        account.setImapHost(dovecot.host());
        account.setImapPort(dovecot.imapsPort());
        account.setSmtpHost(dovecot.host());
        account.setSmtpPort(dovecot.submissionsPort());
        account.setUseSSL(true);
        auto inbox = model::Mailbox::insert(*view);
        inbox.setName("INBOX");
        inbox.setPath("INBOX");
        inbox.setDelimiter("/");
        inbox.setSpecialUseRaw("inbox");
        inbox.setAccount(account);
        view->save();
        keychain->saveCredentials({login, dovecot.user(login).password}, account.id());
        return account.id();
    }

    model::EmailAccount accountRow(const store::Uuid& id) {
        auto rows = view->fetch(store::FetchRequest("EmailAccount", store::Predicate::equal("id", id)));
        return model::EmailAccount(*rows.at(0));
    }

    // One quick sync of alice storing one new message, every commit of any
    // context counted by a context that merges them all.
    void measureCommitsPerAccountSync() {
        auto counter = store->newContext(store::ContextOptions("commit-counter", main.executor()));
        counter->setMergeObserver([this](const store::SaveNotice&) { ++commits; });
        reap(deliver());
        const auto before = commits;
        await(coordinator->syncAccount(accountRow(accounts[0]), services::SyncMode::quick));
        // Merges are posted to the main executor: run what is ready.
        main.context().restart();
        main.context().poll();
        commitsPerAccountSync = commits - before;
        announced = 0;
        announcedSubjects.clear();
        delivered = 0;
    }

    pid_t deliver() {
        ++delivered;
        return bench::startDelivery(dovecot, "alice", "INBOX", messageFile);
    }
    static void reap(pid_t pid) { bench::reapDelivery(pid); }

    // Every delivery announced, no event waiting, no run holding alice.
    void settleCoordinator() {
        const auto events = idleManager->events();
        if (!main.runUntil([&] {
                return announced == delivered && events->pendingCount() == 0 &&
                       !coordinator->activeAccountSyncOwners.peek().contains(accounts[0]);
            })) {
            throw std::runtime_error("the coordinator did not settle");
        }
    }

    // One timed delivery through the coordinator; the messages it announced.
    std::int64_t coordinatorRound(double& seconds) {
        settleCoordinator();
        const auto before = announced;
        const auto started = Clock::now();
        const auto pid = deliver();
        if (!main.runUntil([&] { return announced > before; })) throw std::runtime_error("nothing was announced");
        seconds = std::chrono::duration<double>(Clock::now() - started).count();
        reap(pid);
        return announced - before;
    }

    void rawRound(double& seconds) {
        seconds = raw->timeDelivery([this] { return deliver(); });
    }
};

Fixture& fixture(bool threeAccountsOneBusy) {
    if (threeAccountsOneBusy) {
        static Fixture three(true);
        return three;
    }
    static Fixture one(false);
    return one;
}

void checkEqualWork(const std::string& name, bool threeAccountsOneBusy) {
    bench::requireEqualWork(name, [&] {
        auto& setup = fixture(threeAccountsOneBusy);
        std::fprintf(stderr, "%s: SQLite commits per account sync: %lld (floor 1, ratio %.1f)\n", name.c_str(),
                     static_cast<long long>(setup.commitsPerAccountSync),
                     static_cast<double>(setup.commitsPerAccountSync));
        double seconds = 0;
        const auto count = setup.coordinatorRound(seconds);
        setup.rawRound(seconds);
        if (count != 1 || setup.announcedSubjects.back() != "ping") {
            return "the coordinator announced " + std::to_string(count) + " messages";
        }
        return std::string();
    });
}

void runCoordinator(benchmark::State& state, const std::string& name, bool threeAccountsOneBusy) {
    checkEqualWork(name, threeAccountsOneBusy);
    auto& setup = fixture(threeAccountsOneBusy);
    for (auto _ : state) {
        double seconds = 0;
        if (setup.coordinatorRound(seconds) != 1) {
            state.SkipWithError("the coordinator did not announce exactly one message");
            return;
        }
        state.SetIterationTime(seconds);
    }
}

void runReference(benchmark::State& state, const std::string& name, bool threeAccountsOneBusy) {
    checkEqualWork(name, threeAccountsOneBusy);
    auto& setup = fixture(threeAccountsOneBusy);
    for (auto _ : state) {
        double seconds = 0;
        setup.rawRound(seconds);
        state.SetIterationTime(seconds);
    }
}

void OneAccount_varek(benchmark::State& state) { runCoordinator(state, "OneAccount", false); }
void OneAccount_reference(benchmark::State& state) { runReference(state, "OneAccount", false); }
void ThreeAccountsOneBusy_varek(benchmark::State& state) { runCoordinator(state, "ThreeAccountsOneBusy", true); }
void ThreeAccountsOneBusy_reference(benchmark::State& state) { runReference(state, "ThreeAccountsOneBusy", true); }

} // namespace

BENCHMARK(OneAccount_varek)->Name("OneAccount/varek")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(OneAccount_reference)
    ->Name("OneAccount/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(ThreeAccountsOneBusy_varek)
    ->Name("ThreeAccountsOneBusy/varek")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(ThreeAccountsOneBusy_reference)
    ->Name("ThreeAccountsOneBusy/reference")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

VAREK_BENCH_MAIN()
