#pragma once
// Every statement the store runs while a StatementLog lives, and the query
// plan SQLite picks for each: for tests that a path reads the store through
// its indexes and commits no more often than it must.
#include "varek/store/PersistentStore.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StatementObserver.h"

#include <sqlite3.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace varek::services::testing {

class StatementLog {
public:
    // Construct before the store opens: only connections opened later report.
    StatementLog() {
        store::setStatementObserver([state = state_](std::string_view sql) {
            std::lock_guard guard(state->lock);
            state->statements.emplace_back(sql);
        });
    }
    ~StatementLog() { store::setStatementObserver({}); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;

    std::vector<std::string> statements() const {
        std::lock_guard guard(state_->lock);
        return state_->statements;
    }
    void clear() {
        std::lock_guard guard(state_->lock);
        state_->statements.clear();
    }
    std::size_t commits() const {
        std::size_t count = 0;
        for (const auto& sql : statements())
            count += sql == "COMMIT" ? 1 : 0;
        return count;
    }

    // Each distinct statement that reads or writes `table` and whose plan
    // walks all of that table's rows, with the plan's line that does.
    static std::vector<std::string> fullScans(store::PersistentStore& store, const std::vector<std::string>& statements,
                                              const std::string& table) {
        std::vector<std::string> found;
        auto connection = store.openConnection();
        const std::string quoted = "\"" + table + "\"";
        for (const auto& sql : std::set<std::string>(statements.begin(), statements.end())) {
            if (sql.find(quoted) == std::string::npos) continue;
            const auto names = namesOf(sql, quoted, table);
            sqlite3_stmt* plan = nullptr;
            // A statement on a temporary table of another connection cannot be planned here.
            if (sqlite3_prepare_v2(connection->handle(), ("EXPLAIN QUERY PLAN " + sql).c_str(), -1, &plan, nullptr) !=
                SQLITE_OK) {
                sqlite3_finalize(plan);
                continue;
            }
            while (sqlite3_step(plan) == SQLITE_ROW) {
                const std::string detail = reinterpret_cast<const char*>(sqlite3_column_text(plan, 3));
                if (detail.starts_with("SCAN ") && names.contains(identifierAt(detail, 5))) {
                    found.push_back(detail + "  <-  " + sql);
                }
            }
            sqlite3_finalize(plan);
        }
        return found;
    }

private:
    static bool isIdentifierCharacter(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    }

    static std::string identifierAt(const std::string& text, std::size_t at) {
        auto end = at;
        while (end < text.size() && isIdentifierCharacter(text[end]))
            ++end;
        return text.substr(at, end - at);
    }

    // The table's own name and every alias the statement gives it.
    static std::set<std::string> namesOf(const std::string& sql, const std::string& quoted, const std::string& table) {
        const std::set<std::string> keywords{"ON", "WHERE", "SET", "VALUES", "WHEN", "ORDER", "GROUP", "LIMIT", "AS"};
        std::set<std::string> names{table};
        for (auto at = sql.find(quoted); at != std::string::npos; at = sql.find(quoted, at + 1)) {
            auto next = at + quoted.size();
            if (sql.compare(next, 4, " AS ") == 0) next += 3;
            if (next >= sql.size() || sql[next] != ' ') continue;
            const auto alias = identifierAt(sql, next + 1);
            if (!alias.empty() && !keywords.contains(alias)) names.insert(alias);
        }
        return names;
    }

    struct State {
        std::mutex lock;
        std::vector<std::string> statements;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace varek::services::testing
