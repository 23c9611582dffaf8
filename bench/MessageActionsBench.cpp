// Archiving many messages through the queued actions, against one UID MOVE
// of the same UIDs by a raw client.
//
// Equal-work contract. Input: 1,000 messages (VAREK_BENCH_MESSAGES
// overrides) copied before timing, for each repetition and side, from one
// seeded mailbox of the kit's Dovecot (mdbox storage) into a fresh source
// mailbox; an empty fresh destination; implicit TLS; both sides signed in
// before timing.
//   varek:     a store file of the application's model with the account,
//              the source (its rows stored by a sync before timing) and the
//              destination marked as the archive; timed from
//              QueuedMessageActions::archiveMessages of every row of the source
//              until the processing run it starts has settled them: the one
//              store transaction of the entry point, then per set of up to
//              500 moves one observation of the server, one transaction of
//              receipts before the UID MOVE of the set and one after it.
//   reference: "SELECT <source>" and one "UID MOVE 1:* <destination>",
//              read to their tagged ends; it writes no receipts, so the
//              ratio is an upper bound of what the receipts and the
//              observation cost.
// Both sides must leave the source empty and the destination holding every
// message on the server; varek must also have no unsettled action and no
// receipt left in its store. Printed per side: the wall time (median of the
// repetitions), the SQLite commits during the timed part, and the IMAP
// commands sent (counted once, untimed, through the test kit's proxy), and
// the ratio beside its goal.
#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "support/DovecotServer.h"
#include "support/FaultProxy.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace varek;
using Clock = std::chrono::steady_clock;

const std::string seedMailbox = "BenchActionsSeed";

int messageCount() {
    const char* value = std::getenv("VAREK_BENCH_MESSAGES");
    return value ? std::atoi(value) : 1'000;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class CAPins final : public foundation::TLSPinningStoring {
public:
    explicit CAPins(std::string pem) : pem_(std::move(pem)) {}
    std::vector<foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
        return {{std::vector<std::uint8_t>(pem_.begin(), pem_.end()), foundation::TLSCertificatePinFormat::pem}};
    }

private:
    std::string pem_;
};

template <typename T>
T await(foundation::NetworkRuntime& network, asio::awaitable<T> work) {
    return foundation::spawnTask(network.executor(), std::move(work), nullptr).waitBlocking();
}

template <typename T>
T onMain(foundation::HeadlessMainExecutor& main, asio::awaitable<T> work) {
    auto task = foundation::spawnTask(main.executor(), std::move(work), nullptr);
    if (!main.runUntil([&] { return task.isDone(); }, std::chrono::minutes(30)))
        throw std::runtime_error("the main executor's work did not end");
    return task.result();
}

asio::awaitable<void> seed(ostrel::imap::IMAPServer* session, std::string password, int count) {
    co_await session->connect();
    co_await session->login("alice", password);
    co_await session->createMailbox(ostrel::imap::MailboxName::fromText(seedMailbox));
    for (int i = 1; i <= count; ++i) {
        std::string message = "From: Sender <sender@varek.test>\r\nTo: alice@varek.test\r\nSubject: archive me " +
                              std::to_string(i) + "\r\nMessage-ID: <archive." + std::to_string(i) +
                              "@varek.test>\r\nDate: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody " +
                              std::to_string(i) + "\r\n";
        co_await session->append(std::move(message), ostrel::imap::MailboxName::fromText(seedMailbox), {}, std::nullopt);
    }
    co_await session->disconnect();
}

// A plain IMAP client over implicit TLS: one command at a time, each read
// to its tagged end.
class RawClient {
public:
    RawClient(const std::string& host, std::uint16_t port, const std::string& caFile, const std::string& password)
        : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.load_verify_file(caFile);
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(host));
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(stream_.next_layer(), resolver.resolve(host, std::to_string(port)));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readUntil("* OK");
        command("LOGIN alice " + password);
    }

    // The tagged status line's text after the tag ("OK ...").
    std::string command(const std::string& text) {
        const auto tag = "T" + std::to_string(++tags_);
        asio::write(stream_, asio::buffer(tag + " " + text + "\r\n"));
        auto status = readUntil(tag + " ");
        if (status.rfind("OK", 0) != 0) throw std::runtime_error(text + ": " + status);
        return status;
    }

    std::int64_t messagesIn(const std::string& mailbox) {
        const auto status = command("STATUS " + mailbox + " (MESSAGES)");
        (void)status;
        return lastMessages_;
    }

private:
    std::string readUntil(const std::string& end) {
        for (;;) {
            for (auto newline = buffer_.find("\r\n"); newline != std::string::npos; newline = buffer_.find("\r\n")) {
                const std::string line = buffer_.substr(0, newline);
                buffer_.erase(0, newline + 2);
                if (const auto at = line.find("(MESSAGES "); line.rfind("* STATUS", 0) == 0 && at != std::string::npos)
                    lastMessages_ = std::atoll(line.c_str() + at + 10);
                if (line.rfind(end, 0) == 0) return line.substr(end.size());
            }
            char chunk[65536];
            buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
        }
    }

    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
    int tags_ = 0;
    std::int64_t lastMessages_ = -1;
};

struct Mailboxes {
    std::string source;
    std::string destination;
};

// Fresh source and destination, the source holding a copy of the seed.
Mailboxes prepare(RawClient& admin, const std::string& name) {
    Mailboxes boxes{"Src" + name, "Dst" + name};
    admin.command("CREATE " + boxes.source);
    admin.command("CREATE " + boxes.destination);
    admin.command("SELECT " + seedMailbox);
    admin.command("UID COPY 1:* " + boxes.source);
    admin.command("UNSELECT");
    return boxes;
}

struct Result {
    double seconds = 0;
    std::int64_t commits = 0;
    std::size_t commands = 0;
    std::string unequal; // empty when the work was done as the contract says
};

fs::path freshStoreFile(const fs::path& directory) {
    const auto file = directory / "varek.sqlite";
    for (const auto* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix);
    return file;
}

// ---- varek -------------------------------------------------------------------

Result runVarek(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, RawClient& admin,
                const Mailboxes& boxes, const fs::path& directory, const std::string& host, std::uint16_t port,
                const testkit::FaultProxy* counting) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    store::StoreOptions options;
    options.path = freshStoreFile(directory);
    auto store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    auto account = model::EmailAccount::insert(*view);
    account.setDisplayName("Alice");
    account.setEmailAddress("alice@varek.test");
    account.setUsername("alice");
    account.setImapHost(host);
    account.setImapPort(port);
    account.setSmtpHost(dovecot.host());
    account.setSmtpPort(dovecot.submissionsPort());
    account.setUseSSL(true);
    account.setIsEnabled(true);
    for (const auto& [path, role] : {std::pair(boxes.source, "inbox"), std::pair(boxes.destination, "archive")}) {
        auto mailbox = model::Mailbox::insert(*view);
        mailbox.setName(path);
        mailbox.setPath(path);
        mailbox.setDelimiter("/");
        mailbox.setSpecialUseRaw(role);
        mailbox.setAccount(account);
    }
    view->save();

    const auto password = dovecot.user("alice").password;
    services::SyncCoordinator::Dependencies dependencies;
    dependencies.blockingPool = &pool;
    dependencies.mainExecutor = main.executor();
    dependencies.accountManager = services::EmailAccountManager::create(
        network.executor(), std::make_shared<CAPins>(fileText(dovecot.caCertPath())),
        [password](model::EmailAccountSnapshot snapshot) {
            return [](std::string login, std::string secret) -> asio::awaitable<services::AccountAuthentication> {
                co_return services::AccountAuthentication::password({std::move(login), std::move(secret)});
            }(snapshot.username, password);
        });
    // This thread runs the main executor, so it is the main thread.
    auto coordinator = services::makeSyncServices(std::move(dependencies));
    Result result;
    coordinator->configure(view);

    // The source's rows, as a sync stores them; the connection is signed in
    // before timing.
    onMain(main, [](std::shared_ptr<services::SyncCoordinator> coordinator, model::EmailAccount account,
                    std::string path) -> asio::awaitable<int> {
        auto service = co_await coordinator->accountManager()->imapService(account.snapshot());
        auto sync = std::make_shared<services::IMAPMailboxSyncService>(service);
        auto mailbox = *coordinator->fetchMailboxByPath(account.id(), path);
        for (int round = 0; round < 100 && mailbox.backfillUpperUID() != 0; ++round)
            co_await coordinator->syncEngine.get()->syncMailbox(mailbox, sync, services::MailboxSyncMode::full());
        co_return 0;
    }(coordinator, account, boxes.source));
    auto messages = coordinator->fetchMailboxByPath(account.id(), boxes.source)->messages();

    auto counter = store->newContext(store::ContextOptions("commit counter"));
    counter->processPendingMerges();
    std::int64_t commits = 0;
    counter->setMergeObserver([&](const store::SaveNotice&) { ++commits; });
    const auto commandsBefore = counting ? counting->clientLines().size() : 0;

    const auto start = Clock::now();
    onMain(main,
           [](std::shared_ptr<services::SyncCoordinator> coordinator,
              std::vector<model::Message> messages) -> asio::awaitable<int> {
               co_await coordinator->actions().archiveMessages(std::move(messages));
               co_await coordinator->actions().processPendingActions(std::nullopt);
               co_return 0;
           }(coordinator, messages));
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    counter->processPendingMerges();
    result.commits = commits;
    if (counting) result.commands = counting->clientLines().size() - commandsBefore;

    const auto count = std::int64_t(messageCount());
    const auto unsettled = view->count(store::FetchRequest(
        "Message", store::Predicate::in("pendingActionStatusRaw", {std::string("queued"), std::string("processing"),
                                                                   std::string("failed")})));
    const auto receipts = view->count(store::FetchRequest(std::string(model::MessageMutationReceipt::entityName)));
    const auto inSource = admin.messagesIn(boxes.source);
    const auto inDestination = admin.messagesIn(boxes.destination);
    if (std::int64_t(messages.size()) != count || unsettled != 0 || receipts != 0 || inSource != 0 ||
        inDestination != count) {
        result.unequal = "varek: " + std::to_string(messages.size()) + " rows archived, " + std::to_string(unsettled) +
                         " unsettled, " + std::to_string(receipts) + " receipts, server " + std::to_string(inSource) +
                         " left in the source and " + std::to_string(inDestination) + " in the destination";
    }
    onMain(main, [](std::shared_ptr<services::SyncCoordinator> coordinator, store::Uuid account) -> asio::awaitable<int> {
        co_await coordinator->accountManager()->disconnectAccount(account);
        co_return 0;
    }(coordinator, account.id()));
    coordinator.reset();
    return result;
}

// ---- reference -----------------------------------------------------------------

Result runReference(RawClient& admin, const Mailboxes& boxes, const std::string& host, std::uint16_t port,
                    const std::string& caFile, const std::string& password) {
    RawClient client(host, port, caFile, password);
    Result result;
    const auto start = Clock::now();
    client.command("SELECT " + boxes.source);
    client.command("UID MOVE 1:* " + boxes.destination);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.commands = 2;
    const auto count = std::int64_t(messageCount());
    const auto inSource = admin.messagesIn(boxes.source);
    const auto inDestination = admin.messagesIn(boxes.destination);
    if (inSource != 0 || inDestination != count) {
        result.unequal = "reference: server " + std::to_string(inSource) + " left in the source and " +
                         std::to_string(inDestination) + " in the destination";
    }
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--benchmark_repetitions=", 0) == 0) repetitions = std::max(1, std::atoi(argv[i] + 24));
    }
    OPENSSL_init_ssl(0, nullptr);
    const int count = messageCount();
    foundation::NetworkRuntime network(2);
    testkit::DovecotServer dovecot;
    testkit::DovecotServer::Variant variant;
    variant.mdbox = true;
    dovecot.start({}, variant);
    const auto password = dovecot.user("alice").password;
    {
        ostrel::imap::IMAPServer::Configuration configuration;
        configuration.host = dovecot.host();
        configuration.port = dovecot.imapsPort();
        configuration.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(dovecot.caCertPath()), true}};
        auto seeding = std::make_shared<ostrel::imap::IMAPServer>(network.executor(), configuration);
        std::cerr << "seeding " << count << " messages\n";
        await(network, seeding->perform([&](ostrel::imap::IMAPServer& s) { return seed(&s, password, count); }));
    }
    RawClient admin(dovecot.host(), dovecot.imapsPort(), dovecot.caCertPath(), password);
    const auto directory = fs::temp_directory_path() / ("varek-actions-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory);

    // The commands of each side, counted once through the kit's proxy.
    std::size_t varekCommands = 0;
    std::size_t referenceCommands = 0;
    {
        testkit::FaultProxy proxy(dovecot);
        const auto counted = runVarek(dovecot, network, admin, prepare(admin, "CountVarek"), directory, proxy.host(),
                                      proxy.port(), &proxy);
        varekCommands = counted.commands;
        const auto before = proxy.clientLines().size();
        runReference(admin, prepare(admin, "CountReference"), proxy.host(), proxy.port(), dovecot.caCertPath(),
                     password);
        // Less the LOGIN line.
        referenceCommands = proxy.clientLines().size() - before - 1;
        if (!counted.unequal.empty()) {
            std::cerr << "unequal work: " << counted.unequal << "\nNo ratio is reported.\n";
            return 2;
        }
    }

    std::vector<Result> ours;
    std::vector<Result> theirs;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        const auto name = std::to_string(repetition);
        const auto varekBoxes = prepare(admin, "Varek" + name);
        const auto referenceBoxes = prepare(admin, "Reference" + name);
        const auto ourRun = [&] {
            ours.push_back(runVarek(dovecot, network, admin, varekBoxes, directory, dovecot.host(),
                                    dovecot.imapsPort(), nullptr));
        };
        const auto theirRun = [&] {
            theirs.push_back(runReference(admin, referenceBoxes, dovecot.host(), dovecot.imapsPort(),
                                          dovecot.caCertPath(), password));
        };
        // Alternate which side goes first, so load changes fall on both.
        if (repetition % 2 == 0) {
            ourRun();
            theirRun();
        } else {
            theirRun();
            ourRun();
        }
        for (const auto* result : {&ours.back(), &theirs.back()}) {
            if (!result->unequal.empty()) {
                std::cerr << "unequal work: " << result->unequal << "\nNo ratio is reported.\n";
                fs::remove_all(directory);
                return 2;
            }
        }
    }
    fs::remove_all(directory);

    std::vector<double> varekSeconds;
    std::vector<double> referenceSeconds;
    std::vector<double> ratios;
    std::vector<double> commits;
    for (int i = 0; i < repetitions; ++i) {
        varekSeconds.push_back(ours[std::size_t(i)].seconds);
        referenceSeconds.push_back(theirs[std::size_t(i)].seconds);
        ratios.push_back(ours[std::size_t(i)].seconds / theirs[std::size_t(i)].seconds);
        commits.push_back(double(ours[std::size_t(i)].commits));
    }
    const double varekTime = median(varekSeconds);
    const double referenceTime = median(referenceSeconds);
    std::printf("ArchiveMessages/%d (median of %d)\n", count, repetitions);
    std::printf("  varek:     %8.3f s  %7.0f messages/s  %6.0f SQLite commits  %6zu IMAP commands (%.2f a message)\n",
                varekTime, count / varekTime, median(commits), varekCommands, double(varekCommands) / count);
    std::printf("  reference: %8.3f s  %7.0f messages/s  %6d SQLite commits  %6zu IMAP commands\n", referenceTime,
                count / referenceTime, 0, referenceCommands);
    constexpr double goal = 3.0;
    std::printf("  ratio varek/reference (time): %.2f  (min %.2f, max %.2f)  goal <=%.1f: %s\n", median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()), goal,
                median(ratios) <= goal ? "met" : "missed");
    return 0;
}
