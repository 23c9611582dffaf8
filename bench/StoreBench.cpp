// The store against raw SQLite and raw AES-256-GCM on the same input.
//
// Equal-work contract
//   message-page-insert  input: 500 message rows with two attachments each,
//                        built before timing. Output: the rows in the same
//                        tables, indexes and text index (the store's own
//                        file), every column written, one transaction each. Durability:
//                        WAL with synchronous FULL and secure delete on both
//                        sides. Check: one page on each side adds 500
//                        Message and 1,000 Attachment rows.
//   deep-offset-fetch    input: 10,000 messages of a mailbox, written before
//                        timing. Output: the 100 rows at offset 9,000 by date
//                        (ties by row), every column read into values; varek
//                        makes objects afresh each time (its cache is reset).
//                        Check: both sides return the same uids in order.
//   keyset-fetch         the same page reached by a keyset cursor; same check.
//   load-mailbox-10000   the same 10,000 messages, all of them: varek loads
//                        them as objects into a fresh context, the reference
//                        reads every column into a vector of values per row.
//                        Check: both hold 10,000 rows; the heap each holds
//                        per message is printed beside (goal <= 4 KB).
//   seal-open-25MiB      input: 25 MiB of random bytes and a key. Output: one
//                        sealed buffer and one opened plaintext, allocated per
//                        call on both sides (varek's sealed form carries a
//                        prefix before the nonce, ciphertext and tag the
//                        reference writes). Check: both open to the input.
//   sealed-file-25MiB    as above plus the file: a temporary file created 0600
//                        in the target folder, written, fsync'd, renamed over
//                        the target and the folder fsync'd; then read back by
//                        a no-follow open, fstat and reads into one buffer of
//                        the file's size, and opened. Check: both read back
//                        the input.
//   caches               SQLite's page cache as each connection keeps it; the
//                        page cache of the kernel warm for both.
#include "varek/foundation/PrivateDirectory.h"
#include "varek/foundation/SecureRandom.h"
#include "varek/platform/AppPaths.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/SecureLocalFileStore.h"
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "StoreBenchFixture.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <sqlite3.h>

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <malloc.h>
#include <sys/stat.h>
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

ManagedObject& makeMailbox(ObjectContext& context) { return varek::bench::insertBenchMailbox(context); }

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
            case SQLITE_INTEGER: bytes += static_cast<std::size_t>(sqlite3_column_int64(statement, c) & 1); break;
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
            default: break;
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

constexpr std::size_t nonceBytes = 12;
constexpr std::size_t tagBytes = 16;

// AES-256-GCM of `size` bytes from `input` into `output`; `tag` receives the
// tag when encrypting and is checked when decrypting.
void evpCrypt(bool encrypt, const std::uint8_t* input, std::size_t size, std::uint8_t* output, const Bytes& key,
              const std::uint8_t* nonce, std::uint8_t* tag) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int length = 0;
    EVP_CipherInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce, encrypt ? 1 : 0);
    EVP_CipherUpdate(ctx, output, &length, input, static_cast<int>(size));
    if (!encrypt) {
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(tagBytes), tag);
    }
    int final = 0;
    const bool ok = EVP_CipherFinal_ex(ctx, output + length, &final) == 1;
    if (ok && encrypt) {
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(tagBytes), tag);
    }
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) {
        throw std::runtime_error("AES-GCM failed");
    }
}

// The lean form of sealing: nonce, ciphertext and tag in one buffer.
Bytes sealRaw(const Bytes& plaintext) {
    Bytes sealed(nonceBytes + plaintext.size() + tagBytes);
    const Bytes nonce = varek::foundation::SecureRandom::bytes(nonceBytes);
    std::copy(nonce.begin(), nonce.end(), sealed.begin());
    evpCrypt(true, plaintext.data(), plaintext.size(), sealed.data() + nonceBytes, sealKey(), sealed.data(),
             sealed.data() + nonceBytes + plaintext.size());
    return sealed;
}

Bytes openSealedRaw(Bytes& sealed) {
    const std::size_t size = sealed.size() - nonceBytes - tagBytes;
    Bytes plaintext(size);
    evpCrypt(false, sealed.data() + nonceBytes, size, plaintext.data(), sealKey(), sealed.data(),
             sealed.data() + nonceBytes + size);
    return plaintext;
}

// Written as the project's atomic writer does: a 0600 temporary file in the
// target's folder, written, fsync'd, renamed over the target, and the folder
// fsync'd so that the rename survives a crash.
void writeFlushed(const fs::path& file, const Bytes& data) {
    const fs::path temporary = file.string() + ".tmp";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw std::runtime_error("open failed");
    }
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
    const int folder = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::fsync(folder);
    ::close(folder);
}

// Read as the project's bounded reader does.
Bytes readAll(const fs::path& file) {
    Bytes data = varek::bench::readWholeFile(file.c_str());
    if (data.empty()) {
        throw std::runtime_error("read failed");
    }
    return data;
}

Bytes sealOpenVarek() {
    const Bytes sealed = SecureLocalFileStore::seal(sealInput(), sealKey());
    return SecureLocalFileStore::open(sealed, sealKey());
}

Bytes sealOpenReference() {
    Bytes sealed = sealRaw(sealInput());
    return openSealedRaw(sealed);
}

Bytes sealedFileVarek(const fs::path& file) {
    SecureLocalFileStore::writeSealedFile(SecureLocalFileStore::seal(sealInput(), sealKey()), file);
    return SecureLocalFileStore::readSealedFile(file, std::nullopt, sealKey());
}

Bytes sealedFileReference(const fs::path& file) {
    writeFlushed(file, sealRaw(sealInput()));
    Bytes read = readAll(file);
    return openSealedRaw(read);
}

void checkSealing(const std::string& caseName, const std::function<Bytes()>& ours,
                  const std::function<Bytes()>& theirs) {
    varek::bench::requireEqualWork(caseName, [&]() -> std::string {
        if (ours() != sealInput()) {
            return "varek did not give back the input";
        }
        if (theirs() != sealInput()) {
            return "the reference did not give back the input";
        }
        return {};
    });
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
    sqlite3* db = nullptr;
    std::int64_t mailboxKey = 0;
    std::int64_t uid = 0;
    std::unique_ptr<RawInsert> messages;
    std::unique_ptr<RawInsert> attachments;
    InsertReference() {
        const fs::path file = benchFolder() / "insert-reference.sqlite";
        {
            // The store lays the file out, so both sides write into the same
            // tables, indexes, text index and the triggers that keep it.
            auto store = openStore(file);
            auto context = store->newContext({"setup"});
            auto& box = makeMailbox(*context);
            context->save();
            mailboxKey = box.objectId().key;
        }
        db = openRaw(file);
        registerTextFunctions(db);
        const auto& model = *CoreDataModel::sharedModel();
        messages = std::make_unique<RawInsert>(db, *model.entity("Message"), "mailbox");
        attachments = std::make_unique<RawInsert>(db, *model.entity("Attachment"), "message");
    }
};

std::vector<Row> nextPage(std::int64_t& uid) {
    std::vector<Row> rows;
    for (int i = 0; i < pageRows; ++i) {
        rows.push_back(makeRow(++uid));
    }
    return rows;
}

InsertVarek& insertVarekFixture() {
    static InsertVarek fixture;
    return fixture;
}

InsertReference& insertReferenceFixture() {
    static InsertReference fixture;
    return fixture;
}

void insertPageVarek(InsertVarek& fixture, ManagedObject& box, const std::vector<Row>& rows) {
    insertRows(*fixture.context, box, rows);
    fixture.context->save();
}

void insertPageReference(InsertReference& fixture, const std::vector<Row>& rows) {
    sqlite3* db = fixture.db;
    check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), db);
    for (const auto& row : rows) {
        const std::int64_t key = fixture.messages->run(db, row.message, fixture.mailboxKey);
        for (const auto& attachment : row.attachments) {
            fixture.attachments->run(db, attachment, key);
        }
    }
    check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
}

std::int64_t rowCount(const fs::path& file, const char* table) {
    sqlite3* db = nullptr;
    check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM \"") + table + "\"";
    check(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), db);
    check(sqlite3_step(statement), db);
    const std::int64_t count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

void checkInsert() {
    varek::bench::requireEqualWork("message-page-insert", []() -> std::string {
        auto& ours = insertVarekFixture();
        auto& theirs = insertReferenceFixture();
        const fs::path oursFile = benchFolder() / "insert-varek.sqlite";
        const fs::path theirsFile = benchFolder() / "insert-reference.sqlite";
        const auto counts = [&] {
            return std::vector<std::int64_t>{rowCount(oursFile, "Message"), rowCount(oursFile, "Attachment"),
                                             rowCount(theirsFile, "Message"), rowCount(theirsFile, "Attachment")};
        };
        const auto before = counts();
        ours.context->reset();
        insertPageVarek(ours, ours.context->existingObject(ours.mailbox), nextPage(ours.uid));
        insertPageReference(theirs, nextPage(theirs.uid));
        const auto after = counts();
        const std::vector<std::int64_t> expected{pageRows, pageRows * attachmentsPerRow, pageRows,
                                                 pageRows * attachmentsPerRow};
        for (std::size_t i = 0; i < after.size(); ++i) {
            if (after[i] - before[i] != expected[i]) {
                return "rows added (varek messages, attachments; reference messages, attachments): " +
                       std::to_string(after[0] - before[0]) + ", " + std::to_string(after[1] - before[1]) + "; " +
                       std::to_string(after[2] - before[2]) + ", " + std::to_string(after[3] - before[3]);
            }
        }
        return {};
    });
}

static void insertVarek(benchmark::State& state) {
    checkInsert();
    auto& fixture = insertVarekFixture();
    for (auto _ : state) {
        state.PauseTiming();
        const auto rows = nextPage(fixture.uid);
        fixture.context->reset();
        auto& box = fixture.context->existingObject(fixture.mailbox);
        state.ResumeTiming();
        insertPageVarek(fixture, box, rows);
    }
    state.SetItemsProcessed(state.iterations() * pageRows);
}
BENCHMARK(insertVarek)->Name("message-page-insert/varek")->Unit(benchmark::kMillisecond);

static void insertReference(benchmark::State& state) {
    checkInsert();
    auto& fixture = insertReferenceFixture();
    for (auto _ : state) {
        state.PauseTiming();
        const auto rows = nextPage(fixture.uid);
        state.ResumeTiming();
        insertPageReference(fixture, rows);
    }
    state.SetItemsProcessed(state.iterations() * pageRows);
}
BENCHMARK(insertReference)->Name("message-page-insert/reference")->Unit(benchmark::kMillisecond);

FetchRequest pageRequest(const FetchFixture& fixture, bool keyset) {
    auto request = fixture.request();
    if (keyset) {
        request.after = fixture.cursor;
    } else {
        request.offset = deepOffset;
    }
    return request;
}

// The same page by hand-written SQL on a connection of its own.
struct RawPageQuery {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    bool keyset;

    explicit RawPageQuery(bool keyset) : keyset(keyset) {
        db = openRaw(fetchFixture().file);
        const char* sql = keyset
                              ? "SELECT * FROM \"Message\" WHERE \"mailbox\" = ?1 AND (\"date\" < ?2 OR (\"date\" = ?2 "
                                "AND \"_pk\" > ?3)) ORDER BY \"date\" DESC, \"_pk\" ASC LIMIT ?4"
                              : "SELECT * FROM \"Message\" WHERE \"mailbox\" = ?1 ORDER BY \"date\" DESC, \"_pk\" ASC "
                                "LIMIT ?4 OFFSET ?5";
        check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr), db);
    }
    ~RawPageQuery() {
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    void bind() {
        const auto& fixture = fetchFixture();
        sqlite3_bind_int64(statement, 1, fixture.mailboxKey);
        if (keyset) {
            sqlite3_bind_int64(statement, 2,
                               std::get<Date>(fixture.cursor.sortValues.at(0)).time_since_epoch().count());
            sqlite3_bind_int64(statement, 3, fixture.cursor.rowKey);
        } else {
            sqlite3_bind_int64(statement, 5, deepOffset);
        }
        sqlite3_bind_int64(statement, 4, pageLimit);
    }
};

void checkFetch(bool keyset) {
    varek::bench::requireEqualWork(keyset ? "keyset-fetch" : "deep-offset-fetch", [keyset]() -> std::string {
        auto& fixture = fetchFixture();
        std::vector<std::int64_t> ours;
        for (auto* message : fixture.context->fetch(pageRequest(fixture, keyset))) {
            ours.push_back(std::get<std::int64_t>(message->value("uid")));
        }
        fixture.context->reset();
        RawPageQuery query(keyset);
        query.bind();
        int uidColumn = -1;
        for (int c = 0; c < sqlite3_column_count(query.statement); ++c) {
            if (sqlite3_column_name(query.statement, c) == std::string("uid")) {
                uidColumn = c;
            }
        }
        std::vector<std::int64_t> theirs;
        while (sqlite3_step(query.statement) == SQLITE_ROW) {
            theirs.push_back(sqlite3_column_int64(query.statement, uidColumn));
        }
        if (ours.size() != pageLimit || ours != theirs) {
            return "varek's page has " + std::to_string(ours.size()) + " rows, the reference's " +
                   std::to_string(theirs.size()) + (ours.size() == theirs.size() ? " (other rows or order)" : "");
        }
        return {};
    });
}

// Objects are made afresh each time.
static void fetchVarek(benchmark::State& state, bool keyset) {
    checkFetch(keyset);
    auto& fixture = fetchFixture();
    for (auto _ : state) {
        auto page = fixture.context->fetch(pageRequest(fixture, keyset));
        for (auto* message : page) {
            benchmark::DoNotOptimize(message->value("subject"));
        }
        fixture.context->reset();
    }
}
BENCHMARK_CAPTURE(fetchVarek, offset, false)->Name("deep-offset-fetch/varek")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fetchVarek, keyset, true)->Name("keyset-fetch/varek")->Unit(benchmark::kMicrosecond);

// Every column of every row read.
static void fetchReference(benchmark::State& state, bool keyset) {
    checkFetch(keyset);
    RawPageQuery query(keyset);
    for (auto _ : state) {
        query.bind();
        benchmark::DoNotOptimize(drain(query.statement));
    }
}
BENCHMARK_CAPTURE(fetchReference, offset, false)->Name("deep-offset-fetch/reference")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(fetchReference, keyset, true)->Name("keyset-fetch/reference")->Unit(benchmark::kMicrosecond);

// ---- memory of loaded messages -------------------------------------------

// Every row of the fixture's mailbox as plain values, the way a view would
// keep them without the store: one vector of column values per row.
std::vector<std::vector<Value>> loadRaw() {
    sqlite3* db = openRaw(fetchFixture().file);
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db, "SELECT * FROM \"Message\" WHERE \"mailbox\" = ?1", -1, &statement, nullptr), db);
    sqlite3_bind_int64(statement, 1, fetchFixture().mailboxKey);
    std::vector<std::vector<Value>> rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        auto& row = rows.emplace_back();
        const int columns = sqlite3_column_count(statement);
        row.reserve(static_cast<std::size_t>(columns));
        for (int c = 0; c < columns; ++c) {
            switch (sqlite3_column_type(statement, c)) {
            case SQLITE_INTEGER: row.emplace_back(sqlite3_column_int64(statement, c)); break;
            case SQLITE_TEXT:
                row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, c)),
                                             static_cast<std::size_t>(sqlite3_column_bytes(statement, c))));
                break;
            case SQLITE_BLOB: {
                const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, c));
                row.emplace_back(Bytes(data, data + sqlite3_column_bytes(statement, c)));
                break;
            }
            default: row.emplace_back(); break;
            }
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// Every message of the mailbox loaded into a fresh context.
std::size_t loadVarek(ObjectContext& context) {
    const auto& fixture = fetchFixture();
    std::size_t loaded = 0;
    for (auto* message :
         context.fetch(FetchRequest("Message", Predicate::relationshipIs("mailbox", fixture.mailbox)))) {
        loaded += isNull(message->value("subject")) ? 0 : 1;
    }
    return loaded;
}

std::int64_t heapBytes() {
    const auto info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

// The heap each side holds per loaded message, printed beside the ratios.
void checkLoad() {
    varek::bench::requireEqualWork("load-mailbox-10000", []() -> std::string {
        const auto& fixture = fetchFixture();
        auto context = fixture.store->newContext({"memory"});
        std::int64_t before = heapBytes();
        const std::size_t ours = loadVarek(*context);
        const double oursPerMessage = static_cast<double>(heapBytes() - before) / static_cast<double>(fetchRows);
        before = heapBytes();
        const auto theirs = loadRaw();
        const double theirsPerMessage = static_cast<double>(heapBytes() - before) / static_cast<double>(fetchRows);
        std::printf("memory per loaded message: varek %.2f KB, reference %.2f KB, goal <= 4 KB (%s)\n",
                    oursPerMessage / 1024, theirsPerMessage / 1024,
                    oursPerMessage <= 4096 ? "goal met" : "goal missed");
        if (ours != static_cast<std::size_t>(fetchRows) || theirs.size() != ours) {
            return "varek loaded " + std::to_string(ours) + " messages, the reference " + std::to_string(theirs.size());
        }
        return {};
    });
}

static void loadVarekCase(benchmark::State& state) {
    checkLoad();
    for (auto _ : state) {
        auto context = fetchFixture().store->newContext({"load"});
        benchmark::DoNotOptimize(loadVarek(*context));
        state.PauseTiming();
        context.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(loadVarekCase)->Name("load-mailbox-10000/varek")->Unit(benchmark::kMillisecond);

static void loadReferenceCase(benchmark::State& state) {
    checkLoad();
    for (auto _ : state) {
        auto rows = loadRaw();
        benchmark::DoNotOptimize(rows.data());
        state.PauseTiming();
        rows = {};
        state.ResumeTiming();
    }
}
BENCHMARK(loadReferenceCase)->Name("load-mailbox-10000/reference")->Unit(benchmark::kMillisecond);

const fs::path& sealedFileOf(const char* side) {
    static const fs::path varekFile = benchFolder() / "sealed-varek.bin";
    static const fs::path referenceFile = benchFolder() / "sealed-reference.bin";
    return side == std::string("varek") ? varekFile : referenceFile;
}

void checkSealOpen() { checkSealing("seal-open-25MiB", sealOpenVarek, sealOpenReference); }

void checkSealedFile() {
    checkSealing(
        "sealed-file-25MiB", [] { return sealedFileVarek(sealedFileOf("varek")); },
        [] { return sealedFileReference(sealedFileOf("reference")); });
}

static void sealVarek(benchmark::State& state) {
    checkSealOpen();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealOpenVarek().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealVarek)->Name("seal-open-25MiB/varek")->Unit(benchmark::kMillisecond);

static void sealReference(benchmark::State& state) {
    checkSealOpen();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealOpenReference().data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealReference)->Name("seal-open-25MiB/reference")->Unit(benchmark::kMillisecond);

static void sealedFileVarekCase(benchmark::State& state) {
    checkSealedFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealedFileVarek(sealedFileOf("varek")).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealedFileVarekCase)->Name("sealed-file-25MiB/varek")->Unit(benchmark::kMillisecond);

static void sealedFileReferenceCase(benchmark::State& state) {
    checkSealedFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(sealedFileReference(sealedFileOf("reference")).data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sealBytes));
}
BENCHMARK(sealedFileReferenceCase)->Name("sealed-file-25MiB/reference")->Unit(benchmark::kMillisecond);

const bool goalsSet = varek::bench::setGoal("seal-open-25MiB", 1.15);

VAREK_BENCH_MAIN()
