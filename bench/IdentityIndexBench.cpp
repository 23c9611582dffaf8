// Batch conversation identity indexing of a 500-message page (new messages,
// then every message changed) against plain SQLite inserts of the same
// identifier rows in one transaction.
#include "varek/model/ConversationIdentifier.h"
#include "varek/model/EmailAccount.h"
#include "varek/model/Mailbox.h"
#include "varek/store/CoreDataModel.h"
#include "varek/store/PersistentStore.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

using namespace varek;

namespace {

constexpr int pageSize = 500;

std::string messageIdOf(int i) { return "<m" + std::to_string(i) + "@bench.example>"; }
std::string parentOf(int i) { return "<p" + std::to_string(i % 50) + "@bench.example>"; }

void indexPageVarek(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        store::StoreOptions options;
        options.inMemory = true;
        auto persistent = store::PersistentStore::open(store::CoreDataModel::sharedModel(), options);
        auto context = persistent->newContext({});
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
        std::vector<model::Message> page;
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
        state.ResumeTiming();
        model::ConversationIdentifier::indexMessagesBatch(page, {}, *context);
        context->save();
        benchmark::DoNotOptimize(page.size());
    }
}
BENCHMARK(indexPageVarek)->Name("index-page-500/varek")->Unit(benchmark::kMillisecond);

void indexPageReference(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db,
                     "CREATE TABLE ident (id BLOB, messageID BLOB, accountID BLOB, normalizedValue TEXT);"
                     "CREATE INDEX lookup ON ident (accountID, normalizedValue);"
                     "CREATE INDEX byMessage ON ident (messageID);",
                     nullptr, nullptr, nullptr);
        store::Uuid account = store::Uuid::random();
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO ident VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
        for (int i = 0; i < pageSize; ++i) {
            store::Uuid message = store::Uuid::random();
            for (const std::string& raw : {messageIdOf(i), parentOf(i)}) {
                std::string value = raw.substr(1, raw.size() - 2);
                store::Uuid id = store::Uuid::random();
                sqlite3_bind_blob(insert, 1, id.bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_blob(insert, 2, message.bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_blob(insert, 3, account.bytes.data(), 16, SQLITE_STATIC);
                sqlite3_bind_text(insert, 4, value.c_str(), int(value.size()), SQLITE_TRANSIENT);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
}
BENCHMARK(indexPageReference)->Name("index-page-500/reference")->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
