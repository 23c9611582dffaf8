#pragma once
// A thin owner of one SQLite connection and its prepared statements. Values
// only ever reach SQL as bound parameters; the only text spliced into
// statements is identifiers taken from the schema, always quoted.

#include "varek/store/Value.h"

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

namespace varek::store {

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    void reset();
    void bindNull(int index);
    void bindInt(int index, std::int64_t value);
    void bindText(int index, std::string_view value);
    void bindBlob(int index, const void* data, std::size_t size);
    // Binds a predicate or key value in its stored form (not lists).
    void bindValue(int index, const Value& value);

    // Steps once; true when a row is available.
    bool step();
    void run(); // steps to completion

    bool isNull(int column) const;
    std::int64_t columnInt(int column) const;
    std::string columnText(int column) const;
    Bytes columnBlob(int column) const;
    int columnCount() const;

private:
    sqlite3* db_;
    sqlite3_stmt* statement_;
};

class SqliteConnection {
public:
    enum class Mode { readWrite, readOnly };

    // `path` may be a "file:" URI (in-memory databases use the memdb VFS).
    SqliteConnection(const std::string& path, Mode mode, bool uri = false);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    void execute(std::string_view sql);
    // A cached prepared statement, reset and ready to bind.
    Statement& prepare(const std::string& sql);
    // A fresh statement for one-off SQL.
    std::unique_ptr<Statement> prepareOnce(std::string_view sql);
    std::int64_t lastInsertRowId() const;
    int changes() const;
    sqlite3* handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// Throws StoreError for a failed SQLite call: uniqueness violations as
// uniquenessConflict, everything else as database.
[[noreturn]] void throwSqliteError(sqlite3* db, int code, std::string_view what);

// "name" with embedded quotes doubled. Only for identifiers from the schema.
std::string quoteIdentifier(std::string_view name);

} // namespace varek::store
