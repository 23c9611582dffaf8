// Saving a context: validation, one SQLite transaction for every insert,
// update and delete, external binary files, and the did-save notice.

#include "varek/foundation/BlockingPool.h"
#include "varek/store/ObjectContext.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqlCascade.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"

#include <filesystem>
#include <unordered_map>

namespace varek::store {

class ObjectContext::Saver {
public:
    Saver(ObjectContext& context, SqliteConnection& connection) : context_(context), connection_(connection) {}

    std::shared_ptr<const SaveNotice> run();
    // run() in three steps, for a save whose SQL runs on another thread:
    // false when there is nothing to save.
    bool prepare();
    void write();
    std::shared_ptr<const SaveNotice> complete();
    void abandon();

private:
    void validate(ManagedObject& object);
    std::optional<ObjectId> resolvedLink(const std::optional<ObjectId>& link) const;
    bool linksReady(ManagedObject& object) const;
    void insertRow(ManagedObject& object);
    const std::string& insertText(const EntityDescription& entity);
    void updateRow(ManagedObject& object);
    void collectExternal(const EntityDescription& entity, std::int64_t key, const std::vector<int>& attributes);
    std::string writeExternal(const Bytes& bytes);
    rowcodec::StoredBlob stored(const AttributeDescription& attribute, const Value& value);
    void finish();

    ObjectContext& context_;
    SqliteConnection& connection_;
    std::vector<ManagedObject*> inserted_;
    std::vector<ManagedObject*> updated_;
    std::vector<ManagedObject*> deleted_;
    std::unordered_map<const ManagedObject*, std::int64_t> newKeys_;
    std::vector<ManagedObject*> deferredLinks_;
    std::vector<std::filesystem::path> writtenFiles_;
    std::vector<std::filesystem::path> supersededFiles_;
    std::vector<SaveNotice::Update> updates_;
    // Rows re-read by a retried write, taken over by their objects afterwards.
    struct Reload {
        ManagedObject* object;
        std::vector<Value> values;
        std::vector<std::optional<ObjectId>> links;
        std::int64_t version;
    };
    std::vector<Reload> reloads_;
    void applyReloads(bool withVersions);
    std::unordered_map<ObjectId, ManagedObject*> temporaries_;
    std::vector<ObjectId> deletedIds_;
    std::vector<SaveNotice::BulkUpdate> nullified_;
    // Built once per save: a window of new rows is mostly of one entity.
    std::unordered_map<const EntityDescription*, std::string> insertTexts_;
    std::function<std::string(const Bytes&)> externalWriter_;
};

std::shared_ptr<const SaveNotice> ObjectContext::save() {
    ensureWritable();
    sweepReleased();
    processPendingMerges();
    return Saver(*this, connection()).run();
}

SqliteConnection& ObjectContext::writerConnection() {
    if (!writerConnection_) {
        writerConnection_ = store_->openConnection();
    }
    return *writerConnection_;
}

asio::awaitable<std::shared_ptr<const SaveNotice>> ObjectContext::saveOnPool(std::shared_ptr<ObjectContext> context,
                                                                             foundation::BlockingPool& pool) {
    context->ensureWritable();
    context->sweepReleased();
    context->processPendingMerges();
    auto saver = std::make_unique<Saver>(*context, context->writerConnection());
    if (!saver->prepare()) {
        co_return nullptr;
    }
    // From here until complete() only the pool thread touches the objects
    // being written; the context refuses changes and holds merges back.
    context->writing_ = true;
    std::exception_ptr failure;
    try {
        // A plain pointer: the frame keeps the saver (see docs/architecture.md on g++ 12).
        Saver* writer = saver.get();
        co_await pool.run([writer] { writer->write(); });
    } catch (...) {
        failure = std::current_exception();
    }
    context->writing_ = false;
    std::shared_ptr<const SaveNotice> notice;
    if (failure) {
        saver->abandon();
    } else {
        notice = saver->complete();
    }
    if (std::exchange(context->mergesHeld_, false)) {
        context->processPendingMerges();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return notice;
}

void ObjectContext::Saver::validate(ManagedObject& object) {
    const auto& entity = object.entity();
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        const auto& attribute = entity.attributes[i];
        Value& value = object.values_[i];
        // A list over the stored limits is refused for what the user wrote,
        // so recipients or references are never lost silently.
        if (context_.options_.writeOrigin == WriteOrigin::received &&
            rowcodec::markOversizedReceivedList(entity, attribute, value)) {
            continue;
        }
        rowcodec::checkStorable(entity, attribute, value);
    }
}

std::optional<ObjectId> ObjectContext::Saver::resolvedLink(const std::optional<ObjectId>& link) const {
    if (!link || !link->temporary) {
        return link;
    }
    auto held = temporaries_.find(*link);
    ManagedObject* target = held == temporaries_.end() ? nullptr : held->second;
    if (target != nullptr) {
        if (auto found = newKeys_.find(target); found != newKeys_.end()) {
            return ObjectId{link->entity, found->second, false};
        }
    }
    return std::nullopt;
}

bool ObjectContext::Saver::linksReady(ManagedObject& object) const {
    for (const auto& link : object.links_) {
        if (link && link->temporary && !resolvedLink(link)) {
            return false;
        }
    }
    return true;
}

rowcodec::StoredBlob ObjectContext::Saver::stored(const AttributeDescription& attribute, const Value& value) {
    if (!externalWriter_ && !context_.store().options().inMemory) {
        externalWriter_ = [this](const Bytes& b) { return writeExternal(b); };
    }
    return rowcodec::storedForm(attribute, value, externalWriter_, context_.store().options().externalStorageThreshold);
}

std::string ObjectContext::Saver::writeExternal(const Bytes& bytes) {
    return rowcodec::writeExternalValue(context_.store().externalDataDirectory(), bytes, writtenFiles_);
}

void ObjectContext::Saver::collectExternal(const EntityDescription& entity, std::int64_t key,
                                           const std::vector<int>& attributes) {
    if (attributes.empty() || context_.store().options().inMemory) {
        return;
    }
    std::string columns;
    for (int index : attributes) {
        columns +=
            (columns.empty() ? "" : ", ") + quoteIdentifier(entity.attributes[static_cast<std::size_t>(index)].name);
    }
    auto& statement =
        connection_.prepare("SELECT " + columns + " FROM " + quoteIdentifier(entity.name) + " WHERE \"_pk\" = ?");
    statement.bindInt(1, key);
    if (statement.step()) {
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            if (!statement.isNull(static_cast<int>(i))) {
                if (auto reference = rowcodec::externalReference(statement.columnBlob(static_cast<int>(i)));
                    reference && Uuid::parse(*reference)) {
                    supersededFiles_.push_back(context_.store().externalDataDirectory() / *reference);
                }
            }
        }
    }
    statement.reset();
}

const std::string& ObjectContext::Saver::insertText(const EntityDescription& entity) {
    auto& text = insertTexts_[&entity];
    if (text.empty()) {
        std::string columns = "\"_opt\"";
        std::string marks = "1";
        for (const auto& a : entity.attributes) {
            columns += ", " + quoteIdentifier(a.name);
            marks += ", ?";
        }
        for (const auto& r : entity.relationships) {
            if (r.stored) {
                columns += ", " + quoteIdentifier(r.name);
                marks += ", ?";
            }
        }
        text = "INSERT INTO " + quoteIdentifier(entity.name) + " (" + columns + ") VALUES (" + marks + ")";
    }
    return text;
}

void ObjectContext::Saver::insertRow(ManagedObject& object) {
    const auto& entity = object.entity();
    auto& statement = connection_.prepare(insertText(entity));
    int index = 1;
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        rowcodec::bindStored(statement, index++, stored(entity.attributes[i], object.values_[i]));
    }
    bool unresolved = false;
    for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
        if (!entity.relationships[i].stored) {
            continue;
        }
        const auto link = resolvedLink(object.links_[i]);
        if (object.links_[i] && !link) {
            unresolved = true;
        }
        if (link) {
            statement.bindInt(index, link->key);
        } else {
            statement.bindNull(index);
        }
        ++index;
    }
    statement.run();
    newKeys_[&object] = connection_.lastInsertRowId();
    if (unresolved) {
        deferredLinks_.push_back(&object);
    }
}

void ObjectContext::Saver::updateRow(ManagedObject& object) {
    const auto& entity = object.entity();
    std::int64_t version = object.rowVersion_;
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string assignments;
        std::vector<int> attributes;
        std::vector<int> externalAttributes;
        std::vector<int> links;
        for (std::size_t i : object.changedIndexes()) {
            assignments += quoteIdentifier(entity.attributes[i].name) + " = ?, ";
            attributes.push_back(static_cast<int>(i));
            if (entity.attributes[i].allowsExternalStorage) {
                externalAttributes.push_back(static_cast<int>(i));
            }
        }
        for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
            if (entity.relationships[i].stored && object.links_[i] != object.committedLinks_[i]) {
                assignments += quoteIdentifier(entity.relationships[i].name) + " = ?, ";
                links.push_back(static_cast<int>(i));
            }
        }
        collectExternal(entity, object.id_.key, externalAttributes);
        auto& statement = connection_.prepare("UPDATE " + quoteIdentifier(entity.name) + " SET " + assignments +
                                              "\"_opt\" = \"_opt\" + 1 WHERE \"_pk\" = ? AND \"_opt\" = ?");
        int index = 1;
        for (int i : attributes) {
            rowcodec::bindStored(
                statement, index++,
                stored(entity.attributes[static_cast<std::size_t>(i)], object.values_[static_cast<std::size_t>(i)]));
        }
        for (int i : links) {
            const auto link = resolvedLink(object.links_[static_cast<std::size_t>(i)]);
            if (link) {
                statement.bindInt(index, link->key);
            } else {
                statement.bindNull(index);
            }
            ++index;
        }
        statement.bindInt(index++, object.id_.key);
        statement.bindInt(index, version);
        statement.run();
        if (connection_.changes() == 1) {
            return;
        }
        if (attempt == 0 && context_.mergePolicy() == MergePolicy::propertyObjectTrump) {
            // The row changed underneath: take the store's values for what
            // this context did not change, keep its own changes, and retry.
            auto& read = connection_.prepare("SELECT " + rowcodec::selectList(entity, "") + " FROM " +
                                             quoteIdentifier(entity.name) + " WHERE \"_pk\" = ?");
            read.bindInt(1, object.id_.key);
            if (read.step()) {
                // The object takes the row's values when the save completes
                // (or fails): the write may run on another thread than the
                // object's readers. Writing only this context's own changes
                // again leaves the row's other values as they are.
                Reload reload{&object, std::vector<Value>(entity.attributes.size()),
                              std::vector<std::optional<ObjectId>>(entity.relationships.size()), read.columnInt(1)};
                auto& current = reload.values;
                auto& currentLinks = reload.links;
                version = reload.version;
                int column = 2;
                for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
                    current[i] = rowcodec::readAttribute(read, column++, entity.attributes[i],
                                                         context_.store().externalDataDirectory());
                }
                for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
                    if (entity.relationships[i].stored) {
                        currentLinks[i] = read.isNull(column)
                                              ? std::nullopt
                                              : std::optional<ObjectId>(ObjectId{
                                                    context_.model().entity(entity.relationships[i].destination),
                                                    read.columnInt(column), false});
                        ++column;
                    }
                }
                read.reset();
                reloads_.push_back(std::move(reload));
                continue; // write this context's changes again over the current row
            }
            read.reset();
        }
        throw StoreError(StoreError::Kind::optimisticConflict,
                         "A " + entity.name + " row was changed or deleted by another save.", 0, {entity.name});
    }
    throw StoreError(StoreError::Kind::optimisticConflict, "A " + entity.name + " row keeps changing underneath.", 0,
                     {entity.name});
}

void ObjectContext::Saver::finish() {
    for (ManagedObject* object : inserted_) {
        const ObjectId temporary = object->id_;
        const ObjectId key{object->entity_, newKeys_.at(object), false};
        auto node = context_.objects_.extract(temporary);
        object->id_ = key;
        node.key() = key;
        context_.objects_.insert(std::move(node));
        object->inserted_ = false;
        object->rowVersion_ = 1;
        // Links to the new object, found through the index, take its key.
        if (auto referrers = context_.referrers_.extract(temporary)) {
            for (const ObjectId& id : referrers.mapped().ids) {
                ManagedObject* registered = context_.registeredObject(id);
                if (registered == nullptr) {
                    continue;
                }
                for (auto* links : {&registered->links_, &registered->committedLinks_}) {
                    for (auto& link : *links) {
                        if (link == temporary) {
                            link = key;
                        }
                    }
                }
            }
            referrers.key() = key;
            context_.referrers_.insert(std::move(referrers));
        }
    }
    // The new objects refer under their new keys.
    for (ManagedObject* object : inserted_) {
        context_.indexLinks(*object);
    }
    for (ManagedObject* object : updated_) {
        SaveNotice::Update update;
        update.id = object->id_;
        const auto& entity = object->entity();
        for (std::size_t i : object->changedIndexes()) {
            update.attributes.emplace_back(static_cast<int>(i), object->values_[i]);
            update.changedKeys.push_back(entity.attributes[i].name);
        }
        for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
            if (object->links_[i] != object->committedLinks_[i]) {
                update.links.emplace_back(static_cast<int>(i), object->links_[i]);
                update.changedKeys.push_back(entity.relationships[i].name);
            }
        }
        object->rowVersion_ += 1;
        update.rowVersion = object->rowVersion_;
        updates_.push_back(std::move(update));
        context_.indexLinks(*object); // a retried write may have taken the store's links
    }
    // Only written objects (and ones touched without a net change) moved
    // away from their snapshot.
    for (auto* list : {&inserted_, &updated_}) {
        for (ManagedObject* object : *list) {
            object->commitValues();
            object->committedLinks_ = object->links_;
        }
    }
    for (ManagedObject* object : context_.touched_) {
        if (!object->fault_ && !object->deleted_) {
            object->commitValues();
            object->committedLinks_ = object->links_;
        }
    }
    context_.insertedOrder_.clear();
    context_.deletedOrder_.clear();
    context_.touched_.clear();
    for (ManagedObject* object : deleted_) {
        object->deleted_ = false; // out of deletedOrder_ already
    }
    // Everything the deletion removed leaves this context too, whether it
    // was marked here or reached by the delete rules in SQL.
    context_.applyDeletions(deletedIds_);
    for (ManagedObject* object : deleted_) {
        object->deleted_ = true;
    }
    for (const auto& cleared : nullified_) {
        context_.applyBulkUpdate(cleared);
    }
}

std::shared_ptr<const SaveNotice> ObjectContext::Saver::run() {
    if (!prepare()) {
        return nullptr;
    }
    try {
        write();
    } catch (...) {
        abandon();
        throw;
    }
    return complete();
}

bool ObjectContext::Saver::prepare() {
    inserted_ = context_.insertedOrder_;
    updated_ = context_.updatedObjects();
    deleted_ = context_.deletedOrder_;
    if (inserted_.empty() && updated_.empty() && deleted_.empty()) {
        return false;
    }
    for (ManagedObject* object : inserted_) {
        validate(*object);
        temporaries_.emplace(object->id_, object);
    }
    for (ManagedObject* object : updated_) {
        validate(*object);
    }
    return true;
}

void ObjectContext::Saver::write() {
    connection_.execute("BEGIN IMMEDIATE");
    try {
        // Deletions first (a new row may take a deleted one's unique values),
        // with the delete rules carried out in SQL.
        std::optional<SqlCascade> cascade;
        if (!deleted_.empty()) {
            const bool external = !context_.store().options().inMemory;
            cascade.emplace(connection_, context_.model(),
                            external ? context_.store().externalDataDirectory() : std::filesystem::path());
            std::unordered_map<const EntityDescription*, std::vector<std::int64_t>> roots;
            for (ManagedObject* object : deleted_) {
                roots[object->entity_].push_back(object->id_.key);
            }
            for (const auto& [entity, keys] : roots) {
                cascade->addRoots(*entity, keys);
            }
            cascade->expand();
            cascade->deleteRows();
        }
        // Parents first, so references are written with the rows; a cycle
        // falls back to writing the reference afterwards.
        std::vector<ManagedObject*> remaining = inserted_;
        while (!remaining.empty()) {
            std::vector<ManagedObject*> later;
            for (ManagedObject* object : remaining) {
                if (linksReady(*object)) {
                    insertRow(*object);
                } else {
                    later.push_back(object);
                }
            }
            if (later.size() == remaining.size()) {
                insertRow(*later.front());
                later.erase(later.begin());
            }
            remaining = std::move(later);
        }
        for (ManagedObject* object : deferredLinks_) {
            const auto& entity = object->entity();
            for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
                if (!entity.relationships[i].stored || !object->links_[i]) {
                    continue;
                }
                auto& statement =
                    connection_.prepare("UPDATE " + quoteIdentifier(entity.name) + " SET " +
                                        quoteIdentifier(entity.relationships[i].name) + " = ? WHERE \"_pk\" = ?");
                const auto link = resolvedLink(object->links_[i]);
                if (link) {
                    statement.bindInt(1, link->key);
                } else {
                    statement.bindNull(1);
                }
                statement.bindInt(2, newKeys_.at(object));
                statement.run();
            }
        }
        for (ManagedObject* object : updated_) {
            updateRow(*object);
        }
        if (cascade) {
            cascade->nullify();
            deletedIds_ = cascade->deleted();
            nullified_ = std::move(cascade->nullified());
            supersededFiles_.insert(supersededFiles_.end(), cascade->externalFiles().begin(),
                                    cascade->externalFiles().end());
        }
        connection_.execute("COMMIT");
    } catch (...) {
        try {
            connection_.execute("ROLLBACK");
        } catch (...) {}
        throw;
    }
}

void ObjectContext::Saver::applyReloads(bool withVersions) {
    for (auto& reload : reloads_) {
        ManagedObject& object = *reload.object;
        std::vector<std::pair<int, Value>> values;
        for (std::size_t i = 0; i < reload.values.size(); ++i) {
            values.emplace_back(static_cast<int>(i), std::move(reload.values[i]));
        }
        std::vector<std::pair<int, std::optional<ObjectId>>> links;
        for (std::size_t i = 0; i < reload.links.size(); ++i) {
            if (object.entity().relationships[i].stored) {
                links.emplace_back(static_cast<int>(i), reload.links[i]);
            }
        }
        context_.takeOver(object, values, links);
        if (withVersions) {
            object.rowVersion_ = reload.version;
        }
    }
    reloads_.clear();
}

void ObjectContext::Saver::abandon() {
    std::error_code ignored;
    for (const auto& path : writtenFiles_) {
        std::filesystem::remove(path, ignored);
    }
    // A failed save changes an object's snapshot only to what the store
    // holds; its version stays, so the next save checks the row again.
    applyReloads(false);
}

std::shared_ptr<const SaveNotice> ObjectContext::Saver::complete() {
    std::error_code ignored;
    for (const auto& path : supersededFiles_) {
        std::filesystem::remove(path, ignored);
    }
    auto notice = std::make_shared<SaveNotice>();
    notice->generation = context_.store().nextGeneration();
    notice->origin = &context_;
    applyReloads(true);
    finish();
    for (ManagedObject* object : inserted_) {
        notice->inserted.push_back(object->id_);
    }
    notice->deleted = std::move(deletedIds_);
    notice->updated = std::move(updates_);
    notice->bulkUpdated = std::move(nullified_);
    context_.mergedGeneration_ = std::max(context_.mergedGeneration_, notice->generation);
    context_.store().publish(notice);
    return notice;
}

} // namespace varek::store
