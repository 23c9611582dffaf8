// The store against raw SQLite and raw AES-256-GCM on the same input:
//   message-page-insert  500 message rows with two attachments each, inserted
//                        and saved, against prepared INSERTs of the same rows
//                        (every column, the same tables and indexes) in one
//                        transaction;
//   deep-offset-fetch    100 of 10,000 messages of a mailbox by date, at
//                        offset 9,000, against the same SELECT;
//   keyset-fetch         the same page reached by a keyset cursor;
//   seal-open-25MiB      sealing and opening 25 MiB in memory, against EVP
//                        AES-256-GCM encrypt and decrypt of the same buffer;
//   sealed-file-25MiB    writing (atomic, flushed) and reading a sealed file,
//                        against EVP plus write, fsync, rename and read.
#include "varek/foundation/PrivateDirectory.h"
#include "varek/foundation/SecureRandom.h"
#include "varek/platform/AppPaths.h"
#include "varek/store/persistence/CoreDataModel.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/SecureLocalFileStore.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace varek::store;
namespace fs = std::filesystem;

namespace {

constexpr int pageRows = 500;
constexpr int attachmentsPerRow = 2;
constexpr int fetchRows = 10000;
constexpr std::size_t deepOffset = 9000;
constexpr std::size_t pageLimit = 100;
constexpr std::size_t sealBytes = 25 * 1024 * 1024;

const fs::path& benchFolder() {
    static const fs::path folder = [] {
        const fs::path runtime =
            varek::foundation::ensurePrivateDirectory(varek::platform::AppPaths::runtimeDirectory());
        std::string pattern = (runtime / "store-bench-XXXXXX").string();
        fs::path made = ::mkdtemp(pattern.data());
        std::atexit([] { fs::remove_all(benchFolder()); });
        return made;
    }();
    return folder;
}

Date at(std::int64_t seconds) { return Date(std::chrono::seconds(seconds)); }

// One message row and its attachments as the benchmark inserts them.
struct Row {
    std::map<std::string, Value> message;
    std::vector<std::map<std::string, Value>> attachments;
};

Row makeRow(std::int64_t uid) {
    Row row;
    row.message = {{"id", Uuid::random()},
                   {"uid", uid},
                   {"messageId", "<" + std::to_string(uid) + "@bench.varek.test>"},
                   {"subject", "Quarterly figures, part " + std::to_string(uid)},
                   {"fromAddress", std::string("sender@bench.varek.test")},
                   {"fromName", std::string("A Sender")},
                   {"toAddresses", StringList{"one@bench.varek.test", "two@bench.varek.test"}},
                   {"date", at(1700000000 + uid * 60)},
                   {"receivedDate", at(1700000000 + uid * 60)},
                   {"snippet", std::string("The figures for the quarter are attached; the summary follows below.")},
                   {"hasAttachments", true}};
    for (int i = 0; i < attachmentsPerRow; ++i) {
        row.attachments.push_back({{"id", Uuid::random()},
                                   {"filename", "figures-" + std::to_string(i) + ".pdf"},
                                   {"mimeType", std::string("application/pdf")},
                                   {"size", std::int64_t{120000}},
                                   {"partId", std::to_string(i + 2)}});
    }
    return row;
}

std::shared_ptr<PersistentStore> openStore(const fs::path& file) {
    StoreOptions options;
    options.path = file;
    return PersistentStore::open(CoreDataModel::sharedModel(), options);
}

ManagedObject& makeMailbox(ObjectContext& context) {
    auto& account = context.insert("EmailAccount");
    for (const auto& [key, value] : std::map<std::string, Value>{{"id", Uuid::random()},
                                                                 {"displayName", std::string("Bench")},
                                                                 {"emailAddress", std::string("b@varek.test")},
                                                                 {"username", std::string("b")},
                                                                 {"imapHost", std::string("imap.varek.test")},
                                                                 {"imapPort", std::int64_t{993}},
                                                                 {"smtpHost", std::string("smtp.varek.test")},
                                                                 {"smtpPort", std::int64_t{465}},
                                                                 {"useSSL", true}}) {
        account.set(key, value);
    }
    auto& mailbox = context.insert("Mailbox");
    for (const auto& [key, value] : std::map<std::string, Value>{{"id", Uuid::random()},
                                                                 {"name", std::string("INBOX")},
                                                                 {"path", std::string("INBOX")},
                                                                 {"delimiter", std::string("/")},
                                                                 {"specialUseRaw", std::string("inbox")}}) {
        mailbox.set(key, value);
    }
    mailbox.setToOne("account", &account);
    return mailbox;
}

void insertRows(ObjectContext& context, ManagedObject& mailbox, const std::vector<Row>& rows) {
    for (const auto& row : rows) {
        auto& message = context.insert("Message");
        for (const auto& [key, value] : row.message) {
            message.set(key, value);
        }
        message.setToOne("mailbox", &mailbox);
        for (const auto& fields : row.attachments) {
            auto& attachment = context.insert("Attachment");
            for (const auto& [key, value] : fields) {
                attachment.set(key, value);
            }
            attachment.setToOne("message", &message);
        }
    }
}

// ---- raw SQLite --------------------------------------------------------

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

sqlite3* openRaw(const fs::path& file) {
    sqlite3* db = nullptr;
    check(sqlite3_open(file.c_str(), &db), db);
    for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL", "PRAGMA secure_delete = ON",
                               "PRAGMA journal_size_limit = 0"}) {
        check(sqlite3_exec(db, pragma, nullptr, nullptr, nullptr), db);
    }
    return db;
}

// Binds a value the way a hand-written data layer would store it.
void bindRaw(sqlite3_stmt* statement, int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                sqlite3_bind_null(statement, index);
            } else if constexpr (std::is_same_v<T, bool>) {
                sqlite3_bind_int64(statement, index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                sqlite3_bind_int64(statement, index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                sqlite3_bind_text(statement, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, Uuid>) {
                sqlite3_bind_blob(statement, index, v.bytes.data(), 16, SQLITE_TRANSIENT);
            } else if constexpr (std::is_same_v<T, Date>) {
                sqlite3_bind_int64(statement, index, v.time_since_epoch().count());
            } else if constexpr (std::is_same_v<T, Bytes>) {
                sqlite3_bind_blob(statement, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
            } else {
                const std::string json = nlohmann::json(v).dump();
                sqlite3_bind_blob(statement, index, json.data(), static_cast<int>(json.size()), SQLITE_TRANSIENT);
            }
        },
        value);
}

// A prepared INSERT of every attribute column of `entity` plus one
// relationship column, and the full value list of a row (defaults filled in).
struct RawInsert {
    sqlite3_stmt* statement = nullptr;
    const EntityDescription* entity = nullptr;

    RawInsert(sqlite3* db, const EntityDescription& e, const std::string& link) : entity(&e) {
        std::string columns;
        std::string marks;
        for (const auto& a : e.attributes) {
            columns += "\"" + a.name + "\", ";
            marks += "?, ";
        }
        const std::string sql =
            "INSERT INTO \"" + e.name + "\" (" + columns + "\"" + link + "\") VALUES (" + marks + "?)";
        check(sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr), db);
    }
    ~RawInsert() { sqlite3_finalize(statement); }

    std::int64_t run(sqlite3* db, const std::map<std::string, Value>& values, std::int64_t linkKey) {
        int index = 1;
        for (const auto& a : entity->attributes) {
            const auto found = values.find(a.name);
            bindRaw(statement, index++, found != values.end() ? found->second : a.defaultValue);
        }
        sqlite3_bind_int64(statement, index, linkKey);
        check(sqlite3_step(statement), db);
        sqlite3_reset(statement);
        return sqlite3_last_insert_rowid(db);
    }
};

// Reads every column of every row, as a data layer turning rows into values.
std::size_t drain(sqlite3_stmt* statement) {
    std::size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const int columns = sqlite3_column_count(statement);
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER:
                bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, c) & 1);
                break;
            case SQLITE_TEXT: {
                std::string text(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, c)));
                bytes += text.size();
                break;
            }
            case SQLITE_BLOB: {
                const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
                Bytes blob(data, data + sqlite3_column_bytes(statement, c));
                bytes += blob.size();
                break;
            }
            default:
                break;
            }
        }
    }
    sqlite3_reset(statement);
    return bytes;
}

// ---- fetch fixture ------------------------------------------------------

struct FetchFixture {
    fs::path file = benchFolder() / "fetch.sqlite";
    std::shared_ptr<PersistentStore> store;
    std::shared_ptr<ObjectContext> context;
    ObjectId mailbox;
    std::int64_t mailboxKey = 0;
    KeysetCursor cursor;

    FetchFixture() {
        store = openStore(file);
        context = store->newContext({"bench"});
        auto& box = makeMailbox(*context);
        for (int start = 0; start < fetchRows; start += pageRows) {
            std::vector<Row> rows;
            for (int uid = start; uid < start + pageRows; ++uid) {
                // Dates repeat in pairs so the sort's tie-break is exercised.
                Row row = makeRow(uid + 1);
                row.message["date"] = at(1700000000 + (uid / 2) * 60);
                rows.push_back(std::move(row));
            }
            insertRows(*context, box, rows);
            context->save();
        }
        mailbox = box.objectId();
        mailboxKey = mailbox.key;
        auto before = request();
        before.offset = deepOffset - 1;
        before.limit = 1;
        auto last = context->fetch(before);
        cursor = context->cursorAfter(request(), *last.at(0));
        context->reset();
    }

    FetchRequest request() const {
        FetchRequest r("Message", Predicate::relationshipIs("mailbox", mailbox), {{"date", false}});
        r.limit = pageLimit;
        return r;
    }
};

FetchFixture& fetchFixture() {
    static FetchFixture fixture;
    return fixture;
}

// ---- sealing --------------------------------------------------------------

const Bytes& sealInput() {
    static const Bytes data = varek::foundation::SecureRandom::bytes(sealBytes);
    return data;
}

const Bytes& sealKey() {
    static const Bytes key = varek::foundation::SecureRandom::bytes(32);
    return key;
}

Bytes evpCrypt(bool encrypt, const Bytes& input, const Bytes& key, const Bytes& nonce, Bytes& tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes output(input.size());
    int length = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data(), encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, output.data(), &length, input.data(), static_cast<int>(input.size()));
    if (!encrypt) {
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    }
    int final = 0;
    if (EVP_CipherFinal_ex(ctx, output.data() + length, &final) != 1) {
        throw std::runtime_error("AES-GCM failed");
    }
    if (encrypt) {
        tag.resize(16);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    return output;
}

void writeFlushed(const fs::path& file, const Bytes& data) {
    const fs::path temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            throw std::runtime_error("write failed");
        }
        done += static_cast<std::size_t>(n);
    }
    ::fsync(fd);
    ::close(fd);
    fs::rename(temporary, file);
}

Bytes readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

} // namespace

// Benchmark functions run several times; each side keeps one store and
// numbers its rows on across runs.
struct InsertVarek {
    std::shared_ptr<PersistentStore> store = openStore(benchFolder() / "insert-varek.sqlite");
    std::shared_ptr<ObjectContext> context = store->newContext({"bench"});
    ObjectId mailbox;
    std::int64_t uid = 0;
    InsertVarek() {
        auto& box = makeMailbox(*context);
        context->save();
        mailbox = box.objectId();
    }
};

struct InsertReference {
    sqlite3* db = openRaw(benchFolder() / "insert-reference.sqlite");
    std::int64_t uid = 0;
    std::unique_ptr<RawInsert> messages;
    std::unique_ptr<RawInsert> attachments;
    InsertReference() {
        const auto& model = *CoreDataModel::sharedModel();
        for (const char* entity : {"Message", "Attachment"}) {
            for (const auto& sql : schemaStatements(*model.entity(entity))) {
                check(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), db);
            }
        }
        messages = std::make_unique<RawInsert>(db, *model.entity("Message"), "mailbox");
        attachments = std::make_unique<RawInsert>(db, *model.entity("Attachment"), "message");
    }
};

static void insertVarek(benchmark::State& state) {
    static InsertVarek fixture;
    auto& context = fixture.context;
    const ObjectId mailboxId = fixture.mailbox;
    std::int64_t& uid = fixture.uid;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Row> rows;
        for (int i = 0; i < pageRows; ++i) {
            rows.push_back(makeRow(++uid));
        }
        context->reset();
        auto& box = context->existingObject(mailboxId);
        state.ResumeTiming();
        insertRows(*context, box, rows);
        context->save();
    }
    state.SetItemsProcessed(state.iterations() * pageRows);
}
BENCHMARK(insertVarek)->Name("message-page-insert/varek")->Unit(benchmark::kMillisecond);

static void insertReference(benchmark::State& state) {
    static InsertReference fixture;
    sqlite3* db = fixture.db;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Row> rows;
        for (int i = 0; i < pageRows; ++i) {
            rows.push_back(makeRow(++fixture.uid));
        }
        state.ResumeTiming();
        check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
        for (const auto& row : rows) {
            const std::int64_t key = fixture.messages->run(db, row.message, 1);
            for (const auto& attachment : row.attachments) {
                fixture.attachments->run(db, attachment, key);
            }
        }
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    }
    state.SetItemsProcessed(state.iterations() * pageRows);
}
BENCHMARK(insertReference)->Name("message-page-insert/reference")->Unit(benchmark::kMillisecond);

// The page by offset or by keyset cursor; objects are made afresh each time.
static void fetchVarek(benchmark::State& state, bool keyset) {
    auto& fixture = fetchFixture();
    for (auto _ : state) {
        auto request = fixture.request();
        if (keyset) {
            request.after = fixture.cursor;
        } else {
            request.offset = deepOffset;
        }
        auto page = fixture.context->fetch(request);
        for (auto* message : page) {
            benchmark::DoNotOptimize(message->value("subject"));
        }
        fixture.context->reset();
    }
}
BENCHMARK_CAPTURE(fetchVarek, offset, false)->Name("deep-offset-fetch/varek")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fetchVarek, keyset, true)->Name("keyset-fetch/varek")->Unit(benchmark::kMicrosecond);

// The same page by hand-written SQL, every column of every row read.
static void fetchReference(benchmark::State& state, bool keyset) {
    auto& fixture = fetchFixture();
    sqlite3* db = openRaw(fixture.file);
    sqlite3_stmt* statement = nullptr;
    const char* sql = keyset ? "SELECT * FROM \"Message\" WHERE \"mailbox\" = ?1 AND (\"date\" < ?2 OR (\"date\" = ?2 "
                               "AND \"_pk\" > ?3)) ORDER BY \"date\" DESC, \"_pk\" ASC LIMIT ?4"
                             : "SELECT * FROM \"Message\" WHERE \"mailbox\" = ?1 ORDER BY \"date\" DESC, \"_pk\" ASC "
                               "LIMIT ?4 OFFSET ?5";
    check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    const auto date = std::get<Date>(fixture.cursor.sortValues.at(0)).time_since_epoch().count();
    for (auto _ : state) {
        sqlite3_bind_int64(statement, 1, fixture.mailboxKey);
        if (keyset) {
            sqlite3_bind_int64(statement, 2, date);
            sqlite3_bind_int64(statement, 3, fixture.cursor.rowKey);
        } else {
            sqlite3_bind_int64(statement, 5, deepOffset);
        }
        sqlite3_bind_int64(statement, 4, pageLimit);
        benchmark::DoNotOptimize(drain(statement));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
}
BENCHMARK_CAPTURE(fetchReference, offset, false)->Name("deep-offset-fetch/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fetchReference, keyset, true)->Name("keyset-fetch/reference")->Unit(benchmark::kMicrosecond);

static void sealVarek(benchmark::State& state) {
    for (auto _ : state) {
        const Bytes sealed = SecureLocalFileStore::seal(sealInput(), sealKey());
        benchmark::DoNotOptimize(SecureLocalFileStore::open(sealed, sealKey()).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealVarek)->Name("seal-open-25MiB/varek")->Unit(benchmark::kMillisecond);

static void sealReference(benchmark::State& state) {
    for (auto _ : state) {
        const Bytes nonce = varek::foundation::SecureRandom::bytes(12);
        Bytes tag;
        const Bytes sealed = evpCrypt(true, sealInput(), sealKey(), nonce, tag);
        benchmark::DoNotOptimize(evpCrypt(false, sealed, sealKey(), nonce, tag).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealReference)->Name("seal-open-25MiB/reference")->Unit(benchmark::kMillisecond);

static void sealedFileVarek(benchmark::State& state) {
    const fs::path file = benchFolder() / "sealed-varek.bin";
    for (auto _ : state) {
        SecureLocalFileStore::writeSealedFile(SecureLocalFileStore::seal(sealInput(), sealKey()), file);
        benchmark::DoNotOptimize(SecureLocalFileStore::readSealedFile(file, std::nullopt, sealKey()).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealedFileVarek)->Name("sealed-file-25MiB/varek")->Unit(benchmark::kMillisecond);

static void sealedFileReference(benchmark::State& state) {
    const fs::path file = benchFolder() / "sealed-reference.bin";
    for (auto _ : state) {
        Bytes nonce = varek::foundation::SecureRandom::bytes(12);
        Bytes tag;
        Bytes sealed = evpCrypt(true, sealInput(), sealKey(), nonce, tag);
        sealed.insert(sealed.begin(), nonce.begin(), nonce.end());
        sealed.insert(sealed.end(), tag.begin(), tag.end());
        writeFlushed(file, sealed);
        const Bytes read = readAll(file);
        Bytes body(read.begin() + 12, read.end() - 16);
        Bytes readTag(read.end() - 16, read.end());
        benchmark::DoNotOptimize(
            evpCrypt(false, body, sealKey(), Bytes(read.begin(), read.begin() + 12), readTag).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealedFileReference)->Name("sealed-file-25MiB/reference")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
