#include "varek/store/SqlCascade.h"

#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"

#include <algorithm>

namespace varek::store {

namespace {

constexpr const char* doomed = "temp.\"_varek_doomed\"";

std::string keysOf(int entity, const char* levelCondition = "") {
    return std::string("(SELECT k FROM ") + doomed + " WHERE e = " + std::to_string(entity) + levelCondition + ")";
}

} // namespace

SqlCascade::SqlCascade(SqliteConnection& connection, const Model& model, std::filesystem::path externalDirectory)
    : connection_(connection), model_(model), externalDirectory_(std::move(externalDirectory)) {
    connection_.execute(
        std::string("CREATE TEMP TABLE IF NOT EXISTS \"_varek_doomed\" (e INTEGER NOT NULL, k INTEGER NOT NULL, "
                    "level INTEGER NOT NULL, PRIMARY KEY (e, k)) WITHOUT ROWID"));
    connection_.execute(std::string("DELETE FROM ") + doomed);
}

int SqlCascade::entityIndex(const EntityDescription& entity) const {
    const auto& entities = model_.entities();
    for (std::size_t i = 0; i < entities.size(); ++i) {
        if (entities[i].get() == &entity) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void SqlCascade::addRoots(const EntityDescription& entity, const std::vector<std::int64_t>& keys) {
    auto& insert =
        connection_.prepare(std::string("INSERT OR IGNORE INTO ") + doomed + " (e, k, level) VALUES (?, ?, 0)");
    const int e = entityIndex(entity);
    for (std::int64_t key : keys) {
        insert.reset();
        insert.bindInt(1, e);
        insert.bindInt(2, key);
        insert.run();
    }
}

void SqlCascade::addRootsSelected(const EntityDescription& entity, const std::string& keySelect,
                                  const std::vector<Value>& parameters) {
    // The selection's parameters are numbered from 1; the entity index is a
    // number of our own, so it is written into the text.
    auto statement =
        connection_.prepareOnce(std::string("INSERT OR IGNORE INTO ") + doomed + " (e, k, level) SELECT " +
                                std::to_string(entityIndex(entity)) + ", \"_pk\", 0 FROM (" + keySelect + ")");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        statement->bindValue(static_cast<int>(i + 1), parameters[i]);
    }
    statement->run();
}

std::vector<int> SqlCascade::entitiesAt(int level) {
    std::vector<int> entities;
    auto& select = connection_.prepare(std::string("SELECT DISTINCT e FROM ") + doomed + " WHERE level = ?");
    select.bindInt(1, level);
    while (select.step()) {
        entities.push_back(static_cast<int>(select.columnInt(0)));
    }
    select.reset();
    return entities;
}

void SqlCascade::expand() {
    const auto& entities = model_.entities();
    for (int level = 0;; ++level) {
        bool reached = false;
        for (int e : entitiesAt(level)) {
            const EntityDescription& entity = *entities[static_cast<std::size_t>(e)];
            const std::string atLevel = " AND level = " + std::to_string(level);
            for (const auto& r : entity.relationships) {
                if (r.deleteRule != DeleteRule::Cascade) {
                    continue;
                }
                const EntityDescription& destination = *model_.entity(r.destination);
                const std::string d = std::to_string(entityIndex(destination));
                const std::string next = std::to_string(level + 1);
                std::string sql;
                if (r.stored) {
                    sql = std::string("INSERT OR IGNORE INTO ") + doomed + " (e, k, level) SELECT " + d + ", " +
                          quoteIdentifier(r.name) + ", " + next + " FROM " + quoteIdentifier(entity.name) +
                          " WHERE \"_pk\" IN " + keysOf(e, atLevel.c_str()) + " AND " + quoteIdentifier(r.name) +
                          " IS NOT NULL";
                } else {
                    sql = std::string("INSERT OR IGNORE INTO ") + doomed + " (e, k, level) SELECT " + d +
                          ", \"_pk\", " + next + " FROM " + quoteIdentifier(destination.name) + " WHERE " +
                          quoteIdentifier(r.inverse) + " IN " + keysOf(e, atLevel.c_str());
                }
                connection_.prepare(sql).run();
                reached = reached || connection_.changes() > 0;
            }
        }
        if (!reached) {
            break;
        }
    }
    doomedEntities_ = {};
    auto& select = connection_.prepare(std::string("SELECT DISTINCT e FROM ") + doomed);
    while (select.step()) {
        doomedEntities_.push_back(static_cast<int>(select.columnInt(0)));
    }
    select.reset();
}

void SqlCascade::deleteRows() {
    const auto& entities = model_.entities();
    for (int e : doomedEntities_) {
        const EntityDescription& entity = *entities[static_cast<std::size_t>(e)];
        const std::string table = quoteIdentifier(entity.name);
        if (!externalDirectory_.empty()) {
            // Only the short reference of a value kept in a file is read; a
            // value stored inline is never loaded (length() reads no content).
            std::string columns;
            for (const auto& a : entity.attributes) {
                if (a.allowsExternalStorage) {
                    const std::string c = quoteIdentifier(a.name);
                    columns += (columns.empty() ? "" : ", ") + ("CASE WHEN length(" + c + ") = 37 THEN " + c + " END");
                }
            }
            if (!columns.empty()) {
                auto& select =
                    connection_.prepare("SELECT " + columns + " FROM " + table + " WHERE \"_pk\" IN " + keysOf(e));
                while (select.step()) {
                    for (int i = 0; i < select.columnCount(); ++i) {
                        if (select.isNull(i)) {
                            continue;
                        }
                        if (auto reference = rowcodec::externalReference(select.columnBlob(i));
                            reference && Uuid::parse(*reference)) {
                            externalFiles_.push_back(externalDirectory_ / *reference);
                        }
                    }
                }
                select.reset();
            }
        }
        auto& keys = connection_.prepare(std::string("SELECT k FROM ") + doomed + " WHERE e = ?");
        keys.bindInt(1, e);
        while (keys.step()) {
            deleted_.push_back(ObjectId{&entity, keys.columnInt(0), false});
        }
        keys.reset();
        connection_.prepare("DELETE FROM " + table + " WHERE \"_pk\" IN " + keysOf(e)).run();
    }
    std::sort(deleted_.begin(), deleted_.end(), orderedIdLess);
}

void SqlCascade::nullify() {
    const auto& entities = model_.entities();
    for (int e : doomedEntities_) {
        const EntityDescription& entity = *entities[static_cast<std::size_t>(e)];
        for (const auto& r : entity.relationships) {
            if (r.stored || r.deleteRule != DeleteRule::Nullify) {
                continue;
            }
            const EntityDescription& destination = *model_.entity(r.destination);
            const std::string column = quoteIdentifier(r.inverse);
            auto& update = connection_.prepare("UPDATE " + quoteIdentifier(destination.name) + " SET " + column +
                                               " = NULL, \"_opt\" = \"_opt\" + 1 WHERE " + column + " IN " + keysOf(e) +
                                               " RETURNING \"_pk\", \"_opt\"");
            SaveNotice::BulkUpdate cleared;
            cleared.entity = &destination;
            while (update.step()) {
                cleared.rows.emplace_back(update.columnInt(0), update.columnInt(1));
            }
            update.reset();
            std::sort(cleared.rows.begin(), cleared.rows.end());
            if (!cleared.rows.empty()) {
                cleared.links.emplace_back(destination.relationshipIndex(r.inverse), std::nullopt);
                cleared.changedKeys.push_back(r.inverse);
                nullified_.push_back(std::move(cleared));
            }
        }
    }
}

} // namespace varek::store
