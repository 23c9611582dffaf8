// The store's bulk paths at sync scale against the same work written as
// plain prepared SQLite statements, at 10,000 and 100,000 messages (and
// 1,000,000 with VAREK_BENCH_MILLION=1; that size takes minutes).
//
// Equal-work contract, per size N, each side on its own store file made from
// the same model (same tables and indexes; WAL, synchronous FULL,
// secure_delete on, no page cache shared):
//   insert   N message rows of one mailbox from the same input records, in
//            transactions of 5,000 rows, every column written (defaults
//            included, lists in their stored form); both sides keep the new
//            row keys (the store's notice, the reference's vector).
//   update   isRead set on every message of the mailbox in one transaction,
//            the row version raised; both sides collect each row's key and
//            new version (the notice / RETURNING).
//   merge    after update and after delete: the store's main context, holding
//            a page of 200 loaded messages, merges the notice; the reference
//            brings the same page up to date by reading its 200 rows again
//            with a prepared SELECT by key (what a view would do without the
//            store). The page shows the same values afterwards on both sides.
//   delete   the mailbox with its messages, by the delete rules: every
//            relationship that cascades from Message is followed (its child
//            rows deleted), child mailboxes are nullified, and both sides
//            collect the deleted keys.
// Set-up (files, the mailbox row, loading the page) is outside the timed
// region; before timing, each step's result is compared (row counts, a
// sampled row, the deleted keys). Repetitions interleave the two sides and
// alternate which goes first. Printed: min/median/max ms per side, the ratio
// of medians, the per-message cost and the peak resident growth during the
// step (VmHWM after resetting it through /proc/self/clear_refs).
//
// With --benchmark_format=json (scripts/run-benchmarks) the medians are
// written in Google Benchmark's JSON shape as "<step>-<N>/varek|reference".

#include "varek/foundation/PrivateDirectory.h"
#include "varek/platform/AppPaths.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/StringArrayTransformer.h"
#include "varek/store/TextFolding.h"
#include "varek/store/persistence/CoreDataModel.h"

#include "BenchSupport.h"
#include "StoreBenchFixture.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace varek::store;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t batchRows = 5000;
constexpr std::size_t pageRows = 200;
constexpr int repetitions = 3;

// ---- input ---------------------------------------------------------------

struct Record {
    Uuid id;
    std::int64_t uid;
    std::string subject;
    std::int64_t date;
};

std::vector<Record> makeRecords(std::size_t count) {
    std::vector<Record> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Uuid id;
        for (std::size_t b = 0; b < 16; ++b) {
            id.bytes[b] = static_cast<std::uint8_t>((i * 2654435761u >> (b % 4 * 8)) + b);
        }
        records.push_back({id, static_cast<std::int64_t>(i + 1), "Quarterly figures, part " + std::to_string(i + 1),
                           1700000000000000 + static_cast<std::int64_t>(i) * 60000000});
    }
    return records;
}

const std::vector<std::string> inputColumns = {"id",   "uid",          "subject", "fromAddress",
                                               "date", "receivedDate", "snippet", "mailbox"};
const std::string sender = "sender@bench.varek.test";
const std::string snippet = "The figures for the quarter are attached; the summary follows below.";

// ---- memory and time -------------------------------------------------------

std::int64_t statusKilobytes(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) {
            return std::stoll(line.substr(std::strlen(field)));
        }
    }
    return 0;
}

struct Measure {
    double ms = 0;
    std::int64_t peakGrowthKb = 0;
};

Measure measure(const std::function<void()>& work) {
    std::ofstream("/proc/self/clear_refs") << "5"; // resets VmHWM to the current resident size
    const std::int64_t before = statusKilobytes("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), statusKilobytes("VmHWM:") - before};
}

void require(bool condition, const std::string& what) {
    if (!condition) {
        throw std::runtime_error("The two sides differ: " + what);
    }
}

// ---- files -----------------------------------------------------------------

fs::path benchFolder() {
    static const fs::path folder = [] {
        const fs::path runtime =
            varek::foundation::ensurePrivateDirectory(varek::platform::AppPaths::runtimeDirectory());
        std::string pattern = (runtime / "store-scale-bench-XXXXXX").string();
        return fs::path(::mkdtemp(pattern.data()));
    }();
    return folder;
}

std::shared_ptr<PersistentStore> openStore(const fs::path& file) {
    StoreOptions options;
    options.path = file;
    return PersistentStore::open(CoreDataModel::sharedModel(), options);
}

// The mailbox (and its account) every step works on; returns its row key.
std::int64_t makeMailbox(ObjectContext& context) {
    auto& mailbox = varek::bench::insertBenchMailbox(context);
    context.save();
    return mailbox.objectId().key;
}

// ---- the reference: plain prepared statements --------------------------------

void check(int code, sqlite3* db) {
    if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW) {
        throw std::runtime_error(sqlite3_errmsg(db));
    }
}

class Reference {
public:
    explicit Reference(const fs::path& file) {
        check(sqlite3_open(file.c_str(), &db_), db_);
        // The schema's triggers keep the text index and call the store's
        // text functions, so the raw side needs them as well.
        registerTextFunctions(db_);
        for (const char* pragma : {"PRAGMA journal_mode = WAL", "PRAGMA synchronous = FULL",
                                   "PRAGMA secure_delete = ON", "PRAGMA journal_size_limit = 0"}) {
            check(sqlite3_exec(db_, pragma, nullptr, nullptr, nullptr), db_);
        }
    }
    ~Reference() {
        for (auto* statement : statements_) {
            sqlite3_finalize(statement);
        }
        sqlite3_close(db_);
    }

    sqlite3_stmt* prepare(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        check(sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr), db_);
        statements_.push_back(statement);
        return statement;
    }
    void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_); }
    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

std::string quoted(const std::string& name) { return "\"" + name + "\""; }

std::vector<std::int64_t> referenceInsert(Reference& reference, std::int64_t mailbox,
                                          const std::vector<Record>& records) {
    const EntityDescription& message = *CoreDataModel::sharedModel()->entity("Message");
    static const Bytes emptyList = StringArrayTransformer::transform(StringList{})->bytes;
    std::string columns = "\"_opt\"";
    std::string marks = "1";
    for (const auto& a : message.attributes) {
        columns += ", " + quoted(a.name);
        marks += ", ?";
    }
    columns += ", \"mailbox\"";
    marks += ", ?";
    sqlite3_stmt* insert = reference.prepare("INSERT INTO \"Message\" (" + columns + ") VALUES (" + marks + ")");
    std::vector<std::int64_t> keys;
    keys.reserve(records.size());
    for (std::size_t start = 0; start < records.size(); start += batchRows) {
        reference.exec("BEGIN IMMEDIATE");
        for (std::size_t i = start; i < std::min(records.size(), start + batchRows); ++i) {
            const Record& r = records[i];
            int index = 1;
            for (const auto& a : message.attributes) {
                const std::string& n = a.name;
                if (n == "id") {
                    sqlite3_bind_blob(insert, index, r.id.bytes.data(), 16, SQLITE_STATIC);
                } else if (n == "uid") {
                    sqlite3_bind_int64(insert, index, r.uid);
                } else if (n == "subject") {
                    sqlite3_bind_text(insert, index, r.subject.data(), static_cast<int>(r.subject.size()),
                                      SQLITE_STATIC);
                } else if (n == "fromAddress") {
                    sqlite3_bind_text(insert, index, sender.data(), static_cast<int>(sender.size()), SQLITE_STATIC);
                } else if (n == "snippet") {
                    sqlite3_bind_text(insert, index, snippet.data(), static_cast<int>(snippet.size()), SQLITE_STATIC);
                } else if (n == "date" || n == "receivedDate") {
                    sqlite3_bind_int64(insert, index, r.date);
                } else if (a.type == AttributeType::StringArray) {
                    sqlite3_bind_blob(insert, index, emptyList.data(), static_cast<int>(emptyList.size()),
                                      SQLITE_STATIC);
                } else if (const auto* flag = std::get_if<bool>(&a.defaultValue)) {
                    sqlite3_bind_int64(insert, index, *flag ? 1 : 0);
                } else if (const auto* number = std::get_if<std::int64_t>(&a.defaultValue)) {
                    sqlite3_bind_int64(insert, index, *number);
                } else {
                    sqlite3_bind_null(insert, index);
                }
                ++index;
            }
            sqlite3_bind_int64(insert, index, mailbox);
            check(sqlite3_step(insert), reference.db());
            keys.push_back(sqlite3_last_insert_rowid(reference.db()));
            sqlite3_reset(insert);
        }
        reference.exec("COMMIT");
    }
    return keys;
}

std::vector<std::pair<std::int64_t, std::int64_t>> referenceUpdate(Reference& reference, std::int64_t mailbox) {
    sqlite3_stmt* update = reference.prepare(
        "UPDATE \"Message\" SET \"isRead\" = ?1, \"_opt\" = \"_opt\" + 1 WHERE \"_pk\" IN (SELECT \"_pk\" FROM "
        "\"Message\" WHERE \"mailbox\" = ?2) RETURNING \"_pk\", \"_opt\"");
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    reference.exec("BEGIN IMMEDIATE");
    sqlite3_bind_int64(update, 1, 1);
    sqlite3_bind_int64(update, 2, mailbox);
    while (sqlite3_step(update) == SQLITE_ROW) {
        rows.emplace_back(sqlite3_column_int64(update, 0), sqlite3_column_int64(update, 1));
    }
    check(sqlite3_reset(update), reference.db());
    reference.exec("COMMIT");
    return rows;
}

// Reads the page's rows again; returns how many are still there and read.
std::size_t referenceRefreshPage(Reference& reference, const std::vector<std::int64_t>& page) {
    const EntityDescription& message = *CoreDataModel::sharedModel()->entity("Message");
    std::string columns = "\"_pk\", \"_opt\"";
    for (const auto& a : message.attributes) {
        columns += ", " + quoted(a.name);
    }
    sqlite3_stmt* select = reference.prepare("SELECT " + columns + ", \"mailbox\" FROM \"Message\" WHERE \"_pk\" = ?");
    std::size_t found = 0;
    for (std::int64_t key : page) {
        sqlite3_bind_int64(select, 1, key);
        if (sqlite3_step(select) == SQLITE_ROW) {
            found += sqlite3_column_int64(select, 0) == key ? 1 : 0;
            for (int c = 0; c < sqlite3_column_count(select); ++c) {
                (void)sqlite3_column_blob(select, c);
            }
        }
        sqlite3_reset(select);
    }
    return found;
}

std::vector<std::int64_t> referenceDelete(Reference& reference, std::int64_t mailbox) {
    const auto model = CoreDataModel::sharedModel();
    const EntityDescription& message = *model->entity("Message");
    std::vector<std::int64_t> deleted;
    reference.exec("BEGIN IMMEDIATE");
    // What Message owns, by each relationship that cascades from it.
    for (const auto& r : message.relationships) {
        if (r.deleteRule != DeleteRule::Cascade || r.stored) {
            continue;
        }
        sqlite3_stmt* children =
            reference.prepare("DELETE FROM " + quoted(r.destination) + " WHERE " + quoted(r.inverse) +
                              " IN (SELECT \"_pk\" FROM \"Message\" WHERE \"mailbox\" = ?) RETURNING \"_pk\"");
        sqlite3_bind_int64(children, 1, mailbox);
        while (sqlite3_step(children) == SQLITE_ROW) {
            deleted.push_back(sqlite3_column_int64(children, 0));
        }
        sqlite3_reset(children);
    }
    sqlite3_stmt* messages = reference.prepare("DELETE FROM \"Message\" WHERE \"mailbox\" = ? RETURNING \"_pk\"");
    sqlite3_bind_int64(messages, 1, mailbox);
    while (sqlite3_step(messages) == SQLITE_ROW) {
        deleted.push_back(sqlite3_column_int64(messages, 0));
    }
    sqlite3_reset(messages);
    sqlite3_stmt* children =
        reference.prepare("UPDATE \"Mailbox\" SET \"parent\" = NULL, \"_opt\" = \"_opt\" + 1 WHERE \"parent\" = ?");
    sqlite3_bind_int64(children, 1, mailbox);
    check(sqlite3_step(children), reference.db());
    sqlite3_reset(children);
    sqlite3_stmt* box = reference.prepare("DELETE FROM \"Mailbox\" WHERE \"_pk\" = ? RETURNING \"_pk\"");
    sqlite3_bind_int64(box, 1, mailbox);
    while (sqlite3_step(box) == SQLITE_ROW) {
        deleted.push_back(sqlite3_column_int64(box, 0));
    }
    sqlite3_reset(box);
    reference.exec("COMMIT");
    return deleted;
}

// ---- the store -------------------------------------------------------------------

std::vector<ObjectId> storeInsert(ObjectContext& context, std::int64_t mailbox, const std::vector<Record>& records) {
    std::vector<ObjectId> keys;
    keys.reserve(records.size());
    for (std::size_t start = 0; start < records.size(); start += batchRows) {
        BatchInsertRequest request{"Message", inputColumns, {}};
        request.rows.reserve(batchRows);
        for (std::size_t i = start; i < std::min(records.size(), start + batchRows); ++i) {
            const Record& r = records[i];
            const Date date{std::chrono::microseconds(r.date)};
            request.rows.push_back({r.id, r.uid, r.subject, sender, date, date, snippet, mailbox});
        }
        const auto result = context.batchInsert(request);
        keys.insert(keys.end(), result.ids.begin(), result.ids.end());
    }
    return keys;
}

// ---- one size ------------------------------------------------------------------

struct Step {
    std::string name;
    std::vector<Measure> varek;
    std::vector<Measure> reference;
};

void runSize(std::size_t size, std::vector<Step>& steps) {
    const auto records = makeRecords(size);
    std::map<std::string, Step> byName;
    for (int rep = 0; rep < repetitions; ++rep) {
        const fs::path folder = benchFolder() / ("n" + std::to_string(size) + "-" + std::to_string(rep));
        fs::create_directories(folder);
        auto store = openStore(folder / "varek.sqlite");
        auto main = store->newContext({"main", std::nullopt, MergePolicy::propertyObjectTrump, true});
        auto sync = store->newContext({"sync"});
        const std::int64_t mailbox = makeMailbox(*sync);
        const std::int64_t referenceMailbox =
            makeMailbox(*openStore(folder / "reference.sqlite")->newContext({"setup"}));
        Reference reference(folder / "reference.sqlite");
        const bool varekFirst = rep % 2 == 0;
        auto both = [&](const std::string& name, const std::function<void()>& ours,
                        const std::function<void()>& theirs) {
            auto& step = byName[name];
            step.name = name;
            if (varekFirst) {
                step.varek.push_back(measure(ours));
                step.reference.push_back(measure(theirs));
            } else {
                step.reference.push_back(measure(theirs));
                step.varek.push_back(measure(ours));
            }
        };

        std::vector<ObjectId> inserted;
        std::vector<std::int64_t> referenceKeys;
        both(
            "insert", [&] { inserted = storeInsert(*sync, mailbox, records); },
            [&] { referenceKeys = referenceInsert(reference, referenceMailbox, records); });
        require(inserted.size() == size && referenceKeys.size() == size, "inserted rows");
        FetchRequest sample("Message", Predicate::equal("uid", static_cast<std::int64_t>(size / 2)));
        require(sync->fetchValues(sample, {"subject"}).front().front() == Value(records[size / 2 - 1].subject),
                "a sampled row");

        // The page on screen: 200 loaded messages of the mailbox.
        main->processPendingMerges();
        FetchRequest page("Message", Predicate::relationshipIs("mailbox", store->permanentId("Mailbox", mailbox)),
                          {{"date", false}});
        page.limit = pageRows;
        const auto shown = main->fetch(page);
        std::vector<std::int64_t> referencePage;
        for (std::size_t i = 0; i < pageRows; ++i) {
            referencePage.push_back(referenceKeys[size - 1 - i]);
        }

        std::shared_ptr<const SaveNotice> updated;
        std::vector<std::pair<std::int64_t, std::int64_t>> referenceUpdated;
        both(
            "update",
            [&] {
                updated =
                    sync->batchUpdate({"Message",
                                       Predicate::relationshipIs("mailbox", store->permanentId("Mailbox", mailbox)),
                                       {{"isRead", true}}})
                        .notice;
            },
            [&] { referenceUpdated = referenceUpdate(reference, referenceMailbox); });
        require(updated->bulkUpdated.at(0).rows.size() == size && referenceUpdated.size() == size, "updated rows");

        std::size_t refreshed = 0;
        both(
            "merge-update", [&] { main->processPendingMerges(); },
            [&] { refreshed = referenceRefreshPage(reference, referencePage); });
        require(refreshed == pageRows &&
                    std::all_of(shown.begin(), shown.end(), [](ManagedObject* m) { return m->boolean("isRead"); }),
                "the page after the update");

        std::shared_ptr<const SaveNotice> deleted;
        std::vector<std::int64_t> referenceDeleted;
        both(
            "delete",
            [&] {
                deleted = sync->batchDelete({"Mailbox", Predicate::equal("path", std::string("INBOX"))}).notice;
            },
            [&] { referenceDeleted = referenceDelete(reference, referenceMailbox); });
        require(deleted->deleted.size() == size + 1 && referenceDeleted.size() == size + 1, "deleted rows");

        both(
            "merge-delete", [&] { main->processPendingMerges(); },
            [&] { refreshed = referenceRefreshPage(reference, referencePage); });
        require(refreshed == 0 && main->registeredObjectCount() == 0, "the page after the delete");
        fs::remove_all(folder);
    }
    for (const char* name : {"insert", "update", "merge-update", "delete", "merge-delete"}) {
        Step step = byName[name];
        step.name = std::string(name) + "-" + std::to_string(size);
        steps.push_back(std::move(step));
    }
}

} // namespace

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int main(int argc, char** argv) {
    bool json = false;
    for (int i = 1; i < argc; ++i) {
        json = json || std::string(argv[i]) == "--benchmark_format=json";
    }
    std::vector<std::size_t> sizes = {10000};
    if (!varek::bench::smoke()) {
        sizes.push_back(100000);
    }
    if (const char* million = std::getenv("VAREK_BENCH_MILLION"); million && std::string(million) == "1") {
        sizes.push_back(1000000);
    }
    std::vector<Step> steps;
    for (std::size_t size : sizes) {
        runSize(size, steps);
    }
    std::ostringstream out;
    if (json) {
        out << "{\"benchmarks\": [";
        bool first = true;
        for (const auto& step : steps) {
            for (const auto& [side, measures] :
                 {std::pair{"varek", &step.varek}, std::pair{"reference", &step.reference}}) {
                std::vector<double> ms;
                for (const auto& m : *measures) {
                    ms.push_back(m.ms);
                }
                out << (first ? "" : ", ") << "{\"name\": \"" << step.name << "/" << side
                    << "\", \"real_time\": " << median(ms) << ", \"time_unit\": \"ms\"}";
                first = false;
            }
        }
        out << "]}\n";
    } else {
        out << "step                  side       min ms   median ms    max ms   us/message  peak MB   ratio\n";
        for (const auto& step : steps) {
            const std::size_t size = std::stoul(step.name.substr(step.name.rfind('-') + 1));
            double medians[2] = {0, 0};
            int sideIndex = 0;
            for (const auto& [side, measures] :
                 {std::pair{"varek", &step.varek}, std::pair{"reference", &step.reference}}) {
                std::vector<double> ms;
                std::int64_t peak = 0;
                for (const auto& m : *measures) {
                    ms.push_back(m.ms);
                    peak = std::max(peak, m.peakGrowthKb);
                }
                medians[sideIndex++] = median(ms);
                char line[256];
                std::snprintf(line, sizeof line, "%-21s %-9s %9.2f %11.2f %9.2f %12.3f %8.1f", step.name.c_str(), side,
                              *std::min_element(ms.begin(), ms.end()), median(ms),
                              *std::max_element(ms.begin(), ms.end()), median(ms) * 1000.0 / static_cast<double>(size),
                              static_cast<double>(peak) / 1024.0);
                out << line;
                if (sideIndex == 2) {
                    std::snprintf(line, sizeof line, " %7.2f", medians[1] > 0 ? medians[0] / medians[1] : 0.0);
                    out << line;
                }
                out << "\n";
            }
        }
    }
    std::cout << out.str() << std::flush;
    fs::remove_all(benchFolder());
    return 0;
}
