// Batch conversation identity indexing of a 500-message page that sync has
// already saved, against plain SQLite inserts of the same identifier rows in
// one transaction.
//
// Equal-work contract
//   input        a saved page of 500 messages (each with a Message-ID and an
//                In-Reply-To among 50 parents), made untimed afresh for every
//                iteration on both sides.
//   output       varek: index the page (one grouped count, no row fetch since
//                no message has rows yet), then save: 1,000 identifier rows
//                and the identity state of the 500 messages. Reference: the
//                1,000 identifier rows with the store's two indexes;
//                "index-page-500-with-state" adds the same 500 message-state
//                updates, so that its ratio shows the cost of the model
//                machinery alone. Check: both sides hold 1,000 identifier rows
//                afterwards.
//   durability   both keep their rows in SQLite's in-memory VFS.
//   allocation   each side builds its own rows and statements per iteration.
//   caches       none carried between iterations (fresh databases).
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"

#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <stdexcept>
#include <string>
#include <vector>

using namespace varek;

namespace {

constexpr int pageSize = 500;

std::string messageIdOf(int i) { return "<m" + std::to_string(i) + "@bench.example>"; }
std::string parentOf(int i) { return "<p" + std::to_string(i % 50) + "@bench.example>"; }

// A store with one account, one mailbox and a saved page of messages that
// have never been indexed.
struct SavedPage {
    std::shared_ptr<store::PersistentStore> persistent;
    std::shared_ptr<store::ObjectContext> context;
    std::vector<model::Message> page;

    SavedPage() {
        store::StoreOptions options;
        options.inMemory = true;
        persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        context = persistent->newContext({});
        auto account = model::EmailAccount::insert(*context);
        for (const char* key : {"displayName", "emailAddress", "username", "imapHost", "smtpHost"})
            account.object().set(key, std::string("x"));
        account.setImapPort(993);
        account.setSmtpPort(587);
        account.setUseSSL(true);
        auto mailbox = model::Mailbox::insert(*context);
        for (const char* key : {"name", "path", "delimiter", "specialUseRaw"})
            mailbox.object().set(key, std::string("INBOX"));
        mailbox.setAccount(account);
        for (int i = 0; i < pageSize; ++i) {
            auto message = model::Message::insert(*context);
            message.setUid(i + 1);
            message.setSubject("s");
            message.setFromAddress("f@x.example");
            message.setSnippet("");
            message.setDate(store::now());
            message.setReceivedDate(store::now());
            message.setMessageId(messageIdOf(i));
            message.setInReplyTo(parentOf(i));
            message.setMailbox(mailbox);
            page.push_back(message);
        }
        context->save();
    }
};

std::int64_t identifierRowsVarek() {
    SavedPage saved;
    model::ConversationIdentifier::indexMessagesBatch(saved.page, {}, *saved.context);
    saved.context->save();
    return saved.context->count(store::FetchRequest(std::string(model::ConversationIdentifier::entityName)));
}

std::int64_t identifierRowsReference();

void checkEqualWork() {
    varek::bench::requireEqualWork("index-page-500", []() -> std::string {
        const auto ours = identifierRowsVarek();
        const auto theirs = identifierRowsReference();
        if (ours != 2 * pageSize || theirs != 2 * pageSize)
            return "varek stored " + std::to_string(ours) + " identifier rows, the reference " + std::to_string(theirs);
        return {};
    });
}

void indexPageVarek(benchmark::State& state) {
    checkEqualWork();
    for (auto _ : state) {
        state.PauseTiming();
        auto saved = std::make_unique<SavedPage>();
        state.ResumeTiming();
        auto counts = model::ConversationIdentifier::indexMessagesBatch(saved->page, {}, *saved->context);
        saved->context->save();
        state.counters["fetches"] = double(counts.fetchCount);
        state.PauseTiming();
        saved.reset();
        state.ResumeTiming();
    }
}

// The reference tables: the identifier rows with the store's two indexes,
// and the message identity state keyed like the store's rows.
struct ReferenceDatabase {
    sqlite3* db = nullptr;
    store::Uuid account = store::Uuid::random();
    std::vector<store::Uuid> messages;

    ReferenceDatabase() {
        std::string name = "file:/varek-bench-" + store::Uuid::random().toString() + "?vfs=memdb";
        if (sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) !=
            SQLITE_OK)
            throw std::runtime_error("cannot open the reference database");
        run("CREATE TABLE ident (pk INTEGER PRIMARY KEY, id BLOB, messageID BLOB, accountID BLOB, normalizedValue "
            "TEXT);"
            "CREATE INDEX lookup ON ident (accountID, normalizedValue);"
            "CREATE INDEX byMessage ON ident (messageID);"
            "CREATE TABLE message (pk INTEGER PRIMARY KEY, id BLOB, version INTEGER, fingerprint TEXT);"
            "CREATE INDEX byVersion ON message (version);");
        run("BEGIN");
        sqlite3_stmt* insert = prepare("INSERT INTO message (id, version) VALUES (?, 0)");
        for (int i = 0; i < pageSize; ++i) {
            messages.push_back(store::Uuid::random());
            sqlite3_bind_blob(insert, 1, messages.back().bytes.data(), 16, SQLITE_STATIC);
            step(insert);
        }
        sqlite3_finalize(insert);
        run("COMMIT");
    }
    ~ReferenceDatabase() { sqlite3_close(db); }

    void run(const char* sql) {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) throw std::runtime_error(sqlite3_errmsg(db));
    }
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return statement;
    }
    void step(sqlite3_stmt* statement) {
        if (sqlite3_step(statement) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_reset(statement);
    }

    void insertIdentifiers(bool withMessageState) {
        run("BEGIN");
        sqlite3_stmt* insert =
            prepare("INSERT INTO ident (id, messageID, accountID, normalizedValue) VALUES (?, ?, ?, ?)");
        sqlite3_stmt* update = prepare("UPDATE message SET version = 1, fingerprint = ? WHERE pk = ?");
        for (int i = 0; i < pageSize; ++i) {
            for (const std::string& raw : {messageIdOf(i), parentOf(i)}) {
                std::string value = raw.substr(1, raw.size() - 2);
                store::Uuid id = store::Uuid::random();
                sqlite3_bind_blob(insert, 1, id.bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_blob(insert, 2, messages[std::size_t(i)].bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_blob(insert, 3, account.bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
                step(insert);
            }
            if (withMessageState) {
                static const std::string fingerprint(64, 'f');
                sqlite3_bind_text(update, 1, fingerprint.c_str(), int(fingerprint.size()), SQLITE_STATIC);
                sqlite3_bind_int64(update, 2, i + 1);
                step(update);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_finalize(update);
        run("COMMIT");
    }
};

std::int64_t identifierRowsReference() {
    ReferenceDatabase database;
    database.insertIdentifiers(true);
    sqlite3_stmt* count = database.prepare("SELECT count(*) FROM ident");
    sqlite3_step(count);
    const std::int64_t rows = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    return rows;
}

void indexPageReference(benchmark::State& state, bool withMessageState) {
    checkEqualWork();
    for (auto _ : state) {
        state.PauseTiming();
        auto database = std::make_unique<ReferenceDatabase>();
        state.ResumeTiming();
        database->insertIdentifiers(withMessageState);
        state.PauseTiming();
        database.reset();
        state.ResumeTiming();
    }
}

BENCHMARK(indexPageVarek)->Name("index-page-500/varek")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indexPageReference, rows, false)->Name("index-page-500/reference")->Unit(benchmark::kMillisecond);
BENCHMARK(indexPageVarek)->Name("index-page-500-with-state/varek")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(indexPageReference, state, true)
    ->Name("index-page-500-with-state/reference")
    ->Unit(benchmark::kMillisecond);

} // namespace

VAREK_BENCH_MAIN()
