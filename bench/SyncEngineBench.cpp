// The first sync of a large, realistic mailbox into the store through the
// sync engine, against a raw client that fetches the same header items with
// one UID FETCH (alone, and followed by plain batched SQLite inserts of the
// same rows), and against mbsync's full sync of the same mailbox; and the
// removal of 50,000 stored messages in bounded pages against one raw SQLite
// DELETE.
//
// First sync, equal-work contract. Input: 100,000 messages from
// RealisticMailbox (threads, multipart bodies with attachments, encoded
// words, long headers) in one mailbox of the kit's Dovecot on mdbox storage
// (VAREK_BENCH_SIZES, a comma list, chooses the sizes: "10000" for a quick
// run), over implicit TLS, signed in before timing on both sides.
//   varek:     an empty store file (the application's model) with the
//              account and mailbox rows; syncMailboxInWindows
//              over one connection: one selection, delta windows of 500
//              UIDs from UID 1 up to the server's UIDNEXT, each window's
//              header apply on a private context with the text index, one
//              save per window, the merge into the view context on the
//              (headless) main executor, the next window fetched meanwhile.
//              Printed apart: the time spent waiting for a window and the
//              time applying; and once more with the text index's triggers
//              removed, for what the index costs inside the sync.
//   reference: one "UID FETCH 1:* (<the same summary items>)" read to its
//              tagged end, the UID of every FETCH response taken from it
//              (timed alone: the user's yardstick), and then, per 500 UIDs,
//              one transaction of prepared INSERTs of the very rows the
//              sync stored for those messages (the messages, their
//              conversation identifiers and rule queue entries, read from
//              varek's store file before timing, every column; the text
//              index's triggers fire as for varek).
//   mbsync:    a pull of the whole mailbox into an empty Maildir.
// Every side must end with the same messages. Printed: each side's time and
// split, the resident growth, the SQLite commits, the longest time the main
// executor (an event loop that sleeps while idle) could not answer, and the
// three ratios of every repetition (min, median, max) beside their goals.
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
#include "varek/services/sync/MailboxWindowSync.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StringArrayTransformer.h"
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "PeakMemory.h"
#include "RealisticMailbox.h"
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
#include <cstdlib>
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
    const char* fallback = bench::smoke() ? "500" : "100000";
    std::istringstream list(std::getenv("VAREK_BENCH_SIZES") ? std::getenv("VAREK_BENCH_SIZES") : fallback);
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
    const auto name = ostrel::imap::MailboxName::fromText(mailbox);
    co_await session->createMailbox(name);
    for (int i = 1; i <= count; ++i)
        co_await session->append(bench::RealisticMailbox::message(i), name, {}, std::nullopt);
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

// The text index's triggers removed from a store file, to tell what keeping
// the index inside the sync's transactions costs.
void dropTextIndexTriggers(const fs::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    for (const char* suffix : {"_insert", "_delete", "_update"}) {
        const std::string sql = std::string("DROP TRIGGER IF EXISTS \"MessageSearchText") + suffix + "\"";
        check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
    }
    sqlite3_close(db);
}

Result runVarek(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& file, int count,
                bool withTextIndex = true) {
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool(2);
    BenchStore bench(freshStoreFile(file.parent_path(), file.filename()), main, &dovecot, mailboxFor(count));
    auto& view = bench.view;
    Result result;
    view->setMergeObserver([&](const store::SaveNotice&) { ++result.commits; });
    services::SyncEngine engine(view, nullptr, pool, nullptr, nullptr);

    services::IMAPService::Configuration settings;
    settings.host = dovecot.host();
    settings.port = dovecot.imapsPort();
    auto imap = services::IMAPService::create(network.executor(), settings,
                                              std::make_shared<CAPins>(fileText(dovecot.caCertPath())));
    await(network, signIn(imap, dovecot.user("alice").password));
    auto connection = std::make_shared<services::IMAPMailboxSyncService>(imap);
    const model::Mailbox mailbox(view->existingObject(bench.mailbox));

    if (!withTextIndex) dropTextIndexTriggers(file);

    const double startMiB = residentMiB();
    bench::resetPeakMemory();
    const auto start = Clock::now();
    auto task =
        foundation::spawnTask(main.executor(), services::syncMailboxInWindows(engine, mailbox, connection), nullptr);
    const auto longest = runMeasuringStalls(main, task);
    const auto windows = task.result();
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.peakMiB = bench::peakMemoryMiB();
    result.growthMiB = result.peakMiB - startMiB;
    result.longestMainBlockMs = std::chrono::duration<double, std::milli>(longest).count();
    result.fetchSeconds = std::chrono::duration<double>(windows.fetchWait).count();
    result.applySeconds = std::chrono::duration<double>(windows.applying).count();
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
    store::registerTextFunctions(db);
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

// ---- mbsync ------------------------------------------------------------------------

// mbsync pulling the whole mailbox into an empty Maildir: every body
// downloaded and each file synced to disk. `growthMiB` carries the size of
// the mailbox it wrote, from which the report gives the average message.
Result runMirror(testkit::DovecotServer& dovecot, const fs::path& directory, int count) {
    const auto home = directory / "mbsync";
    fs::remove_all(home);
    fs::create_directories(home / "maildir");
    const auto config = home / "mbsyncrc";
    // mbsync checks a host name against the certificate's DNS names only, and
    // the kit serves on a loopback address; a certificate given as trusted
    // is taken as it stands. The kit keeps it beside its CA.
    const auto serverCertificate = fs::path(dovecot.caCertPath()).parent_path() / "server.crt";
    {
        std::ofstream out(config);
        out << "IMAPAccount bench\nHost " << dovecot.host() << "\nPort " << dovecot.imapsPort()
            << "\nUser alice\nPass \"" << dovecot.user("alice").password << "\"\nSSLType IMAPS\nCertificateFile "
            << serverCertificate.string() << "\n\nIMAPStore bench-far\nAccount bench\n\nMaildirStore bench-near\nPath "
            << (home / "maildir").string() << "/\nInbox " << (home / "maildir" / "INBOX").string()
            << "\n\nChannel bench\nFar :bench-far:\nNear :bench-near:\nPatterns " << mailboxFor(count)
            << "\nCreate Near\nSync Pull\nSyncState *\n";
    }
    Result result;
    const auto start = Clock::now();
    const auto command = "mbsync -q -c '" + config.string() + "' bench";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("mbsync failed: " + command);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(home / "maildir" / mailboxFor(count))) {
        if (!entry.is_regular_file() || entry.path().parent_path().filename() == "tmp") continue;
        if (entry.path().filename().string().starts_with(".")) continue;
        ++result.rows;
        bytes += entry.file_size();
    }
    result.growthMiB = double(bytes) / (1024.0 * 1024.0);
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
            services::MessageDeletionScope::fullMembership({}), mailbox,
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

struct Spread {
    double min = 0;
    double median = 0;
    double max = 0;
};

Spread spread(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
}

// One line of the report: the ratio of every repetition as min, median and
// max, beside its goal.
void printRatio(const char* what, const std::vector<double>& ratios, const char* goal) {
    const auto ratio = spread(ratios);
    std::printf("  %-58s %6.2f  (min %.2f, max %.2f)  goal %s\n", what, ratio.median, ratio.min, ratio.max, goal);
}

bool firstSync(testkit::DovecotServer& dovecot, foundation::NetworkRuntime& network, const fs::path& directory,
               int count, int repetitions) {
    seedMailbox(dovecot, network, mailboxFor(count), count);
    std::vector<Result> ours;
    std::vector<Result> theirs;
    std::vector<Result> mirrors;
    std::vector<Result> unindexed;
    std::optional<StoredRows> rows;
    std::vector<double> againstFetch;
    std::vector<double> againstInserts;
    std::vector<double> againstMirror;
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
        unindexed.push_back(runVarek(dovecot, network, directory / "varek-unindexed.sqlite", count, false));
        mirrors.push_back(runMirror(dovecot, directory, count));
        if (ours.back().rows != count || theirs.back().rows != rows->rowCount() || mirrors.back().rows != count) {
            std::cerr << "unequal work: varek stored " << ours.back().rows << " messages of " << count
                      << ", the reference " << theirs.back().rows << " rows of " << rows->rowCount() << ", mbsync "
                      << mirrors.back().rows << " messages\nNo ratio is reported.\n";
            return false;
        }
        againstFetch.push_back(ours.back().seconds / theirs.back().fetchSeconds);
        againstInserts.push_back(ours.back().seconds / theirs.back().seconds);
        againstMirror.push_back(ours.back().seconds / mirrors.back().seconds);
    }
    const double varekSeconds = seconds(ours);
    std::printf("FirstSync/%d (%d repetitions; %.0f KB a message on average)\n", count, repetitions,
                mirrors.back().growthMiB * 1024.0 / count);
    std::printf("  varek:     %8.0f messages/s  %.2f s  peak growth %6.1f MiB  %5.0f commits  longest main block "
                "%.1f ms  (goal 16 ms)\n",
                count / varekSeconds, varekSeconds, column(ours, [](const Result& r) { return r.growthMiB; }),
                column(ours, [](const Result& r) { return r.commits; }),
                column(ours, [](const Result& r) { return r.longestMainBlockMs; }));
    const double applySeconds = column(ours, [](const Result& r) { return r.applySeconds; });
    std::printf("  varek split: waiting for headers %.2f s, apply (write, text index, save, merge) %.2f s = %.3f ms a "
                "message; the view context holds %.0f objects after the sync\n",
                column(ours, [](const Result& r) { return r.fetchSeconds; }), applySeconds,
                applySeconds * 1000.0 / count, column(ours, [](const Result& r) { return r.viewObjects; }));
    const double unindexedSeconds = seconds(unindexed);
    std::printf("  varek without the text index: %.2f s (apply %.2f s); the index costs %.0f %% of the sync\n",
                unindexedSeconds, column(unindexed, [](const Result& r) { return r.applySeconds; }),
                100.0 * (varekSeconds - unindexedSeconds) / varekSeconds);
    std::printf("  reference: one UID FETCH %.2f s, then the same rows inserted %.2f s (%lld rows, %.0f commits)\n",
                column(theirs, [](const Result& r) { return r.fetchSeconds; }),
                column(theirs, [](const Result& r) { return r.applySeconds; }),
                static_cast<long long>(rows->rowCount()), column(theirs, [](const Result& r) { return r.commits; }));
    std::printf("  mbsync:    full sync of every message %.2f s\n", seconds(mirrors));
    printRatio("ratio varek / one raw UID FETCH alone (stored and indexed):", againstFetch, "2.00");
    printRatio("ratio varek / that UID FETCH plus the same inserts:", againstInserts, "1.50");
    printRatio("ratio varek / mbsync's full sync:", againstMirror, "0.20 (5x faster)");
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
    // The kit's quota grows with its message limit; the margin leaves room
    // for the realistic messages, larger than the kit's own.
    variant.quotaMessages = 10'000;
    for (const int count : sizes)
        variant.quotaMessages += 2 * count;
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
