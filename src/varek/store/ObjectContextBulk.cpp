// The bulk paths of a context: rows inserted, updated and deleted in one
// transaction without objects, published as compact notices; and reads of
// chosen columns.

#include "varek/store/ObjectContext.h"
#include "varek/store/QueryRunner.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqlCascade.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"

#include <map>

namespace varek::store {

namespace {

const EntityDescription& entityNamed(const Model& model, const std::string& name) {
    const EntityDescription* entity = model.entity(name);
    if (entity == nullptr) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The model has no entity " + name + ".");
    }
    return *entity;
}

// A column of a bulk write: an attribute, or a stored to-one relationship.
struct Column {
    int attribute = -1;
    int relationship = -1;
    std::string name;
};

Column columnNamed(const EntityDescription& entity, const std::string& name) {
    if (const int a = entity.attributeIndex(name); a >= 0) {
        return {a, -1, name};
    }
    if (const int r = entity.relationshipIndex(name);
        r >= 0 && entity.relationships[static_cast<std::size_t>(r)].stored) {
        return {-1, r, name};
    }
    throw StoreError(StoreError::Kind::schemaMismatch,
                     "Entity " + entity.name + " has no attribute or stored reference " + name + ".", 0, {entity.name});
}

// Checks a value for its column. Received content keeps the invalid-list
// marker in place of a list over the stored limits (as an object's save
// does), so `value` may be replaced; what the user wrote is refused whole.
void checkValue(const EntityDescription& entity, const Column& column, Value& value, WriteOrigin origin) {
    if (column.relationship >= 0) {
        if (!isNull(value) && !std::holds_alternative<std::int64_t>(value)) {
            throw StoreError(StoreError::Kind::validation, column.name + " of " + entity.name + " takes a row key.", 0,
                             {entity.name});
        }
        return;
    }
    const auto& attribute = entity.attributes[static_cast<std::size_t>(column.attribute)];
    if (!rowcodec::matchesType(attribute, value)) {
        throw StoreError(StoreError::Kind::validation,
                         attribute.name + " of " + entity.name + " cannot hold a " + std::string(valueKindName(value)) +
                             ".",
                         0, {entity.name});
    }
    if (origin == WriteOrigin::received && rowcodec::markOversizedReceivedList(entity, attribute, value)) {
        return;
    }
    rowcodec::checkStorable(entity, attribute, value);
}

void bindColumn(Statement& statement, int index, const EntityDescription& entity, const Column& column,
                const Value& value, const std::function<std::string(const Bytes&)>& writeExternal,
                std::size_t threshold) {
    if (column.relationship >= 0) {
        if (isNull(value)) {
            statement.bindNull(index);
        } else {
            statement.bindInt(index, std::get<std::int64_t>(value));
        }
        return;
    }
    rowcodec::bindStored(statement, index,
                         rowcodec::storedForm(entity.attributes[static_cast<std::size_t>(column.attribute)], value,
                                              writeExternal, threshold));
}

// Runs `work` in one transaction of `connection`; rolls back and rethrows on failure.
template <typename Work>
void inTransaction(SqliteConnection& connection, Work&& work) {
    connection.execute("BEGIN IMMEDIATE");
    try {
        work();
        connection.execute("COMMIT");
    } catch (...) {
        try {
            connection.execute("ROLLBACK");
        } catch (...) {}
        throw;
    }
}

void bindAllValues(Statement& statement, const std::vector<Value>& parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        statement.bindValue(static_cast<int>(i + 1), parameters[i]);
    }
}

} // namespace

BatchResult ObjectContext::publishBatch(std::shared_ptr<SaveNotice> notice, std::vector<ObjectId> ids) {
    if (notice->isEmpty()) {
        return {std::move(ids), nullptr};
    }
    notice->generation = store_->nextGeneration();
    notice->origin = this;
    applyOwnNotice(*notice);
    mergedGeneration_ = std::max(mergedGeneration_, notice->generation);
    store_->publish(notice);
    return {std::move(ids), std::move(notice)};
}

void ObjectContext::applyOwnNotice(const SaveNotice& notice) {
    // This context's own objects follow the rows as other contexts' do,
    // except that its unsaved changes of the same values win.
    applyDeletions(notice.deleted);
    for (const auto& bulk : notice.bulkUpdated) {
        applyBulkUpdate(bulk);
    }
}

BatchResult ObjectContext::batchInsert(const BatchInsertRequest& request) {
    ensureWritable();
    sweepReleased();
    const EntityDescription& entity = entityNamed(model(), request.entityName);
    std::vector<Column> given;
    for (const auto& name : request.columns) {
        given.push_back(columnNamed(entity, name));
    }
    // Every attribute is written (given or default), then the given references.
    std::vector<Column> columns;
    std::vector<int> source; // index into a request row, or -1 for the default
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        columns.push_back({static_cast<int>(i), -1, entity.attributes[i].name});
        auto found = std::find_if(given.begin(), given.end(),
                                  [&](const Column& c) { return c.attribute == static_cast<int>(i); });
        source.push_back(found == given.end() ? -1 : static_cast<int>(found - given.begin()));
    }
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].relationship >= 0) {
            columns.push_back(given[i]);
            source.push_back(static_cast<int>(i));
        }
    }
    // Values the check replaced, by row and column; the rest are bound as given.
    std::map<std::pair<std::size_t, std::size_t>, Value> replaced;
    for (std::size_t r = 0; r < request.rows.size(); ++r) {
        const auto& row = request.rows[r];
        if (row.size() != given.size()) {
            throw StoreError(StoreError::Kind::validation, "A row of " + entity.name + " does not match its columns.",
                             0, {entity.name});
        }
        for (std::size_t c = 0; c < columns.size(); ++c) {
            Value value = source[c] < 0 ? entity.attributes[c].defaultValue : row[static_cast<std::size_t>(source[c])];
            const Value original = value;
            checkValue(entity, columns[c], value, options_.writeOrigin);
            if (value != original) {
                replaced.emplace(std::pair(r, c), std::move(value));
            }
        }
    }
    std::string names = "\"_opt\"";
    std::string marks = "1";
    for (const auto& column : columns) {
        names += ", " + quoteIdentifier(column.name);
        marks += ", ?";
    }
    const std::string sql = "INSERT INTO " + quoteIdentifier(entity.name) + " (" + names + ") VALUES (" + marks + ")";
    const bool external = !store_->options().inMemory;
    std::vector<std::filesystem::path> written;
    std::function<std::string(const Bytes&)> writeExternal;
    if (external) {
        writeExternal = [&](const Bytes& bytes) {
            return rowcodec::writeExternalValue(store_->externalDataDirectory(), bytes, written);
        };
    }
    const std::size_t threshold = store_->options().externalStorageThreshold;
    auto notice = std::make_shared<SaveNotice>();
    try {
        inTransaction(connection(), [&] {
            auto& statement = connection().prepare(sql);
            for (std::size_t r = 0; r < request.rows.size(); ++r) {
                const auto& row = request.rows[r];
                statement.reset();
                for (std::size_t c = 0; c < columns.size(); ++c) {
                    const auto marked = replaced.find(std::pair(r, c));
                    const Value& value = marked != replaced.end() ? marked->second
                                         : source[c] < 0          ? entity.attributes[c].defaultValue
                                                                  : row[static_cast<std::size_t>(source[c])];
                    bindColumn(statement, static_cast<int>(c + 1), entity, columns[c], value, writeExternal, threshold);
                }
                statement.run();
                notice->inserted.push_back(ObjectId{&entity, connection().lastInsertRowId(), false});
            }
        });
    } catch (...) {
        std::error_code ignored;
        for (const auto& path : written) {
            std::filesystem::remove(path, ignored);
        }
        throw;
    }
    auto ids = notice->inserted;
    return publishBatch(std::move(notice), std::move(ids));
}

BatchResult ObjectContext::batchUpdate(const BatchUpdateRequest& request) {
    ensureWritable();
    sweepReleased();
    const EntityDescription& entity = entityNamed(model(), request.entityName);
    SaveNotice::BulkUpdate bulk;
    bulk.entity = &entity;
    std::vector<Column> columns;
    std::vector<Value> values; // as checked, in the order of `columns`
    for (const auto& [name, given] : request.values) {
        Column column = columnNamed(entity, name);
        Value value = given;
        checkValue(entity, column, value, options_.writeOrigin);
        if (column.attribute >= 0 &&
            entity.attributes[static_cast<std::size_t>(column.attribute)].allowsExternalStorage) {
            // Such a value may live in a file per row; it is written object by object.
            throw StoreError(StoreError::Kind::validation, name + " of " + entity.name + " cannot be set in bulk.", 0,
                             {entity.name});
        }
        if (column.attribute >= 0) {
            bulk.attributes.emplace_back(column.attribute, value);
        } else {
            const auto& r = entity.relationships[static_cast<std::size_t>(column.relationship)];
            bulk.links.emplace_back(column.relationship,
                                    isNull(value)
                                        ? std::nullopt
                                        : std::optional<ObjectId>(ObjectId{model().entity(r.destination),
                                                                           std::get<std::int64_t>(value), false}));
        }
        bulk.changedKeys.push_back(name);
        columns.push_back(std::move(column));
        values.push_back(std::move(value));
    }
    auto notice = std::make_shared<SaveNotice>();
    if (columns.empty()) {
        return {{}, nullptr};
    }
    FetchRequest selection(request.entityName, request.predicate);
    QueryRunner runner(*this, selection);
    const auto keys = runner.select(true, false);
    // The selection numbers its parameters ?1..?n; the new values follow.
    std::string assignments;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        assignments +=
            quoteIdentifier(columns[i].name) + " = ?" + std::to_string(keys.parameters.size() + i + 1) + ", ";
    }
    const std::string sql = "UPDATE " + quoteIdentifier(entity.name) + " SET " + assignments +
                            "\"_opt\" = \"_opt\" + 1 WHERE \"_pk\" IN (" + keys.text + ") RETURNING \"_pk\", \"_opt\"";
    inTransaction(connection(), [&] {
        auto statement = connection().prepareOnce(sql);
        bindAllValues(*statement, keys.parameters);
        for (std::size_t i = 0; i < columns.size(); ++i) {
            bindColumn(*statement, static_cast<int>(keys.parameters.size() + i + 1), entity, columns[i], values[i],
                       nullptr, 0);
        }
        while (statement->step()) {
            bulk.rows.emplace_back(statement->columnInt(0), statement->columnInt(1));
        }
    });
    std::sort(bulk.rows.begin(), bulk.rows.end());
    std::vector<ObjectId> ids;
    ids.reserve(bulk.rows.size());
    for (const auto& [key, version] : bulk.rows) {
        ids.push_back(ObjectId{&entity, key, false});
    }
    if (!bulk.rows.empty()) {
        notice->bulkUpdated.push_back(std::move(bulk));
    }
    return publishBatch(std::move(notice), std::move(ids));
}

BatchResult ObjectContext::batchDelete(const BatchDeleteRequest& request) {
    ensureWritable();
    sweepReleased();
    const EntityDescription& entity = entityNamed(model(), request.entityName);
    FetchRequest selection(request.entityName, request.predicate);
    QueryRunner runner(*this, selection);
    const auto keys = runner.select(true, false);
    auto notice = std::make_shared<SaveNotice>();
    std::vector<std::filesystem::path> files;
    inTransaction(connection(), [&] {
        const bool external = !store_->options().inMemory;
        SqlCascade cascade(connection(), model(), external ? store_->externalDataDirectory() : std::filesystem::path());
        cascade.addRootsSelected(entity, keys.text, keys.parameters);
        cascade.expand();
        cascade.deleteRows();
        cascade.nullify();
        notice->deleted = cascade.deleted();
        notice->bulkUpdated = std::move(cascade.nullified());
        files = cascade.externalFiles();
    });
    std::error_code ignored;
    for (const auto& path : files) {
        std::filesystem::remove(path, ignored);
    }
    std::vector<ObjectId> ids;
    for (const ObjectId& id : notice->deleted) {
        if (id.entity == &entity) {
            ids.push_back(id);
        }
    }
    return publishBatch(std::move(notice), std::move(ids));
}

std::vector<std::vector<Value>> ObjectContext::fetchValues(const FetchRequest& request,
                                                           const std::vector<std::string>& keyPaths) {
    processPendingMerges();
    QueryRunner runner(*this, request);
    std::vector<const AttributeDescription*> attributes;
    const auto sql = runner.selectColumns(keyPaths, attributes);
    auto& statement = connection().prepare(sql.text);
    bindAllValues(statement, sql.parameters);
    std::vector<std::vector<Value>> rows;
    while (statement.step()) {
        std::vector<Value> row;
        row.reserve(keyPaths.size());
        for (std::size_t i = 0; i < keyPaths.size(); ++i) {
            const int column = static_cast<int>(i);
            if (attributes[i] != nullptr) {
                row.push_back(
                    rowcodec::readAttribute(statement, column, *attributes[i], store_->externalDataDirectory()));
            } else if (statement.isNull(column)) {
                row.emplace_back();
            } else {
                row.emplace_back(statement.columnInt(column));
            }
        }
        rows.push_back(std::move(row));
    }
    statement.reset();
    return rows;
}

} // namespace varek::store
