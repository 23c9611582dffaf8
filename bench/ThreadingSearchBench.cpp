// The first page of a body search and of a sender search through the local
// search pages, against notmuch on the same messages in a notmuch database
// (its library with the database held open, and apart `notmuch search` as a
// process per query) and against a plain SQLite FTS5 (trigram) query over
// the same folded text; the grouping of 50,000 stored rows into threads against a
// plain grouping of the same keys and dates; and the conversation identity
// backfill against plain SQLite inserts of the same identifier rows.
//
// Equal-work contract
//   input        N messages (VAREK_BENCH_MESSAGES, default 100,000, a smoke
//                run 15,861; set it to 1000000 for the large case) with
//                realistic subjects,
//                senders (one of 311, "Name 00042 <sender00042@example.com>")
//                and 2 KB bodies of which one in a hundred holds the
//                searched word in some letter case, and distinct dates. The
//                varek store, the reference SQLite file and the notmuch
//                maildir and database are made once, untimed, under
//                VAREK_BENCH_DATA (default ./threading-search-bench-data),
//                and reused by later runs of the same N.
//                VAREK_BENCH_REFERENCES=notmuch or =fts5 makes (and measures,
//                with --benchmark_filter) one reference only, so the large
//                case can be run in two parts where disk is short; the maildir
//                may be removed once the notmuch database exists, since a
//                message search reads only the database.
//   output       search: the 50 newest matching messages (UIDs, checked equal
//                on all three sides). Grouping: the threads of 50,000 rows,
//                5,000 keys (thread count checked equal). Backfill: 10,000
//                never-indexed messages indexed in batches of 200, 20,000
//                identifier rows (checked equal), one transaction per batch.
//   durability   search: all on disk, WAL (varek and the plain query), the
//                notmuch database as notmuch keeps it. Backfill: in memory.
//   caches       warm page caches on every side; libnotmuch keeps its database
//                open across queries, as our context keeps its store (a
//                query object per search on both sides); `notmuch search` is
//                a process per query, so its time includes starting and
//                opening the database, as a user's search from the command
//                line does: that figure is printed beside, without a goal.
//                Without libnotmuch's headers at build time only the process
//                case runs.
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentityBackfillProcessor.h"
#include "varek/services/search/MailSearchLocalPage.h"
#include "varek/services/threading/ThreadingService.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StoreError.h"
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "StoreBenchFixture.h"

#include <sqlite3.h>

#ifdef VAREK_HAVE_LIBNOTMUCH
#include <notmuch.h>
#endif

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

using namespace varek;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t pageSize = 50;
constexpr std::int64_t groupedRows = 50000;
constexpr std::int64_t threadKeys = 5000;
constexpr std::int64_t senders = 311;
constexpr const char* searchedSender = "sender00042@example.com";

// A smoke run seeds the fewest messages that still fill a page of the
// sender search (one message in `senders` is from the searched sender).
std::int64_t messageCount() {
    if (varek::bench::smoke()) return pageSize * senders + senders;
    const char* configured = std::getenv("VAREK_BENCH_MESSAGES");
    return configured ? std::max<std::int64_t>(groupedRows, std::atoll(configured)) : 100000;
}

fs::path dataFolder() {
    const char* configured = std::getenv("VAREK_BENCH_DATA");
    return fs::absolute(configured ? configured : "threading-search-bench-data") /
           ("n" + std::to_string(messageCount()));
}

const char* const words[] = {"meeting", "budget",   "report", "review", "project", "deadline", "invoice",
                             "travel",  "schedule", "draft",  "notes",  "summary", "request",  "update"};
const char* const searched[] = {"quarterly", "QUARTERLY", "Quarterly"};

std::string bodyOf(std::int64_t i) {
    std::string body;
    std::uint64_t state = static_cast<std::uint64_t>(i) * 6364136223846793005ULL + 1442695040888963407ULL;
    while (body.size() < 2048) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        body += words[(state >> 33) % std::size(words)];
        body += ' ';
    }
    if (i % 100 == 0) body += searched[(i / 100) % 3];
    return body;
}

std::string subjectOf(std::int64_t i) {
    return std::string("Re: ") + words[i % std::size(words)] + " " + std::to_string(i % 997);
}

std::string number(std::int64_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%05lld", static_cast<long long>(value));
    return text;
}
std::string senderOf(std::int64_t i) { return "sender" + number(i % senders) + "@example.com"; }
std::string senderNameOf(std::int64_t i) { return "Name " + number(i % senders); }

std::int64_t secondsOf(std::int64_t i) { return 1'700'000'000 + i; }
store::Date dateOf(std::int64_t i) { return store::Date(std::chrono::seconds(secondsOf(i))); }

std::string rfcDate(std::int64_t i) {
    const std::time_t t = secondsOf(i);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[64];
    std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S +0000", &utc);
    return text;
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
}
sqlite3_stmt* prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(db));
    return statement;
}
void step(sqlite3* db, sqlite3_stmt* statement) {
    if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    sqlite3_reset(statement);
}

// Runs a command of this file's own making and returns its output.
std::string capture(const std::string& command) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
    std::string out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    if (::pclose(pipe) != 0) throw std::runtime_error(command + " failed");
    return out;
}

struct Corpus {
    fs::path folder = dataFolder();
    std::shared_ptr<store::PersistentStore> persistent;
    std::shared_ptr<store::ObjectContext> context;
    services::MailSearchTarget target;
    std::vector<model::Message> grouped;
    sqlite3* reference = nullptr;

    static bool wanted(const char* reference) {
        const char* chosen = std::getenv("VAREK_BENCH_REFERENCES");
        return chosen == nullptr || std::string(chosen) == reference;
    }

    Corpus() {
        store::StoreOptions options;
        options.path = folder / "varek.sqlite";
        bool complete = fs::exists(folder / "complete");
        if (complete) {
            try {
                persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
            } catch (const store::StoreError&) {
                // A corpus written with an earlier schema is made again:
                // migrating it would be measured as well.
                complete = false;
            }
        }
        if (!complete) {
            fs::remove_all(folder);
            fs::create_directories(folder);
            persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        }
        context = persistent->newContext({"bench", std::nullopt, store::MergePolicy::error, true});
        if (sqlite3_open((folder / "reference.sqlite").c_str(), &reference) != SQLITE_OK)
            throw std::runtime_error("no reference database");
        exec(reference, "PRAGMA journal_mode = WAL");
        if (!complete) build();
        if (wanted("fts5") && !fs::exists(folder / "complete-fts5")) buildReference();
        if (wanted("notmuch") && !fs::exists(folder / "complete-notmuch")) buildMaildir();
        const auto mailbox = context->fetch(store::FetchRequest("Mailbox")).at(0);
        const model::Mailbox inbox(*mailbox);
        target = {inbox.account()->id(), inbox.id(), "INBOX", 1, false};
        store::FetchRequest some("Message",
                                 store::Predicate::compare("uid", store::Predicate::Op::lessOrEqual, groupedRows));
        for (auto* object : context->fetch(some))
            grouped.emplace_back(*object);
    }

    void build() {
        const model::Mailbox inbox(varek::bench::insertBenchMailbox(*context));
        context->save();

        const std::int64_t count = messageCount();
        for (std::int64_t first = 0; first < count; first += 10000) {
            store::BatchInsertRequest batch{"Message",
                                            {"id", "uid", "messageId", "subject", "fromAddress", "fromName", "date",
                                             "receivedDate", "snippet", "textBody", "threadId", "mailbox"},
                                            {}};
            for (std::int64_t i = first; i < std::min(count, first + 10000); ++i) {
                const std::int64_t uid = i + 1;
                batch.rows.push_back({store::Uuid::random(), uid, "<" + messageIdOf(uid) + ">", subjectOf(i),
                                      senderOf(i), senderNameOf(i), dateOf(i), dateOf(i), std::string(""), bodyOf(i),
                                      "t" + std::to_string(i % threadKeys), inbox.object().objectId().key});
            }
            context->batchInsert(batch);
        }
        std::ofstream(folder / "complete") << messageCount() << "\n";
    }

    static std::string messageIdOf(std::int64_t uid) { return "bench-" + std::to_string(uid) + "@example.com"; }

    void buildReference() {
        exec(reference, "DROP TABLE IF EXISTS m");
        exec(reference, "DROP TABLE IF EXISTS t");
        exec(reference, "CREATE TABLE m (uid INTEGER PRIMARY KEY, date INTEGER NOT NULL)");
        exec(reference, "CREATE VIRTUAL TABLE t USING fts5(sender, body, tokenize = 'trigram case_sensitive 1')");
        sqlite3_stmt* row = prepare(reference, "INSERT INTO m (uid, date) VALUES (?, ?)");
        sqlite3_stmt* text = prepare(reference, "INSERT INTO t (rowid, sender, body) VALUES (?, ?, ?)");
        const auto fold = [](const std::string& s) { return store::foldText(s, store::foldCase | store::foldDiacritics); };
        const std::int64_t count = messageCount();
        for (std::int64_t first = 0; first < count; first += 10000) {
            exec(reference, "BEGIN");
            for (std::int64_t i = first; i < std::min(count, first + 10000); ++i) {
                const std::int64_t uid = i + 1;
                sqlite3_bind_int64(row, 1, uid);
                sqlite3_bind_int64(row, 2, dateOf(i).time_since_epoch().count());
                step(reference, row);
                const std::string sender = fold(senderOf(i) + " " + senderNameOf(i));
                const std::string folded = fold(bodyOf(i));
                sqlite3_bind_int64(text, 1, uid);
                sqlite3_bind_text(text, 2, sender.c_str(), int(sender.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(text, 3, folded.c_str(), int(folded.size()), SQLITE_TRANSIENT);
                step(reference, text);
            }
            exec(reference, "COMMIT");
        }
        sqlite3_finalize(row);
        sqlite3_finalize(text);
        std::ofstream(folder / "complete-fts5") << messageCount() << "\n";
    }

    void buildMaildir() {
        const std::int64_t count = messageCount();
        for (std::int64_t i = 0; i < count; ++i) {
            const fs::path mailFolder = folder / "mail" / std::to_string(i / 10000);
            if (i % 10000 == 0) fs::create_directories(mailFolder);
            const std::int64_t uid = i + 1;
            std::ofstream(mailFolder / (std::to_string(uid) + ".eml"))
                << "From: " << senderNameOf(i) << " <" << senderOf(i) << ">\n"
                << "To: bench@example.com\nSubject: " << subjectOf(i) << "\nDate: " << rfcDate(i)
                << "\nMessage-ID: <" << messageIdOf(uid) << ">\nMIME-Version: 1.0\n"
                << "Content-Type: text/plain; charset=utf-8\n\n"
                << bodyOf(i) << "\n";
        }
        std::ofstream(folder / "notmuch-config") << "[database]\npath=" << (folder / "mail").string()
                                                 << "\n[user]\nname=Bench\nprimary_email=bench@example.com\n"
                                                 << "[new]\ntags=inbox;\n[search]\nexclude_tags=\n"
                                                 << "[maildir]\nsynchronize_flags=false\n";
        capture(notmuchCommand() + " new --quiet");
        std::ofstream(folder / "complete-notmuch") << messageCount() << "\n";
    }

    std::string notmuchCommand() const { return "NOTMUCH_CONFIG='" + (folder / "notmuch-config").string() + "' notmuch"; }
};

Corpus& corpus() {
    static Corpus shared;
    return shared;
}

enum class Search { body, sender };

std::vector<std::int64_t> firstPageVarek(Search search) {
    const services::MailSearchRequest request =
        search == Search::body
            ? services::MailSearchRequest{"quarterly", model::SearchScope::content, {corpus().target}, 50}
            : services::MailSearchRequest{searchedSender, model::SearchScope::sender, {corpus().target}, 50};
    const auto page = services::fetchLocalSearchPage(*corpus().context, request, std::nullopt, pageSize);
    std::vector<std::int64_t> uids;
    for (const auto& hit : page.hits)
        uids.push_back(std::get<services::RemoteMessageKey>(hit.identity).uid);
    return uids;
}

std::vector<std::int64_t> firstPageFts(Search search) {
    sqlite3_stmt* query = prepare(corpus().reference, "SELECT m.uid FROM t JOIN m ON m.uid = t.rowid WHERE t MATCH ? "
                                                      "ORDER BY m.date DESC LIMIT 51");
    const std::string needle = search == Search::body ? "{body} : \"quarterly\""
                                                      : std::string("{sender} : \"") + searchedSender + "\"";
    sqlite3_bind_text(query, 1, needle.c_str(), int(needle.size()), SQLITE_TRANSIENT);
    std::vector<std::int64_t> uids;
    while (sqlite3_step(query) == SQLITE_ROW && uids.size() < pageSize)
        uids.push_back(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
    return uids;
}

std::vector<std::int64_t> firstPageNotmuch(Search search) {
    const std::string terms = search == Search::body ? "body:quarterly" : std::string("from:") + searchedSender;
    const auto out = capture(corpus().notmuchCommand() + " search --output=messages --sort=newest-first --limit=" +
                             std::to_string(pageSize) + " " + terms);
    std::vector<std::int64_t> uids;
    const std::string prefix = "id:bench-";
    for (std::size_t at = out.find(prefix); at != std::string::npos; at = out.find(prefix, at + 1))
        uids.push_back(std::atoll(out.c_str() + at + prefix.size()));
    return uids;
}

#ifdef VAREK_HAVE_LIBNOTMUCH
// The notmuch database, opened once and held open.
notmuch_database_t* openNotmuch() {
    static notmuch_database_t* database = [] {
        notmuch_database_t* opened = nullptr;
        char* error = nullptr;
        const auto config = (corpus().folder / "notmuch-config").string();
        if (notmuch_database_open_with_config(nullptr, NOTMUCH_DATABASE_MODE_READ_ONLY, config.c_str(), nullptr,
                                              &opened, &error) != NOTMUCH_STATUS_SUCCESS) {
            const std::string why = error ? error : "no reason given";
            std::free(error);
            throw std::runtime_error("cannot open the notmuch database: " + why);
        }
        return opened;
    }();
    return database;
}

std::vector<std::int64_t> firstPageLibNotmuch(Search search) {
    const std::string terms = search == Search::body ? "body:quarterly" : std::string("from:") + searchedSender;
    notmuch_query_t* query = notmuch_query_create(openNotmuch(), terms.c_str());
    notmuch_query_set_sort(query, NOTMUCH_SORT_NEWEST_FIRST);
    notmuch_messages_t* messages = nullptr;
    std::vector<std::int64_t> uids;
    if (notmuch_query_search_messages(query, &messages) == NOTMUCH_STATUS_SUCCESS) {
        const std::string prefix = "bench-";
        for (; notmuch_messages_valid(messages) && uids.size() < pageSize; notmuch_messages_move_to_next(messages)) {
            notmuch_message_t* message = notmuch_messages_get(messages);
            const std::string id = notmuch_message_get_message_id(message);
            uids.push_back(id.rfind(prefix, 0) == 0 ? std::atoll(id.c_str() + prefix.size()) : 0);
            notmuch_message_destroy(message);
        }
    }
    notmuch_query_destroy(query);
    return uids;
}
#endif

enum class Reference { notmuch, notmuchProcess, fts5 };

const char* referenceName(Reference reference) {
    switch (reference) {
    case Reference::notmuch: return "notmuch";
    case Reference::notmuchProcess: return "notmuch-process";
    case Reference::fts5: return "fts5";
    }
    return "";
}

std::vector<std::int64_t> firstPageReference(Search search, Reference reference) {
    switch (reference) {
#ifdef VAREK_HAVE_LIBNOTMUCH
    case Reference::notmuch: return firstPageLibNotmuch(search);
#else
    case Reference::notmuch: break;
#endif
    case Reference::notmuchProcess: return firstPageNotmuch(search);
    case Reference::fts5: return firstPageFts(search);
    }
    throw std::logic_error("no such reference in this build");
}

void checkSearch(Search search, Reference reference) {
    const std::string name =
        std::string(search == Search::body ? "body" : "sender") + "-search-" + referenceName(reference);
    varek::bench::requireEqualWork(name, [=] {
        const auto ours = firstPageVarek(search);
        const auto theirs = firstPageReference(search, reference);
        if (ours.size() != pageSize) return std::string("varek found ") + std::to_string(ours.size());
        return ours == theirs ? std::string() : "different first pages";
    });
}

template <Search search, Reference reference>
void searchVarek(benchmark::State& state) {
    checkSearch(search, reference);
    for (auto _ : state)
        benchmark::DoNotOptimize(firstPageVarek(search));
}

template <Search search, Reference reference>
void searchReference(benchmark::State& state) {
    checkSearch(search, reference);
    for (auto _ : state)
        benchmark::DoNotOptimize(firstPageReference(search, reference));
}

std::size_t groupReference() {
    // The same keys and dates, read untimed, grouped the plain way.
    static const auto rows = [] {
        std::vector<std::pair<std::string, store::Date>> values;
        for (const auto& message : corpus().grouped)
            values.emplace_back(services::ThreadingService::threadKey(message), message.dateOrDistantPast());
        return values;
    }();
    std::unordered_map<std::string, std::vector<store::Date>> groups;
    for (const auto& [key, date] : rows)
        groups[key].push_back(date);
    std::vector<store::Date> latest;
    for (auto& [key, dates] : groups) {
        std::stable_sort(dates.begin(), dates.end());
        latest.push_back(dates.back());
    }
    std::stable_sort(latest.begin(), latest.end(), std::greater<>());
    return latest.size();
}

void checkGrouping() {
    varek::bench::requireEqualWork("group-50000-into-threads", [] {
        return services::ThreadingService::groupIntoThreads(corpus().grouped).size() == groupReference()
                   ? std::string()
                   : "different thread counts";
    });
}

void groupVarek(benchmark::State& state) {
    checkGrouping();
    for (auto _ : state)
        benchmark::DoNotOptimize(services::ThreadingService::groupIntoThreads(corpus().grouped));
}

void groupPlain(benchmark::State& state) {
    checkGrouping();
    for (auto _ : state)
        benchmark::DoNotOptimize(groupReference());
}

// Backfill: messages stored before the identity index, each with its own
// Message-ID and a parent among 500.
constexpr std::int64_t backfillMessages = 10000;
constexpr std::int64_t backfillBatch = 200;

std::string messageIdOf(std::int64_t i) { return "<m" + std::to_string(i) + "@bench.example>"; }
std::string parentOf(std::int64_t i) { return "<p" + std::to_string(i % 500) + "@bench.example>"; }

std::shared_ptr<store::PersistentStore> unindexedStore() {
    store::StoreOptions options;
    options.inMemory = true;
    auto persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
    auto context = persistent->newContext({"seed"});
    const model::Mailbox mailbox(varek::bench::insertBenchMailbox(*context));
    context->save();
    store::BatchInsertRequest batch{"Message",
                                    {"id", "uid", "messageId", "inReplyTo", "subject", "fromAddress", "date",
                                     "receivedDate", "snippet", "mailbox"},
                                    {}};
    for (std::int64_t i = 0; i < backfillMessages; ++i)
        batch.rows.push_back({store::Uuid::random(), i + 1, messageIdOf(i), parentOf(i), std::string("s"),
                              std::string("f@x.example"), dateOf(i), dateOf(i), std::string(""),
                              mailbox.object().objectId().key});
    context->batchInsert(batch);
    return persistent;
}

std::int64_t backfillVarek(const std::shared_ptr<store::PersistentStore>& persistent) {
    model::ConversationIdentityBackfillProcessor(persistent).run();
    return persistent->newContext({"count"})->count(store::FetchRequest("ConversationIdentifier"));
}

// The same rows the plain way: the never-indexed messages read in batches,
// two identifier rows each with the store's indexes and uniqueness, the
// message marked, one transaction per batch.
struct ReferenceBackfill {
    sqlite3* db = nullptr;
    ReferenceBackfill() {
        sqlite3_open(":memory:", &db);
        exec(db, "CREATE TABLE message (pk INTEGER PRIMARY KEY, id BLOB, messageId TEXT, inReplyTo TEXT, "
                 "version INTEGER NOT NULL DEFAULT 0);"
                 "CREATE INDEX byVersion ON message (version);"
                 "CREATE TABLE ident (pk INTEGER PRIMARY KEY, id BLOB, messageID BLOB, accountID BLOB, "
                 "normalizedValue TEXT);"
                 "CREATE INDEX lookup ON ident (accountID, normalizedValue);"
                 "CREATE INDEX byMessage ON ident (messageID);"
                 "CREATE UNIQUE INDEX once ON ident (messageID, normalizedValue);");
        exec(db, "BEGIN");
        sqlite3_stmt* insert = prepare(db, "INSERT INTO message (id, messageId, inReplyTo) VALUES (?, ?, ?)");
        for (std::int64_t i = 0; i < backfillMessages; ++i) {
            const auto id = store::Uuid::random();
            const auto messageId = messageIdOf(i);
            const auto parent = parentOf(i);
            sqlite3_bind_blob(insert, 1, id.bytes.data(), 16, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 2, messageId.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(insert, 3, parent.c_str(), -1, SQLITE_TRANSIENT);
            step(db, insert);
        }
        sqlite3_finalize(insert);
        exec(db, "COMMIT");
    }
    ~ReferenceBackfill() { sqlite3_close(db); }

    std::int64_t run() {
        const auto account = store::Uuid::random();
        sqlite3_stmt* select =
            prepare(db, "SELECT pk, id, messageId, inReplyTo FROM message WHERE version = 0 LIMIT ?");
        sqlite3_stmt* insert =
            prepare(db, "INSERT INTO ident (id, messageID, accountID, normalizedValue) VALUES (?, ?, ?, ?)");
        sqlite3_stmt* mark = prepare(db, "UPDATE message SET version = 1 WHERE pk = ?");
        for (;;) {
            exec(db, "BEGIN");
            sqlite3_bind_int64(select, 1, backfillBatch);
            std::vector<std::int64_t> keys;
            while (sqlite3_step(select) == SQLITE_ROW) {
                keys.push_back(sqlite3_column_int64(select, 0));
                for (int column : {2, 3}) {
                    std::string value(reinterpret_cast<const char*>(sqlite3_column_text(select, column)));
                    value = value.substr(1, value.size() - 2);
                    const auto id = store::Uuid::random();
                    sqlite3_bind_blob(insert, 1, id.bytes.data(), 16, SQLITE_TRANSIENT);
                    sqlite3_bind_blob(insert, 2, sqlite3_column_blob(select, 1), 16, SQLITE_TRANSIENT);
                    sqlite3_bind_blob(insert, 3, account.bytes.data(), 16, SQLITE_TRANSIENT);
                    sqlite3_bind_text(insert, 4, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
                    step(db, insert);
                }
            }
            sqlite3_reset(select);
            for (auto key : keys) {
                sqlite3_bind_int64(mark, 1, key);
                step(db, mark);
            }
            exec(db, "COMMIT");
            if (keys.empty()) break;
        }
        sqlite3_finalize(select);
        sqlite3_finalize(insert);
        sqlite3_finalize(mark);
        sqlite3_stmt* count = prepare(db, "SELECT count(*) FROM ident");
        sqlite3_step(count);
        const std::int64_t rows = sqlite3_column_int64(count, 0);
        sqlite3_finalize(count);
        return rows;
    }
};

void checkBackfill() {
    varek::bench::requireEqualWork("backfill-10000", [] {
        const auto ours = backfillVarek(unindexedStore());
        const auto theirs = ReferenceBackfill().run();
        return ours == 2 * backfillMessages && theirs == ours
                   ? std::string()
                   : "varek indexed " + std::to_string(ours) + " rows, the reference " + std::to_string(theirs);
    });
}

void backfillOurs(benchmark::State& state) {
    checkBackfill();
    for (auto _ : state) {
        state.PauseTiming();
        auto persistent = unindexedStore();
        state.ResumeTiming();
        benchmark::DoNotOptimize(backfillVarek(persistent));
        state.PauseTiming();
        persistent.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * backfillMessages);
}

void backfillReference(benchmark::State& state) {
    checkBackfill();
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<ReferenceBackfill>();
        state.ResumeTiming();
        benchmark::DoNotOptimize(database->run());
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * backfillMessages);
}

#ifdef VAREK_HAVE_LIBNOTMUCH
BENCHMARK(searchVarek<Search::body, Reference::notmuch>)->Name("body-search-notmuch/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::body, Reference::notmuch>)->Name("body-search-notmuch/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchVarek<Search::sender, Reference::notmuch>)->Name("sender-search-notmuch/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::sender, Reference::notmuch>)->Name("sender-search-notmuch/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
#endif
// Notmuch as a process per query; a few iterations say enough.
BENCHMARK(searchVarek<Search::body, Reference::notmuchProcess>)->Name("body-search-notmuch-process/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::body, Reference::notmuchProcess>)->Name("body-search-notmuch-process/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(searchVarek<Search::sender, Reference::notmuchProcess>)->Name("sender-search-notmuch-process/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::sender, Reference::notmuchProcess>)->Name("sender-search-notmuch-process/reference")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK(searchVarek<Search::body, Reference::fts5>)->Name("body-search-fts5/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::body, Reference::fts5>)->Name("body-search-fts5/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchVarek<Search::sender, Reference::fts5>)->Name("sender-search-fts5/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(searchReference<Search::sender, Reference::fts5>)->Name("sender-search-fts5/reference")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(groupVarek)->Name("group-50000-into-threads/varek")->Unit(benchmark::kMillisecond);
BENCHMARK(groupPlain)->Name("group-50000-into-threads/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(backfillOurs)->Name("backfill-10000/varek")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(backfillReference)->Name("backfill-10000/reference")->Unit(benchmark::kMillisecond)->UseRealTime();

// First pages at least a fifth faster than notmuch held open.
const bool goalsSet = varek::bench::setGoal("body-search-notmuch", 0.8) &&
                      varek::bench::setGoal("sender-search-notmuch", 0.8);

} // namespace

VAREK_BENCH_MAIN()
