// Saving a context: validation, one SQLite transaction for every insert,
// update and delete, external binary files, and the did-save notice.

#include "varek/store/ObjectContext.h"

#include "varek/foundation/SecureAtomicFileWriter.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"
#include "varek/store/StoreLog.h"
#include "varek/store/StringArrayTransformer.h"

#include <filesystem>
#include <unordered_map>

namespace varek::store {

class ObjectContext::Saver {
public:
    explicit Saver(ObjectContext& context) : context_(context), connection_(context.connection()) {}

    std::shared_ptr<const SaveNotice> run();

private:
    void validate(ManagedObject& object);
    std::optional<ObjectId> resolvedLink(const std::optional<ObjectId>& link) const;
    bool linksReady(ManagedObject& object) const;
    void insertRow(ManagedObject& object);
    void updateRow(ManagedObject& object);
    void deleteRow(ManagedObject& object);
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
};

std::shared_ptr<const SaveNotice> ObjectContext::save() {
    processPendingMerges();
    return Saver(*this).run();
}

void ObjectContext::Saver::validate(ManagedObject& object) {
    const auto& entity = object.entity();
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        const auto& attribute = entity.attributes[i];
        const Value& value = object.values_[i];
        if (!attribute.optional && isNull(value)) {
            throw StoreError(StoreError::Kind::validation,
                             attribute.name + " of " + entity.name + " is required and has no value.", 0, {entity.name});
        }
        // A list the stored form would replace by the invalid-list marker is
        // refused here for what the user wrote, so recipients or references
        // are never lost silently; received content keeps the marker instead.
        if (const auto* list = std::get_if<StringList>(&value); list && !StringArrayTransformer::fitsStoredForm(*list)) {
            if (context_.options_.writeOrigin == WriteOrigin::received) {
                storeLogger("persistence")
                    ->warn("{} of a received {} exceeds the stored list limits; kept as the invalid-list marker",
                           attribute.name, entity.name);
                object.values_[i] = StringArrayTransformer::invalidStringArraySentinel();
                continue;
            }
            throw StoreError(StoreError::Kind::validation,
                             attribute.name + " of " + entity.name + " holds more texts than the store keeps.", 0,
                             {entity.name});
        }
    }
}

std::optional<ObjectId> ObjectContext::Saver::resolvedLink(const std::optional<ObjectId>& link) const {
    if (!link || !link->temporary) {
        return link;
    }
    ManagedObject* target = context_.registeredObject(*link);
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
    const bool external = !context_.store().options().inMemory;
    return rowcodec::storedForm(
        attribute, value, external ? std::function<std::string(const Bytes&)>([this](const Bytes& b) { return writeExternal(b); }) : nullptr,
        context_.store().options().externalStorageThreshold);
}

std::string ObjectContext::Saver::writeExternal(const Bytes& bytes) {
    const auto directory = context_.store().externalDataDirectory();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    std::filesystem::permissions(directory.parent_path(), std::filesystem::perms::owner_all, error);
    std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    const std::string reference = Uuid::random().toUpperString();
    const auto path = directory / reference;
    try {
        foundation::SecureAtomicFileWriter::write(std::span<const std::uint8_t>(bytes.data(), bytes.size()), path, false,
                                                  false);
    } catch (const std::exception& failure) {
        throw StoreError(StoreError::Kind::database, std::string("Could not write an external value: ") + failure.what());
    }
    writtenFiles_.push_back(path);
    return reference;
}

void ObjectContext::Saver::collectExternal(const EntityDescription& entity, std::int64_t key,
                                           const std::vector<int>& attributes) {
    if (attributes.empty() || context_.store().options().inMemory) {
        return;
    }
    std::string columns;
    for (int index : attributes) {
        columns += (columns.empty() ? "" : ", ") + quoteIdentifier(entity.attributes[static_cast<std::size_t>(index)].name);
    }
    auto& statement = connection_.prepare("SELECT " + columns + " FROM " + quoteIdentifier(entity.name) + " WHERE \"_pk\" = ?");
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

void ObjectContext::Saver::insertRow(ManagedObject& object) {
    const auto& entity = object.entity();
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
    auto& statement = connection_.prepare("INSERT INTO " + quoteIdentifier(entity.name) + " (" + columns + ") VALUES (" +
                                          marks + ")");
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
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::string assignments;
        std::vector<int> attributes;
        std::vector<int> externalAttributes;
        std::vector<int> links;
        for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
            if (object.values_[i] != object.committed_[i]) {
                assignments += quoteIdentifier(entity.attributes[i].name) + " = ?, ";
                attributes.push_back(static_cast<int>(i));
                if (entity.attributes[i].allowsExternalStorage) {
                    externalAttributes.push_back(static_cast<int>(i));
                }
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
            rowcodec::bindStored(statement, index++, stored(entity.attributes[static_cast<std::size_t>(i)],
                                                            object.values_[static_cast<std::size_t>(i)]));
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
        statement.bindInt(index, object.rowVersion_);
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
                std::vector<Value> current(entity.attributes.size());
                std::vector<std::optional<ObjectId>> currentLinks(entity.relationships.size());
                object.rowVersion_ = read.columnInt(1);
                int column = 2;
                for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
                    current[i] = rowcodec::readAttribute(read, column++, entity.attributes[i],
                                                         context_.store().externalDataDirectory());
                }
                for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
                    if (entity.relationships[i].stored) {
                        currentLinks[i] = read.isNull(column) ? std::nullopt
                                                              : std::optional<ObjectId>(ObjectId{
                                                                    context_.model().entity(entity.relationships[i].destination),
                                                                    read.columnInt(column), false});
                        ++column;
                    }
                }
                read.reset();
                for (std::size_t i = 0; i < current.size(); ++i) {
                    if (object.values_[i] == object.committed_[i]) {
                        object.values_[i] = current[i];
                    }
                    object.committed_[i] = current[i];
                }
                for (std::size_t i = 0; i < currentLinks.size(); ++i) {
                    if (object.links_[i] == object.committedLinks_[i]) {
                        object.links_[i] = currentLinks[i];
                    }
                    object.committedLinks_[i] = currentLinks[i];
                }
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

void ObjectContext::Saver::deleteRow(ManagedObject& object) {
    const auto& entity = object.entity();
    std::vector<int> externalAttributes;
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        if (entity.attributes[i].allowsExternalStorage) {
            externalAttributes.push_back(static_cast<int>(i));
        }
    }
    collectExternal(entity, object.id_.key, externalAttributes);
    auto& statement = connection_.prepare("DELETE FROM " + quoteIdentifier(entity.name) + " WHERE \"_pk\" = ?");
    statement.bindInt(1, object.id_.key);
    statement.run();
}

void ObjectContext::Saver::finish() {
    std::unordered_map<ObjectId, ObjectId> permanent;
    for (ManagedObject* object : inserted_) {
        const ObjectId key{object->entity_, newKeys_.at(object), false};
        permanent.emplace(object->id_, key);
        auto node = context_.objects_.extract(object->id_);
        object->id_ = key;
        node.key() = key;
        context_.objects_.insert(std::move(node));
        object->inserted_ = false;
        object->rowVersion_ = 1;
    }
    if (!permanent.empty()) {
        for (auto& [id, registered] : context_.objects_) {
            for (auto* links : {&registered->links_, &registered->committedLinks_}) {
                for (auto& link : *links) {
                    if (link && link->temporary) {
                        if (auto found = permanent.find(*link); found != permanent.end()) {
                            link = found->second;
                        }
                    }
                }
            }
        }
    }
    for (ManagedObject* object : updated_) {
        SaveNotice::Update update;
        update.id = object->id_;
        const auto& entity = object->entity();
        for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
            if (object->values_[i] != object->committed_[i]) {
                update.attributes.emplace_back(static_cast<int>(i), object->values_[i]);
                update.changedKeys.push_back(entity.attributes[i].name);
            }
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
    }
    for (auto& [id, registered] : context_.objects_) {
        if (!registered->fault_) {
            registered->committed_ = registered->values_;
            registered->committedLinks_ = registered->links_;
        }
    }
    for (ManagedObject* object : deleted_) {
        context_.unregister(*object);
        object->context_ = nullptr;
    }
    context_.insertedOrder_.clear();
    context_.deletedOrder_.clear();
    context_.touched_.clear();
}

std::shared_ptr<const SaveNotice> ObjectContext::Saver::run() {
    inserted_ = context_.insertedOrder_;
    updated_ = context_.updatedObjects();
    deleted_ = context_.deletedOrder_;
    if (inserted_.empty() && updated_.empty() && deleted_.empty()) {
        return nullptr;
    }
    for (ManagedObject* object : inserted_) {
        validate(*object);
    }
    for (ManagedObject* object : updated_) {
        validate(*object);
    }
    // Only a failed save may change an object's snapshot (a trump retry), and
    // only to what the store holds; keep the versions to restore them.
    std::vector<std::pair<ManagedObject*, std::int64_t>> versions;
    for (ManagedObject* object : updated_) {
        versions.emplace_back(object, object->rowVersion_);
    }
    connection_.execute("BEGIN IMMEDIATE");
    try {
        for (ManagedObject* object : deleted_) {
            deleteRow(*object);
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
                auto& statement = connection_.prepare("UPDATE " + quoteIdentifier(entity.name) + " SET " +
                                                      quoteIdentifier(entity.relationships[i].name) +
                                                      " = ? WHERE \"_pk\" = ?");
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
        connection_.execute("COMMIT");
    } catch (...) {
        try {
            connection_.execute("ROLLBACK");
        } catch (...) {
        }
        std::error_code ignored;
        for (const auto& path : writtenFiles_) {
            std::filesystem::remove(path, ignored);
        }
        for (auto& [object, version] : versions) {
            object->rowVersion_ = version;
        }
        throw;
    }
    std::error_code ignored;
    for (const auto& path : supersededFiles_) {
        std::filesystem::remove(path, ignored);
    }
    auto notice = std::make_shared<SaveNotice>();
    notice->generation = context_.store().nextGeneration();
    notice->origin = &context_;
    finish();
    for (ManagedObject* object : inserted_) {
        notice->inserted.push_back(object->id_);
    }
    for (ManagedObject* object : deleted_) {
        notice->deleted.push_back(object->id_);
    }
    notice->updated = std::move(updates_);
    context_.mergedGeneration_ = std::max(context_.mergedGeneration_, notice->generation);
    context_.store().publish(notice);
    return notice;
}

} // namespace varek::store
