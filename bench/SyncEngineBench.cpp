// The first sync of a large mailbox into the store through the sync engine,
// against a raw client that fetches the same header items with one
// UID FETCH and inserts the same rows with plain batched SQLite inserts;
// and the removal of 50,000 stored messages in bounded pages against one
// raw SQLite DELETE.
//
// First sync, equal-work contract. Input: 10,000 seeded messages in one
// mailbox of the kit's Dovecot on mdbox storage (VAREK_BENCH_SIZES, a comma
// list, chooses the sizes: "10000,100000" adds the large case), over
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
//              and, per 500 UIDs, one transaction of prepared INSERTs of the
//              very rows the sync stored for those messages (the messages,
//              their conversation identifiers and rule queue entries, read
//              from varek's store file before timing, every column). A
//              second reference inserts only a message row per UID with
//              placeholder values, the lighter work compared before.
// Every side must end with the same rows. Printed per side: messages per
// second (median of the repetitions), the growth of the resident size over
// the run, the number of SQLite commits, and for varek the longest time the
// main executor (an event loop that sleeps while idle) could not answer. Goals: a time ratio of 1.5, memory flat in
// the message count, no main-executor handler over 50 ms.
//
// Bounded deletion: 50,000 stored messages of one mailbox that the server
// no longer lists, removed by SyncEngine::deleteMessagesInBoundedPages
// (pages of 500, each saved, merged into the view context and reported)
// against "DELETE FROM Message WHERE mailbox = ?" in one transaction on a
// copy of the same file.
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
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "PeakMemory.h"
#include "StoredRows.h"
#include "support/DovecotServer.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <openssl/ssl.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace varek;
using Clock = std::chrono::steady_clock;
using bench::StoredRows;

constexpr std::size_t rowsPerCommit = 500;
constexpr int deletionRows = 50'000;

std::vector<int> firstSyncSizes() {
    std::vector<int> sizes;
    std::istringstream list(std::getenv("VAREK_BENCH_SIZES") ? std::getenv("VAREK_BENCH_SIZES") : "10000");
    for (std::string item; std::getline(list, item, ',');) {
        if (std::atoi(item.c_str()) > 0) sizes.push_back(std::atoi(item.c_str()));
    }
    return sizes;
}

std::string mailboxFor(int count) { return "BenchSync" + std::to_string(count); }

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The resident size now; the peak is read from PeakMemory.h.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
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

// The mailbox, created and filled over one session (sessions side by side
// only slow an mdbox mailbox down).
asio::awaitable<void> seed(ostrel::imap::IMAPServer* session, std::string password, std::string mailbox, int count) {
    co_await session->connect();
    co_await session->login("alice", password);
    co_await session->createMailbox(mailbox);
    for (int i = 1; i <= count; ++i) {
        std::string message = "From: Sender " + std::to_string(i % 97) + " <sender" + std::to_string(i % 97) +
                              "@varek.test>\r\nTo: alice@varek.test\r\nSubject: sync message " + std::to_string(i) +
                              "\r\nMessage-ID: <sync." + std::to_string(i) +
                              "@varek.test>\r\nDate: Thu, 17 Dec 2026 01:00:00 +0000\r\n\r\nBody " + std::to_string(i) +
                              "\r\n";
        co_await session->append(std::move(message), mailbox, {}, std::nullopt);
    }
    co_await session->disconnect();
}

void seedMailbox(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const std::string& mailbox,
                 int count) {
    std::cerr << "seeding " << count << " messages\n";
    ostrel::imap::IMAPServer::Configuration configuration;
    configuration.host = dovecot.host();
    configuration.port = dovecot.imapsPort();
    configuration.pinnedCertificates =
        std::vector<ostrel::net::PinnedCertificate>{{fileText(dovecot.caCertPath()), true}};
    const auto password = dovecot.user("alice").password;
    auto session = std::make_shared<ostrel::imap::IMAPServer>(network.executor(), configuration);
    await(network, session->perform([&](ostrel::imap::IMAPServer& s) { return seed(&s, password, mailbox, count); }));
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
    double growthMiB = 0;
    double longestMainBlockMs = 0;
    double fetchSeconds = 0;
    double applySeconds = 0;
    std::int64_t viewObjects = 0; // objects the view context holds at the end
};

fs::path freshStoreFile(const fs::path& directory, const std::string& name) {
    const auto file = directory / name;
    for (const auto* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix);
    return file;
}

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

// A store file of the application's model holding alice's account and one
// mailbox, and its view context on `main`.
struct BenchStore {
    BenchStore(const fs::path& file, foundation::HeadlessMainExecutor& main, testkit::DovecotServer* dovecot,
               const std::string& mailboxName) {
        store::StoreOptions options;
        options.path = file;
        store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        view = store->newContext(store::ContextOptions("view", main.executor()));
        auto account = model::EmailAccount::insert(*view);
        account.setDisplayName("Alice");
        account.setEmailAddress("alice@varek.test");
        account.setUsername("alice");
        account.setImapHost(dovecot ? dovecot->host() : "127.0.0.1");
        account.setImapPort(dovecot ? dovecot->imapsPort() : 993);
        account.setSmtpHost(dovecot ? dovecot->host() : "127.0.0.1");
        account.setSmtpPort(dovecot ? dovecot->submissionPort() : 587);
        account.setUseSSL(true);
        account.setIsEnabled(true);
        auto row = model::Mailbox::insert(*view);
        row.setName(mailboxName);
        row.setPath(mailboxName);
        row.setDelimiter("/");
        row.setSpecialUseRaw("");
        row.setAccount(account);
        view->save();
        mailbox = row.object().objectId();
    }

    std::shared_ptr<store::PersistentStore> store;
    std::shared_ptr<store::ObjectContext> view;
    store::ObjectId mailbox;
};

// Runs `task` on the main executor, which waits as an event loop does, and
// returns the longest time the executor could not answer: a tick due every
// millisecond is late by as long as a handler held the thread (or the system
// did not run it).
template <typename T>
Clock::duration runMeasuringStalls(foundation::HeadlessMainExecutor& main, foundation::Task<T>& task) {
    auto& context = main.context();
    asio::steady_timer tick(context);
    Clock::time_point due;
    Clock::duration longest{};
    std::function<void()> arm = [&] {
        due = Clock::now() + std::chrono::milliseconds(1);
        tick.expires_at(due);
        tick.async_wait([&](boost::system::error_code error) {
            if (error) return;
            longest = std::max(longest, Clock::now() - due);
            arm();
        });
    };
    arm();
    while (!task.isDone())
        context.run_one();
    tick.cancel();
    context.poll();
    return longest;
}

// ---- varek -------------------------------------------------------------------

Result runVarek(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& file, int count) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    BenchStore bench(freshStoreFile(file.parent_path(), file.filename()), main, &dovecot, mailboxFor(count));
    auto& view = bench.view;
    Result result;
    view->setMergeObserver([&](const store::SaveNotice&) { ++result.commits; });
    services::SyncEngine engine(view, nullptr, pool, nullptr, nullptr);

    services::IMAPService::Configuration settings{dovecot.host(), dovecot.imapsPort(), true, std::nullopt,
                                                  std::nullopt};
    auto imap = services::IMAPService::create(network.executor(), settings,
                                              std::make_shared<CAPins>(fileText(dovecot.caCertPath())));
    await(network, signIn(imap, dovecot.user("alice").password));
    auto connection = std::make_shared<services::IMAPMailboxSyncService>(imap);
    const auto target = std::uint32_t(count + 1);
    const model::Mailbox mailbox(view->existingObject(bench.mailbox));

    const double startMiB = residentMiB();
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
    const auto longest = runMeasuringStalls(main, task);
    task.result();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.growthMiB = result.peakMiB - startMiB;
    result.longestMainBlockMs = std::chrono::duration<double, std::milli>(longest).count();
    result.fetchSeconds = std::chrono::duration<double>(fetching).count();
    result.applySeconds = std::chrono::duration<double>(applying).count();
    result.rows = bench.store->newContext(store::ContextOptions("count"))->count(store::FetchRequest("Message"));
    result.viewObjects = std::int64_t(view->registeredObjectCount());
    await(network, imap->disconnect());
    return result;
}

// ---- reference -----------------------------------------------------------------

class RawClient {
public:
    RawClient(testkit::DovecotServer& dovecot, std::string mailbox)
        : mailbox_(std::move(mailbox)), context_(asio::ssl::context::tls_client), stream_(io_, context_) {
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
        command("S SELECT " + mailbox_, nullptr);
        command("F UID FETCH 1:* " + ostrel::imap::MessageSummaryRequest::attributeList(), &uids);
        return uids;
    }

    // The exchanges the sync makes, with nothing done on the answers: per
    // window of 500 UIDs one SELECT, the SEARCH UNSEEN that counts the
    // unread messages after it, and one UID FETCH per 25 UIDs, each sent
    // once the previous one is answered. The least time that shape costs.
    std::vector<std::int64_t> fetchInWindows(std::int64_t lastUID) {
        std::vector<std::int64_t> uids;
        for (std::int64_t window = 1; window <= lastUID; window += 500) {
            command("S SELECT " + mailbox_, nullptr);
            command("U SEARCH UNSEEN", nullptr);
            for (std::int64_t chunk = window; chunk < std::min(window + 500, lastUID + 1); chunk += 25) {
                const auto last = std::min({chunk + 24, window + 499, lastUID});
                command("F UID FETCH " + std::to_string(chunk) + ":" + std::to_string(last) + " " +
                            ostrel::imap::MessageSummaryRequest::attributeList(),
                        &uids);
            }
        }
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

    std::string mailbox_;
    asio::io_context io_;
    asio::ssl::context context_;
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    std::string buffer_;
};

// A raw connection to a store file of the model. The model's text-index
// triggers call the store's fold function, so the raw side registers it too
// and keeps the same index up to date.
sqlite3* openRawConnection(const fs::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    store::registerFoldFunction(db);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA secure_delete = ON"}) {
        check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db);
    }
    return db;
}

// A store file of the model, empty, opened raw.
sqlite3* openRawStore(const fs::path& file) {
    {
        store::StoreOptions options;
        options.path = file;
        store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    }
    return openRawConnection(file);
}

// One UID FETCH, then per 500 UIDs one transaction inserting, for each
// UID, the rows the sync stored for that message.
Result runReference(testkit::DovecotServer& dovecot, const fs::path& file, const StoredRows& rows, int count) {
    sqlite3* db = openRawStore(freshStoreFile(file.parent_path(), file.filename()));
    struct Insert {
        const StoredRows::Table* table;
        sqlite3_stmt* statement = nullptr;
        std::map<std::int64_t, std::vector<std::size_t>> rowsByLink; // uid, or the message's key
    };
    std::vector<Insert> inserts;
    std::map<std::int64_t, std::int64_t> keyOfUID;
    for (const auto& table : rows.tables()) {
        std::string columns;
        std::string marks;
        for (const auto& column : table.columns) {
            columns += (columns.empty() ? "\"" : ", \"") + column + "\"";
            marks += marks.empty() ? "?" : ", ?";
        }
        Insert insert{&table, nullptr, {}};
        check(sqlite3_prepare_v2(
                  db, ("INSERT INTO \"" + table.name + "\" (" + columns + ") VALUES (" + marks + ")").c_str(), -1,
                  &insert.statement, nullptr),
              db);
        for (std::size_t row = 0; row < table.rowStart.size(); ++row) {
            const auto link = StoredRows::integerAt(table, row, table.linkColumn);
            insert.rowsByLink[link].push_back(row);
            if (table.name == "Message") keyOfUID[link] = StoredRows::integerAt(table, row, table.keyColumn);
        }
        inserts.push_back(std::move(insert));
    }
    RawClient client(dovecot, mailboxFor(count));
    Result result;

    const double startMiB = residentMiB();
    bench::resetPeakMemory();
    const auto start = Clock::now();
    const auto uids = client.fetchAll();
    const auto fetched = Clock::now();
    for (std::size_t first = 0; first < uids.size(); first += rowsPerCommit) {
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        for (std::size_t i = first; i < std::min(uids.size(), first + rowsPerCommit); ++i) {
            for (auto& insert : inserts) {
                const bool message = insert.table->name == "Message";
                const auto link = message ? uids[i] : keyOfUID[uids[i]];
                const auto found = insert.rowsByLink.find(link);
                if (found == insert.rowsByLink.end()) continue;
                for (const auto row : found->second) {
                    StoredRows::bind(*insert.table, row, insert.statement);
                    check(sqlite3_step(insert.statement), db);
                    sqlite3_reset(insert.statement);
                    ++result.rows;
                }
            }
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
        ++result.commits;
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.fetchSeconds = std::chrono::duration<double>(fetched - start).count();
    result.applySeconds = std::chrono::duration<double>(Clock::now() - fetched).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.growthMiB = result.peakMiB - startMiB;
    for (auto& insert : inserts)
        sqlite3_finalize(insert.statement);
    sqlite3_close(db);
    return result;
}

// The lighter reference: a message row per UID, placeholder values.
Result runPlaceholderReference(testkit::DovecotServer& dovecot, const fs::path& file, int count) {
    sqlite3* db = openRawStore(freshStoreFile(file.parent_path(), file.filename()));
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
    RawClient client(dovecot, mailboxFor(count));
    Result result;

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
    result.rows = std::int64_t(uids.size());
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return result;
}

// The raw client making the sync's exchanges alone (see fetchInWindows).
Result runExchangeFloor(testkit::DovecotServer& dovecot, int count) {
    RawClient client(dovecot, mailboxFor(count));
    Result result;
    const auto start = Clock::now();
    result.rows = std::int64_t(client.fetchInWindows(count).size());
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// ---- bounded deletion ------------------------------------------------------------

// The store file with `count` messages in its one mailbox, written through
// a context of the store in large saves.
void seedStoredMessages(const fs::path& file, int count) {
    foundation::HeadlessMainExecutor main;
    BenchStore bench(file, main, nullptr, "BenchDeletion");
    auto context = bench.store->newContext(store::ContextOptions("seed"));
    for (int first = 1; first <= count; first += 5000) {
        auto& row = context->existingObject(bench.mailbox);
        for (int uid = first; uid < std::min(first + 5000, count + 1); ++uid) {
            auto message = model::Message::insert(*context);
            message.setUid(uid);
            message.setSubject("stored message " + std::to_string(uid));
            message.setFromAddress("sender" + std::to_string(uid % 97) + "@varek.test");
            message.setMessageId("<stored." + std::to_string(uid) + "@varek.test>");
            message.setSnippet("Body " + std::to_string(uid));
            message.setDate(store::now());
            message.setReceivedDate(store::now());
            message.setMailbox(model::Mailbox(row));
        }
        context->save();
        context->reset();
    }
}

void copyStoreFile(const fs::path& from, const fs::path& to) {
    freshStoreFile(to.parent_path(), to.filename());
    for (const auto* suffix : {"", "-wal", "-shm"}) {
        if (fs::exists(from.string() + suffix)) fs::copy_file(from.string() + suffix, to.string() + suffix);
    }
}

Result runVarekDeletion(const fs::path& seeded, const fs::path& file) {
    copyStoreFile(seeded, file);
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    store::StoreOptions options;
    options.path = file;
    auto store = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    auto view = store->newContext(store::ContextOptions("view", main.executor()));
    store::FetchRequest mailboxes("Mailbox");
    const auto mailbox = view->fetch(mailboxes).at(0)->objectId();
    Result result;
    services::SyncEngine engine(view, nullptr, pool, nullptr, nullptr);
    std::int64_t reported = 0;

    const double startMiB = residentMiB();
    bench::resetPeakMemory();
    const auto start = Clock::now();
    auto task = foundation::spawnTask(
        main.executor(),
        engine.deleteMessagesInBoundedPages(
            services::MessageDeletionScope::fullMembership({}, "BenchDeletion"), mailbox,
            [&](const std::vector<store::Uuid>& ids) { reported += std::int64_t(ids.size()); }, true),
        nullptr);
    const auto longest = runMeasuringStalls(main, task);
    const auto metrics = task.result();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.growthMiB = result.peakMiB - startMiB;
    result.longestMainBlockMs = std::chrono::duration<double, std::milli>(longest).count();
    result.commits = metrics.committedPageCount;
    const auto left = store->newContext(store::ContextOptions("count"))->count(store::FetchRequest("Message"));
    result.rows = reported == metrics.deletedMessageCount && left == 0 ? metrics.deletedMessageCount : -1;
    return result;
}

Result runReferenceDeletion(const fs::path& seeded, const fs::path& file) {
    copyStoreFile(seeded, file);
    sqlite3* db = openRawConnection(file);
    sqlite3_stmt* remove = nullptr;
    check(sqlite3_prepare_v2(db, "DELETE FROM \"Message\" WHERE \"mailbox\" = (SELECT \"_pk\" FROM \"Mailbox\")", -1,
                             &remove, nullptr),
          db);
    Result result;
    const double startMiB = residentMiB();
    bench::resetPeakMemory();
    const auto start = Clock::now();
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    check(sqlite3_step(remove), db);
    result.rows = sqlite3_changes(db);
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.growthMiB = result.peakMiB - startMiB;
    result.commits = 1;
    sqlite3_finalize(remove);
    sqlite3_close(db);
    return result;
}

// ---- report ----------------------------------------------------------------------

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

template <typename Field>
double column(const std::vector<Result>& results, Field field) {
    std::vector<double> values;
    for (const auto& result : results)
        values.push_back(double(field(result)));
    return median(values);
}

double seconds(const std::vector<Result>& results) {
    return column(results, [](const Result& r) { return r.seconds; });
}

bool firstSync(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& directory,
               int count, int repetitions) {
    seedMailbox(dovecot, network, mailboxFor(count), count);
    std::vector<Result> ours;
    std::vector<Result> theirs;
    std::vector<Result> placeholders;
    std::vector<Result> floors;
    std::optional<StoredRows> rows;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        // The reference needs varek's rows, so varek runs first once; then
        // the order alternates, so load changes fall on both.
        if (repetition % 2 == 0) {
            ours.push_back(runVarek(dovecot, network, directory / "varek.sqlite", count));
            if (!rows) rows.emplace(directory / "varek.sqlite");
            theirs.push_back(runReference(dovecot, directory / "reference.sqlite", *rows, count));
        } else {
            theirs.push_back(runReference(dovecot, directory / "reference.sqlite", *rows, count));
            ours.push_back(runVarek(dovecot, network, directory / "varek.sqlite", count));
        }
        placeholders.push_back(runPlaceholderReference(dovecot, directory / "placeholder.sqlite", count));
        floors.push_back(runExchangeFloor(dovecot, count));
        if (ours.back().rows != count || theirs.back().rows != rows->rowCount() || placeholders.back().rows != count) {
            std::cerr << "unequal work: varek stored " << ours.back().rows << " messages of " << count
                      << ", the reference " << theirs.back().rows << " rows of " << rows->rowCount()
                      << "\nNo ratio is reported.\n";
            return false;
        }
    }
    const double varekSeconds = seconds(ours);
    const double referenceSeconds = seconds(theirs);
    std::printf("FirstSync/%d (median of %d)\n", count, repetitions);
    std::printf("  varek:     %8.0f messages/s  peak growth %6.1f MiB  %5.0f commits  longest main block %.1f ms"
                "  (goal 50 ms)\n",
                count / varekSeconds, column(ours, [](const Result& r) { return r.growthMiB; }),
                column(ours, [](const Result& r) { return r.commits; }),
                column(ours, [](const Result& r) { return r.longestMainBlockMs; }));
    std::printf("  varek split: header fetch %.2f s, apply (write, save, merge) %.2f s; the view context holds %.0f "
                "objects after the sync\n",
                column(ours, [](const Result& r) { return r.fetchSeconds; }),
                column(ours, [](const Result& r) { return r.applySeconds; }),
                column(ours, [](const Result& r) { return r.viewObjects; }));
    std::printf("  reference: %8.0f messages/s  peak growth %6.1f MiB  %5.0f commits  (%lld rows)\n",
                count / referenceSeconds, column(theirs, [](const Result& r) { return r.growthMiB; }),
                column(theirs, [](const Result& r) { return r.commits; }), static_cast<long long>(rows->rowCount()));
    std::printf("  reference split: one UID FETCH %.2f s, inserts %.2f s\n",
                column(theirs, [](const Result& r) { return r.fetchSeconds; }),
                column(theirs, [](const Result& r) { return r.applySeconds; }));
    std::printf("  the sync's exchanges alone (SELECT, SEARCH UNSEEN, 25-UID FETCHes per window; raw): %.2f s\n",
                seconds(floors));
    std::printf("  ratio varek/reference (time): %.2f  (goal 1.50)\n", varekSeconds / referenceSeconds);
    std::printf("  ratio varek/placeholder reference (message rows only, %.2f s): %.2f\n", seconds(placeholders),
                varekSeconds / seconds(placeholders));
    return true;
}

bool boundedDeletion(const fs::path& directory, int repetitions) {
    const auto seeded = directory / "deletion-seed.sqlite";
    std::cerr << "storing " << deletionRows << " messages\n";
    seedStoredMessages(seeded, deletionRows);
    std::vector<Result> ours;
    std::vector<Result> theirs;
    for (int repetition = 0; repetition < repetitions; ++repetition) {
        ours.push_back(runVarekDeletion(seeded, directory / "deletion-varek.sqlite"));
        theirs.push_back(runReferenceDeletion(seeded, directory / "deletion-reference.sqlite"));
        if (ours.back().rows != deletionRows || theirs.back().rows != deletionRows) {
            std::cerr << "unequal work: varek removed " << ours.back().rows << " rows, the reference "
                      << theirs.back().rows << ", of " << deletionRows << "\nNo ratio is reported.\n";
            return false;
        }
    }
    std::printf("BoundedDeletion/%d (median of %d)\n", deletionRows, repetitions);
    std::printf("  varek:     %8.0f rows/s  peak growth %6.1f MiB  %5.0f commits  longest main block %.1f ms"
                "  (goal 50 ms)\n",
                deletionRows / seconds(ours), column(ours, [](const Result& r) { return r.growthMiB; }),
                column(ours, [](const Result& r) { return r.commits; }),
                column(ours, [](const Result& r) { return r.longestMainBlockMs; }));
    std::printf("  reference: %8.0f rows/s  peak growth %6.1f MiB  %5.0f commit (one DELETE)\n",
                deletionRows / seconds(theirs), column(theirs, [](const Result& r) { return r.growthMiB; }),
                column(theirs, [](const Result& r) { return r.commits; }));
    std::printf("  ratio varek/reference (time): %.2f  (no goal: pages trade speed for bounded memory and a live "
                "main thread)\n",
                seconds(ours) / seconds(theirs));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    int repetitions = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.rfind("--benchmark_repetitions=", 0) == 0) repetitions = std::max(1, std::atoi(argv[i] + 24));
    }
    OPENSSL_init_ssl(0, nullptr);
    foundation::NetworkRuntime network(2);
    testkit::DovecotServer dovecot;
    testkit::DovecotServer::Variant variant;
    variant.mdbox = true;
    const auto sizes = firstSyncSizes();
    for (const int count : sizes)
        variant.quotaMessages += count;
    dovecot.start({}, variant);
    const auto directory = fs::temp_directory_path() / ("varek-sync-bench-" + std::to_string(::getpid()));
    fs::create_directories(directory);
    bool equal = true;
    for (const int count : sizes) {
        equal = equal && firstSync(dovecot, network, directory, count, repetitions);
    }
    equal = equal && boundedDeletion(directory, repetitions);
    fs::remove_all(directory);
    return equal ? 0 : 2;
}
