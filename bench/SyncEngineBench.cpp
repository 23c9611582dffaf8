// The first sync of a large mailbox into the store through the sync engine,
// against a raw client that fetches the same header items with one
// UID FETCH and inserts the rows with plain batched SQLite inserts.
//
// Equal-work contract. Input: 10,000 seeded messages (VAREK_BENCH_MESSAGES
// overrides) in one mailbox of the kit's Dovecot on mdbox storage, over
// implicit TLS, signed in before timing on both sides.
//   varek:     an empty store file (the application's model) with the
//              account and mailbox rows; SyncEngine::syncMailbox in delta
//              windows of 500 UIDs from UID 1 until the stored UIDNEXT
//              reaches the server's: SELECT, the header pages, the header
//              apply on a private context, one save per window, the merge
//              into the view context on the (headless) main executor. The
//              fetch and apply stages are called one after the other as the
//              driver does, so their times print apart.
//   reference: one "UID FETCH 1:* (<the same summary items>)" read to its
//              tagged end, the UID of every FETCH response taken from it,
//              and one row per UID inserted into a store file of the same
//              model with a prepared INSERT of every Message column, in
//              transactions of 500 rows.
// Both sides must end with one row per seeded message. Printed per side:
// messages per second (median of the repetitions), the peak resident size
// during the run, the number of SQLite commits, and for varek the longest
// single handler on the main executor. The goal is a time ratio of 1.5.
#include "ostrel/imap/commands/FetchCommands.h"
#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/services/sync/SyncEngine.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StringArrayTransformer.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "PeakMemory.h"
#include "support/DovecotServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace varek;
using Clock = std::chrono::steady_clock;

const std::string mailboxName = "BenchSync";
constexpr std::size_t rowsPerCommit = 500;

int messageCount() {
    const char* value = std::getenv("VAREK_BENCH_MESSAGES");
    return value ? std::atoi(value) : 10'000;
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

asio::awaitable<void> seed(ostrel::imap::IMAPServer* session, std::string password, int count) {
    co_await session->connect();
    co_await session->login("alice", password);
    co_await session->createMailbox(mailboxName);
    for (int i = 1; i <= count; ++i) {
        std::string message = "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
                              "@varek.test>\r\nTo: alice@varek.test\r\nSubject: sync message " + std::to_string(i) +
                              "\r\nMessage-ID: <sync." + std::to_string(i) +
                              "@varek.test>\r\nDate: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody " + std::to_string(i) +
                              "\r\n";
        co_await session->append(std::move(message), mailboxName, {}, std::nullopt);
    }
    co_await session->disconnect();
}

asio::awaitable<void> signIn(std::shared_ptr<services::IMAPService> service, std::string password) {
    co_await service->connect();
    co_await service->login("alice", password);
}

struct Result {
    double seconds = 0;
    std::int64_t rows = 0;
    std::int64_t commits = 0;
    double peakMiB = 0;
    double longestMainBlockMs = 0;
    double fetchSeconds = 0;
    double applySeconds = 0;
};

fs::path freshStoreFile(const fs::path& directory, const std::string& name) {
    const auto file = directory / name;
    for (const auto* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix);
    return file;
}

// ---- varek -------------------------------------------------------------------

Result runVarek(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& directory) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    store::StoreOptions options;
    options.path = freshStoreFile(directory, "varek.sqlite");
    auto store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    auto account = model::EmailAccount::insert(*view);
    account.setDisplayName("Alice");
    account.setEmailAddress("alice@varek.test");
    account.setUsername("alice");
    account.setImapHost(dovecot.host());
    account.setImapPort(dovecot.imapsPort());
    account.setSmtpHost(dovecot.host());
    account.setSmtpPort(dovecot.submissionPort());
    account.setUseSSL(true);
    account.setIsEnabled(true);
    auto mailbox = model::Mailbox::insert(*view);
    mailbox.setName(mailboxName);
    mailbox.setPath(mailboxName);
    mailbox.setDelimiter("/");
    mailbox.setSpecialUseRaw("");
    mailbox.setAccount(account);
    view->save();
    Result result;
    view->setMergeObserver([&](const store::SaveNotice&) { ++result.commits; });
    services::SyncEngine engine(view, nullptr, pool, nullptr, nullptr);

    services::IMAPService::Configuration settings{dovecot.host(), dovecot.imapsPort(), true, std::nullopt,
                                                  std::nullopt};
    auto imap = services::IMAPService::create(network.executor(), settings,
                                              std::make_shared<CAPins>(fileText(dovecot.caCertPath())));
    await(network, signIn(imap, dovecot.user("alice").password));
    auto connection = std::make_shared<services::IMAPMailboxSyncService>(imap);
    const auto target = std::uint32_t(messageCount() + 1);

    bench::resetPeakMemory();
    const auto start = Clock::now();
    // The driver's two stages timed apart, so the report shows where the
    // time goes (the same calls syncMailbox makes, minus its account guard).
    Clock::duration fetching{};
    Clock::duration applying{};
    auto task = foundation::spawnTask(
        main.executor(),
        [](services::SyncEngine& engine, model::Mailbox mailbox,
           std::shared_ptr<services::MailboxSyncServicing> service, std::uint32_t target, Clock::duration& fetching,
           Clock::duration& applying) -> asio::awaitable<void> {
            const auto accountId = mailbox.account()->id();
            services::SyncCheckpoint checkpoint = []() -> asio::awaitable<void> { co_return; };
            while (mailbox.uidNext().value_or(1) < target) {
                const auto before = Clock::now();
                auto fetch = services::SyncEngine::fetchMailboxPayload(
                    services::MailboxSyncTarget::fromMailbox(mailbox, accountId),
                    services::MailboxSyncMode::delta(std::uint32_t(mailbox.uidNext().value_or(1))), service,
                    checkpoint);
                auto payload = co_await std::move(fetch);
                const auto fetched = Clock::now();
                auto apply = engine.applyMailboxSyncPayload(std::move(payload));
                co_await std::move(apply);
                fetching += fetched - before;
                applying += Clock::now() - fetched;
            }
        }(engine, mailbox, connection, target, fetching, applying),
        nullptr);
    // Runs the main executor one handler at a time, timing each.
    auto& context = main.context();
    Clock::duration longest{};
    while (!task.isDone()) {
        const auto before = Clock::now();
        if (context.poll_one() == 0) {
            context.restart();
            std::this_thread::yield();
            continue;
        }
        longest = std::max(longest, Clock::now() - before);
    }
    task.result();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.longestMainBlockMs = std::chrono::duration<double, std::milli>(longest).count();
    result.fetchSeconds = std::chrono::duration<double>(fetching).count();
    result.applySeconds = std::chrono::duration<double>(applying).count();
    result.rows = store->newContext(store::ContextOptions("count"))->count(store::FetchRequest("Message"));
    await(network, imap->disconnect());
    return result;
}

// ---- reference -----------------------------------------------------------------

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

class RawClient {
public:
    explicit RawClient(testkit::DovecotServer& dovecot)
        : context_(asio::ssl::context::tls_client), stream_(io_, context_) {
        context_.load_verify_file(dovecot.caCertPath());
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification(dovecot.host()));
        asio::ip::tcp::resolver resolver(io_);
        asio::connect(stream_.next_layer(), resolver.resolve(dovecot.host(), std::to_string(dovecot.imapsPort())));
        stream_.next_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        readUntil("* OK", nullptr);
        command("L LOGIN alice " + dovecot.user("alice").password, nullptr);
    }

    std::vector<std::int64_t> fetchAll() {
        std::vector<std::int64_t> uids;
        command("S SELECT " + mailboxName, nullptr);
        command("F UID FETCH 1:* " + ostrel::imap::MessageSummaryRequest::attributeList(), &uids);
        return uids;
    }

private:
    void command(const std::string& line, std::vector<std::int64_t>* uids) {
        asio::write(stream_, asio::buffer(line + "\r\n"));
        readUntil(line.substr(0, 2), uids);
    }

    void readUntil(const std::string& end, std::vector<std::int64_t>* uids) {
        for (;;) {
            for (auto newline = buffer_.find("\r\n"); newline != std::string::npos; newline = buffer_.find("\r\n")) {
                const std::string_view line(buffer_.data(), newline);
                if (line.starts_with(end)) {
                    buffer_.erase(0, newline + 2);
                    return;
                }
                if (uids && line.starts_with("* ") && line.find(" FETCH (") != std::string_view::npos) {
                    if (const auto at = line.find("UID "); at != std::string_view::npos) {
                        uids->push_back(std::atoll(std::string(line.substr(at + 4, 12)).c_str()));
                    }
                }
                buffer_.erase(0, newline + 2);
            }
            char chunk[65536];
            buffer_.append(chunk, stream_.read_some(asio::buffer(chunk)));
        }
    }

    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

Result runReference(testkit::DovecotServer& dovecot, const fs::path& directory) {
    const auto file = freshStoreFile(directory, "reference.sqlite");
    {
        store::StoreOptions options;
        options.path = file;
        store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    }
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA secure_delete = ON"}) {
        check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db);
    }
    const auto& message = *store::CoreDataModel::sharedModel()->entity("Message");
    static const store::Bytes emptyList = store::StringArrayTransformer::transform(store::StringList{})->bytes;
    std::string columns = "\"_opt\"";
    std::string marks = "1";
    for (const auto& attribute : message.attributes) {
        columns += ", \"" + attribute.name + "\"";
        marks += ", ?";
    }
    sqlite3_stmt* insert = nullptr;
    check(sqlite3_prepare_v2(db, ("INSERT INTO \"Message\" (" + columns + ") VALUES (" + marks + ")").c_str(), -1,
                             &insert, nullptr),
          db);
    RawClient client(dovecot);
    Result result;

    bench::resetPeakMemory();
    const auto start = Clock::now();
    const auto uids = client.fetchAll();
    const std::string subject = "sync message";
    const std::string sender = "sender@varek.test";
    for (std::size_t first = 0; first < uids.size(); first += rowsPerCommit) {
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        for (std::size_t i = first; i < std::min(uids.size(), first + rowsPerCommit); ++i) {
            const auto id = store::Uuid::random();
            int index = 1;
            for (const auto& attribute : message.attributes) {
                const auto& name = attribute.name;
                if (name == "id") {
                    sqlite3_bind_blob(insert, index, id.bytes.data(), 16, SQLITE_TRANSIENT);
                } else if (name == "uid") {
                    sqlite3_bind_int64(insert, index, uids[i]);
                } else if (name == "subject" || name == "snippet") {
                    sqlite3_bind_text(insert, index, subject.data(), int(subject.size()), SQLITE_STATIC);
                } else if (name == "fromAddress") {
                    sqlite3_bind_text(insert, index, sender.data(), int(sender.size()), SQLITE_STATIC);
                } else if (attribute.type == store::AttributeType::StringArray) {
                    sqlite3_bind_blob(insert, index, emptyList.data(), int(emptyList.size()), SQLITE_STATIC);
                } else if (const auto* flag = std::get_if<bool>(&attribute.defaultValue)) {
                    sqlite3_bind_int64(insert, index, *flag ? 1 : 0);
                } else if (const auto* number = std::get_if<std::int64_t>(&attribute.defaultValue)) {
                    sqlite3_bind_int64(insert, index, *number);
                } else {
                    sqlite3_bind_null(insert, index);
                }
                ++index;
            }
            check(sqlite3_step(insert), db);
            sqlite3_reset(insert);
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        ++result.commits;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.rows = std::int64_t(uids.size());
    sqlite3_finalize(insert);
    sqlite3_close(db);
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
    {
        ostrel::imap::IMAPServer::Configuration configuration;
        configuration.host = dovecot.host();
        configuration.port = dovecot.imapsPort();
        configuration.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(dovecot.caCertPath()), true}};
        auto seeding = std::make_shared<ostrel::imap::IMAPServer>(network.executor(), configuration);
        const auto password = dovecot.user("alice").password;
        std::cerr << "seeding " << count << " messages\n";
        await(network, seeding->perform([&](ostrel::imap::IMAPServer& s) { return seed(&s, password, count); }));
    }
    const auto directory = fs::temp_directory_path() / ("varek-sync-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory);

    std::vector<Result> ours;
    std::vector<Result> theirs;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // Alternate which side goes first, so load changes fall on both.
        if (repetition % 2 == 0) {
            ours.push_back(runVarek(dovecot, network, directory));
            theirs.push_back(runReference(dovecot, directory));
        } else {
            theirs.push_back(runReference(dovecot, directory));
            ours.push_back(runVarek(dovecot, network, directory));
        }
        if (ours.back().rows != count || theirs.back().rows != count) {
            std::cerr << "unequal work: varek stored " << ours.back().rows << " rows, the reference "
                      << theirs.back().rows << ", of " << count << "\nNo ratio is reported.\n";
            fs::remove_all(directory);
            return 2;
        }
    }
    fs::remove_all(directory);

    const auto column = [](const std::vector<Result>& results, auto field) {
        std::vector<double> values;
        for (const auto& result : results)
            values.push_back(double(field(result)));
        return median(values);
    };
    const double varekSeconds = column(ours, [](const Result& r) { return r.seconds; });
    const double referenceSeconds = column(theirs, [](const Result& r) { return r.seconds; });
    std::printf("FirstSync/%d (median of %d)\n", count, repetitions);
    std::printf("  varek:     %8.0f messages/s  peak %7.1f MiB  %4.0f commits  longest main block %.1f ms\n",
                count / varekSeconds, column(ours, [](const Result& r) { return r.peakMiB; }),
                column(ours, [](const Result& r) { return r.commits; }),
                column(ours, [](const Result& r) { return r.longestMainBlockMs; }));
    std::printf("  varek split: header fetch %.2f s, apply (write, save, merge) %.2f s\n",
                column(ours, [](const Result& r) { return r.fetchSeconds; }),
                column(ours, [](const Result& r) { return r.applySeconds; }));
    std::printf("  reference: %8.0f messages/s  peak %7.1f MiB  %4.0f commits\n", count / referenceSeconds,
                column(theirs, [](const Result& r) { return r.peakMiB; }),
                column(theirs, [](const Result& r) { return r.commits; }));
    std::printf("  ratio varek/reference (time): %.2f  (goal 1.50)\n", varekSeconds / referenceSeconds);
    return 0;
}
