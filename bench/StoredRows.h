#pragma once
// The rows one sync stored, copied out of its store file for the sync
// benchmark's reference, which inserts the very same rows.
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::bench {

// Per table every column of every row, packed into one buffer so that a
// large mailbox's rows stay compact.
class StoredRows {
public:
    struct Table {
        std::string name;
        std::vector<std::string> columns;
        std::string cells;                 // per cell: a type byte, then the value
        std::vector<std::size_t> rowStart; // offsets into `cells`
        int keyColumn = -1;                // "_pk"
        int linkColumn = -1;               // Message: "uid"; the others: "message"
    };

    // The tables the sync wrote to, read whole: messages, their
    // conversation identifiers and rule queue entries.
    explicit StoredRows(const std::filesystem::path& file) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), db);
        for (const char* name : {"Message", "ConversationIdentifier", "PendingRuleEvaluation"}) {
            tables_.push_back(read(db, name));
        }
        sqlite3_close(db);
    }

    std::int64_t rowCount() const {
        std::int64_t rows = 0;
        for (const auto& table : tables_)
            rows += std::int64_t(table.rowStart.size());
        return rows;
    }
    const std::vector<Table>& tables() const { return tables_; }

    // Binds row `row` of `table` to an INSERT of all its columns.
    static void bind(const Table& table, std::size_t row, sqlite3_stmt* insert) {
        const char* cell = table.cells.data() + table.rowStart[row];
        for (std::size_t column = 0; column < table.columns.size(); ++column) {
            const int index = int(column) + 1;
            const char type = *cell++;
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                std::int64_t integer;
                std::memcpy(&integer, cell, 8);
                cell += 8;
                if (type == SQLITE_INTEGER) {
                    sqlite3_bind_int64(insert, index, integer);
                } else {
                    double real;
                    std::memcpy(&real, &integer, 8);
                    sqlite3_bind_double(insert, index, real);
                }
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                std::uint32_t size;
                std::memcpy(&size, cell, 4);
                cell += 4;
                if (type == SQLITE_TEXT) {
                    sqlite3_bind_text(insert, index, cell, int(size), SQLITE_STATIC);
                } else {
                    sqlite3_bind_blob(insert, index, cell, int(size), SQLITE_STATIC);
                }
                cell += size;
            } else {
                sqlite3_bind_null(insert, index);
            }
        }
    }

    static std::int64_t integerAt(const Table& table, std::size_t row, int wanted) {
        const char* cell = table.cells.data() + table.rowStart[row];
        for (int column = 0;; ++column) {
            const char type = *cell++;
            if (column == wanted) {
                std::int64_t integer = 0;
                if (type == SQLITE_INTEGER) std::memcpy(&integer, cell, 8);
                return integer;
            }
            if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                cell += 8;
            } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                std::uint32_t size;
                std::memcpy(&size, cell, 4);
                cell += 4 + size;
            }
        }
    }

private:
    static void check(int code, sqlite3* db) {
        if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
            throw std::runtime_error(sqlite3_errmsg(db));
    }

    static Table read(sqlite3* db, const std::string& name) {
        Table table;
        table.name = name;
        sqlite3_stmt* select = nullptr;
        check(sqlite3_prepare_v2(db, ("SELECT * FROM \"" + name + "\"").c_str(), -1, &select, nullptr), db);
        for (int i = 0; i < sqlite3_column_count(select); ++i) {
            table.columns.emplace_back(sqlite3_column_name(select, i));
            if (table.columns.back() == "_pk") table.keyColumn = i;
            if (table.columns.back() == (name == "Message" ? "uid" : "message")) table.linkColumn = i;
        }
        while (sqlite3_step(select) == SQLITE_ROW) {
            table.rowStart.push_back(table.cells.size());
            for (int i = 0; i < sqlite3_column_count(select); ++i) {
                const int type = sqlite3_column_type(select, i);
                table.cells.push_back(char(type));
                if (type == SQLITE_INTEGER || type == SQLITE_FLOAT) {
                    std::int64_t integer = sqlite3_column_int64(select, i);
                    if (type == SQLITE_FLOAT) {
                        const double real = sqlite3_column_double(select, i);
                        std::memcpy(&integer, &real, 8);
                    }
                    table.cells.append(reinterpret_cast<const char*>(&integer), 8);
                } else if (type == SQLITE_TEXT || type == SQLITE_BLOB) {
                    const void* data = type == SQLITE_TEXT ? static_cast<const void*>(sqlite3_column_text(select, i))
                                                           : sqlite3_column_blob(select, i);
                    const std::uint32_t size = std::uint32_t(sqlite3_column_bytes(select, i));
                    table.cells.append(reinterpret_cast<const char*>(&size), 4);
                    table.cells.append(static_cast<const char*>(data), size);
                }
            }
        }
        sqlite3_finalize(select);
        return table;
    }

    std::vector<Table> tables_;
};

} // namespace varek::bench
