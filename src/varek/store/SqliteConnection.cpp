#include "varek/store/SqliteConnection.h"

#include "varek/store/StoreError.h"

#include <sqlite3.h>

namespace varek::store {

void throwSqliteError(sqlite3* db, int code, std::string_view what) {
    const int extended = db ? sqlite3_extended_errcode(db) : code;
    std::string message = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
    if (extended == SQLITE_CONSTRAINT_UNIQUE || extended == SQLITE_CONSTRAINT_PRIMARYKEY) {
        throw StoreError(StoreError::Kind::uniquenessConflict, message, extended);
    }
    throw StoreError(StoreError::Kind::database, message, extended);
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') {
            out.push_back('"');
        }
    }
    out.push_back('"');
    return out;
}

Statement::~Statement() { sqlite3_finalize(statement_); }

void Statement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

void Statement::bindNull(int index) { sqlite3_bind_null(statement_, index); }

void Statement::bindInt(int index, std::int64_t value) { sqlite3_bind_int64(statement_, index, value); }

void Statement::bindText(int index, std::string_view value) {
    sqlite3_bind_text64(statement_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void Statement::bindBlob(int index, const void* data, std::size_t size) {
    // A zero-length blob must still be a blob, not NULL.
    static const char empty = 0;
    sqlite3_bind_blob64(statement_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
}

void Statement::bindValue(int index, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                bindNull(index);
            } else if constexpr (std::is_same_v<T, bool>) {
                bindInt(index, v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                bindInt(index, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                bindText(index, v);
            } else if constexpr (std::is_same_v<T, Uuid>) {
                bindBlob(index, v.bytes.data(), v.bytes.size());
            } else if constexpr (std::is_same_v<T, Date>) {
                bindInt(index, v.time_since_epoch().count());
            } else if constexpr (std::is_same_v<T, Bytes>) {
                bindBlob(index, v.data(), v.size());
            } else {
                throw StoreError(StoreError::Kind::validation, "A list of texts cannot be compared in a query.");
            }
        },
        value);
}

bool Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) {
        return true;
    }
    if (rc == SQLITE_DONE) {
        return false;
    }
    throwSqliteError(db_, rc, "SQLite step failed");
}

void Statement::run() {
    while (step()) {}
}

bool Statement::isNull(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

std::int64_t Statement::columnInt(int column) const { return sqlite3_column_int64(statement_, column); }

std::string Statement::columnText(int column) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
    return text ? std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(statement_, column))) : std::string();
}

Bytes Statement::columnBlob(int column) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_, column));
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? Bytes(data, data + size) : Bytes();
}

int Statement::columnCount() const { return sqlite3_column_count(statement_); }

SqliteConnection::SqliteConnection(const std::string& path, Mode mode, bool uri) {
    int flags = mode == Mode::readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    flags |= SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    if (uri) {
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3* failed = db_;
        db_ = nullptr;
        try {
            throwSqliteError(failed, rc, "Could not open the store");
        } catch (...) {
            sqlite3_close(failed);
            throw;
        }
    }
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, 10000);
}

SqliteConnection::~SqliteConnection() {
    cache_.clear();
    sqlite3_close(db_);
}

void SqliteConnection::execute(std::string_view sql) {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, std::string(sql).c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    if (rc != SQLITE_OK) {
        throwSqliteError(db_, rc, "SQLite statement failed");
    }
}

Statement& SqliteConnection::prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) {
        it->second->reset();
        return *it->second;
    }
    auto statement = prepareOnce(sql);
    return *cache_.emplace(sql, std::move(statement)).first->second;
}

std::unique_ptr<Statement> SqliteConnection::prepareOnce(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr);
    if (rc != SQLITE_OK) {
        throwSqliteError(db_, rc, "SQLite could not prepare a statement");
    }
    return std::make_unique<Statement>(db_, statement);
}

std::int64_t SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }

int SqliteConnection::changes() const { return sqlite3_changes(db_); }

} // namespace varek::store
