// The first page of a body search through the local search pages, against a
// plain SQLite FTS5 (trigram) query over the same folded bodies; and the
// grouping of 50,000 stored rows into threads, against a plain grouping of
// the same keys and dates.
//
// Equal-work contract
//   input        N messages (VAREK_BENCH_MESSAGES, default 100,000) with
//                realistic subjects and senders, 2 KB bodies of which one in
//                a hundred holds the searched word in some letter case, and
//                distinct dates; made once, untimed.
//   output       search: the 50 newest matching messages (UIDs, checked equal
//                on both sides). Grouping: the threads of 50,000 rows, 5,000
//                keys (thread count checked equal).
//   durability   both sides in memory.
//   caches       the store's and SQLite's page caches stay warm on both sides.
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/services/search/MailSearchLocalPage.h"
#include "varek/services/threading/ThreadingService.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

using namespace varek;

namespace {

constexpr std::size_t pageSize = 50;
constexpr std::int64_t groupedRows = 50000;
constexpr std::int64_t threadKeys = 5000;

std::int64_t messageCount() {
    const char* configured = std::getenv("VAREK_BENCH_MESSAGES");
    return configured ? std::max<std::int64_t>(groupedRows, std::atoll(configured)) : 100000;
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

store::Date dateOf(std::int64_t i) { return store::Date(std::chrono::seconds(1'700'000'000 + i)); }

struct Corpus {
    std::shared_ptr<store::PersistentStore> persistent;
    std::shared_ptr<store::ObjectContext> context;
    services::MailSearchRequest request;
    std::vector<model::Message> grouped;
    sqlite3* reference = nullptr;

    Corpus() {
        store::StoreOptions options;
        options.inMemory = true;
        persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context = persistent->newContext({"bench", std::nullopt, store::MergePolicy::error, true});
        auto account = model::EmailAccount::insert(*context);
        account.setDisplayName("Bench");
        account.setEmailAddress("bench@example.com");
        account.setUsername("bench@example.com");
        account.setImapHost("imap.example.com");
        account.setImapPort(993);
        account.setSmtpHost("smtp.example.com");
        account.setSmtpPort(587);
        account.setUseSSL(true);
        auto inbox = model::Mailbox::insert(*context);
        inbox.setName("INBOX");
        inbox.setPath("INBOX");
        inbox.setDelimiter("/");
        inbox.setSpecialUseRaw("inbox");
        inbox.setAccount(account);
        context->save();
        request = {"quarterly", model::SearchScope::content, {{account.id(), inbox.id(), "INBOX", 1, false}}, 50};

        if (sqlite3_open(":memory:", &reference) != SQLITE_OK) throw std::runtime_error("no reference database");
        run("CREATE TABLE m (uid INTEGER PRIMARY KEY, date INTEGER NOT NULL)");
        run("CREATE VIRTUAL TABLE t USING fts5(body, tokenize = 'trigram case_sensitive 1')");
        run("BEGIN");
        sqlite3_stmt* row = prepare("INSERT INTO m (uid, date) VALUES (?, ?)");
        sqlite3_stmt* text = prepare("INSERT INTO t (rowid, body) VALUES (?, ?)");

        const std::int64_t count = messageCount();
        for (std::int64_t first = 0; first < count; first += 10000) {
            store::BatchInsertRequest batch{"Message",
                                            {"id", "uid", "subject", "fromAddress", "date", "receivedDate", "snippet",
                                             "textBody", "threadId", "mailbox"},
                                            {}};
            for (std::int64_t i = first; i < std::min(count, first + 10000); ++i) {
                std::string body = bodyOf(i);
                const std::int64_t uid = i + 1;
                sqlite3_bind_int64(row, 1, uid);
                sqlite3_bind_int64(row, 2, dateOf(i).time_since_epoch().count());
                step(row);
                const std::string folded = store::foldText(body, store::foldCase | store::foldDiacritics);
                sqlite3_bind_int64(text, 1, uid);
                sqlite3_bind_text(text, 2, folded.c_str(), int(folded.size()), SQLITE_TRANSIENT);
                step(text);
                batch.rows.push_back({store::Uuid::random(), uid,
                                      std::string("Re: ") + words[i % std::size(words)] + " " + std::to_string(i % 997),
                                      "sender" + std::to_string(i % 311) + "@example.com", dateOf(i), dateOf(i),
                                      std::string(""), std::move(body), "t" + std::to_string(i % threadKeys),
                                      inbox.object().objectId().key});
            }
            context->batchInsert(batch);
        }
        sqlite3_finalize(row);
        sqlite3_finalize(text);
        run("COMMIT");

        store::FetchRequest some("Message",
                                 store::Predicate::compare("uid", store::Predicate::Op::lessOrEqual, groupedRows));
        for (auto* object : context->fetch(some))
            grouped.emplace_back(*object);
    }

    void run(const char* sql) {
        if (sqlite3_exec(reference, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(reference));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(reference, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(reference));
        return statement;
    }
    void step(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(reference));
        sqlite3_reset(statement);
    }
};

Corpus& corpus() {
    static Corpus shared;
    return shared;
}

std::vector<std::int64_t> firstPageVarek() {
    const auto page = services::fetchLocalSearchPage(*corpus().context, corpus().request, std::nullopt, pageSize);
    std::vector<std::int64_t> uids;
    for (const auto& hit : page.hits)
        uids.push_back(std::get<services::RemoteMessageKey>(hit.identity).uid);
    return uids;
}

std::vector<std::int64_t> firstPageReference() {
    sqlite3_stmt* query = corpus().prepare("SELECT m.uid FROM t JOIN m ON m.uid = t.rowid WHERE t MATCH ? "
                                           "ORDER BY m.date DESC LIMIT 51");
    const std::string needle = "\"" + store::foldText("quarterly", store::foldCase | store::foldDiacritics) + "\"";
    sqlite3_bind_text(query, 1, needle.c_str(), int(needle.size()), SQLITE_TRANSIENT);
    std::vector<std::int64_t> uids;
    while (sqlite3_step(query) == SQLITE_ROW && uids.size() < pageSize)
        uids.push_back(sqlite3_column_int64(query, 0));
    sqlite3_finalize(query);
    return uids;
}

void checkSearch() {
    varek::bench::requireEqualWork("first-page-body-search", [] {
        const auto ours = firstPageVarek();
        return ours == firstPageReference() && ours.size() == pageSize ? std::string() : "different first pages";
    });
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

void searchVarek(benchmark::State& state) {
    checkSearch();
    for (auto _ : state)
        benchmark::DoNotOptimize(firstPageVarek());
}

void searchReference(benchmark::State& state) {
    checkSearch();
    for (auto _ : state)
        benchmark::DoNotOptimize(firstPageReference());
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

BENCHMARK(searchVarek)->Name("first-page-body-search/varek")->Unit(benchmark::kMillisecond);
BENCHMARK(searchReference)->Name("first-page-body-search/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(groupVarek)->Name("group-50000-into-threads/varek")->Unit(benchmark::kMillisecond);
BENCHMARK(groupPlain)->Name("group-50000-into-threads/reference")->Unit(benchmark::kMillisecond);

} // namespace

VAREK_BENCH_MAIN()
