#include "varek/store/ObjectContext.h"

#include "varek/store/QueryRunner.h"
#include "varek/store/RowCodec.h"
#include "varek/store/SqliteConnection.h"
#include "varek/store/StoreError.h"

#include <boost/asio/bind_executor.hpp>

#include <algorithm>
#include <atomic>

namespace varek::store {

namespace {

std::int64_t nextTemporaryKey() {
    static std::atomic<std::int64_t> counter{0};
    return ++counter;
}

std::string rowSql(const EntityDescription& entity) {
    return "SELECT " + rowcodec::selectList(entity, "") + " FROM " + quoteIdentifier(entity.name) +
           " WHERE \"_pk\" = ?";
}

} // namespace

struct ObjectContext::JournalEntry {
    enum class Kind { attribute, link, insert, remove };
    Kind kind;
    ManagedObject* object;
    int index = 0;
    Value oldValue;
    std::optional<ObjectId> oldLink;
};

ObjectContext::ObjectContext(std::shared_ptr<PersistentStore> store, ContextOptions options)
    : store_(std::move(store)), options_(std::move(options)) {}

ObjectContext::~ObjectContext() {
    // Handles may outlive the context; their objects then belong to none.
    for (auto& [id, object] : objects_) {
        object->context_ = nullptr;
    }
}

void ObjectContext::ensureWritable() const {
    if (writing_) {
        throw StoreError(StoreError::Kind::invalidState,
                         "The context is being saved; change it once the save is done.");
    }
}

SqliteConnection& ObjectContext::connection() {
    if (!connection_) {
        connection_ = store_->openConnection();
    }
    return *connection_;
}

// ---- registration -------------------------------------------------------

ManagedObject& ObjectContext::registerObject(const ObjectId& id) {
    auto object = std::make_shared<ManagedObject>(*this, *id.entity, id);
    ManagedObject& ref = *object;
    objects_.emplace(id, std::move(object));
    return ref;
}

ManagedObject* ObjectContext::registeredObject(const ObjectId& id) const {
    auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

ManagedObject& ObjectContext::objectFor(const ObjectId& id) {
    if (ManagedObject* found = registeredObject(id)) {
        return *found;
    }
    return registerObject(id);
}

void ObjectContext::unregister(ManagedObject& object) {
    auto it = objects_.find(object.id_);
    if (it == objects_.end()) {
        return;
    }
    released_.push_back(std::move(it->second));
    objects_.erase(it);
    // Callers that release many objects at once empty these lists first.
    if (object.inserted_) {
        std::erase(insertedOrder_, &object);
    }
    if (object.deleted_) {
        std::erase(deletedOrder_, &object);
    }
    touched_.erase(&object);
    object.context_ = nullptr;
}

void ObjectContext::sweepReleased() {
    if (!recording_) {
        released_.clear();
    }
}

void ObjectContext::indexLink(const ManagedObject& referrer, const std::optional<ObjectId>& target) {
    if (!target) {
        return;
    }
    auto& list = referrers_[*target];
    if (list.ids.size() >= list.pruneAt) {
        const ObjectId& to = *target;
        std::erase_if(list.ids, [&](const ObjectId& id) {
            const ManagedObject* o = registeredObject(id);
            return o == nullptr || o->fault_ ||
                   (std::find(o->links_.begin(), o->links_.end(), to) == o->links_.end() &&
                    std::find(o->committedLinks_.begin(), o->committedLinks_.end(), to) == o->committedLinks_.end());
        });
        std::sort(list.ids.begin(), list.ids.end(), [](const ObjectId& a, const ObjectId& b) {
            return std::tie(a.entity, a.key, a.temporary) < std::tie(b.entity, b.key, b.temporary);
        });
        list.ids.erase(std::unique(list.ids.begin(), list.ids.end()), list.ids.end());
        list.pruneAt = std::max<std::size_t>(8, list.ids.size() * 2);
    }
    list.ids.push_back(referrer.id_);
}

void ObjectContext::indexLinks(const ManagedObject& referrer) {
    for (const auto& link : referrer.links_) {
        indexLink(referrer, link);
    }
}

std::vector<ManagedObject*> ObjectContext::referrersOf(const ObjectId& target, const EntityDescription& entity,
                                                       int relationship) {
    std::vector<ManagedObject*> found;
    auto it = referrers_.find(target);
    if (it == referrers_.end()) {
        return found;
    }
    std::unordered_set<ManagedObject*> seen;
    for (const ObjectId& id : it->second.ids) {
        ManagedObject* o = registeredObject(id);
        if (o != nullptr && o->entity_ == &entity && !o->fault_ &&
            o->links_[static_cast<std::size_t>(relationship)] == target && seen.insert(o).second) {
            found.push_back(o);
        }
    }
    return found;
}

namespace {

void populate(ManagedObject& object, const Statement& row, const std::filesystem::path& external,
              std::vector<Value>& values, std::vector<std::optional<ObjectId>>& links, std::int64_t& version,
              const Model& model) {
    const auto& entity = object.entity();
    version = row.columnInt(1);
    int column = 2;
    for (std::size_t i = 0; i < entity.attributes.size(); ++i) {
        values[i] = rowcodec::readAttribute(row, column++, entity.attributes[i], external);
    }
    for (std::size_t i = 0; i < entity.relationships.size(); ++i) {
        const auto& r = entity.relationships[i];
        if (!r.stored) {
            continue;
        }
        links[i] = row.isNull(column)
                       ? std::nullopt
                       : std::optional<ObjectId>(ObjectId{model.entity(r.destination), row.columnInt(column), false});
        ++column;
    }
}

// Turns a fault into a loaded object from a row of rowcodec::selectList.
void fillFault(ManagedObject& object, const Statement& row, const std::filesystem::path& external, const Model& model,
               std::vector<Value>& values, std::vector<std::optional<ObjectId>>& links,
               std::vector<std::optional<ObjectId>>& committedLinks, std::int64_t& version, bool& fault) {
    populate(object, row, external, values, links, version, model);
    committedLinks = links;
    fault = false;
}

} // namespace

void ObjectContext::fulfillFault(ManagedObject& object) {
    if (!object.fault_) {
        return;
    }
    if (object.id_.temporary) {
        throw StoreError(StoreError::Kind::objectNotFound, "An unsaved object of another context cannot be loaded.");
    }
    auto& statement = connection().prepare(rowSql(*object.entity_));
    statement.bindInt(1, object.id_.key);
    if (!statement.step()) {
        statement.reset();
        throw StoreError(StoreError::Kind::objectNotFound,
                         "A " + object.entity_->name + " row was deleted from the store.", 0, {object.entity_->name});
    }
    object.commitValues();
    fillFault(object, statement, store_->externalDataDirectory(), model(), object.values_, object.links_,
              object.committedLinks_, object.rowVersion_, object.fault_);
    statement.reset();
    indexLinks(object);
}

ManagedObject& ObjectContext::existingObject(const ObjectId& id) {
    if (ManagedObject* found = registeredObject(id)) {
        return *found;
    }
    ManagedObject& object = registerObject(id);
    try {
        fulfillFault(object);
    } catch (...) {
        objects_.erase(id);
        referrers_.erase(id);
        throw;
    }
    return object;
}

// ---- changes ------------------------------------------------------------

ManagedObject& ObjectContext::insert(std::string_view entityName) {
    ensureWritable();
    const EntityDescription* entity = model().entity(entityName);
    if (entity == nullptr) {
        throw StoreError(StoreError::Kind::schemaMismatch, "The model has no entity " + std::string(entityName) + ".");
    }
    ManagedObject& object = registerObject(ObjectId{entity, nextTemporaryKey(), true});
    object.fault_ = false;
    object.inserted_ = true;
    for (std::size_t i = 0; i < entity->attributes.size(); ++i) {
        object.values_[i] = entity->attributes[i].defaultValue;
    }
    object.keepNilOriginals();
    insertedOrder_.push_back(&object);
    if (recording_) {
        journal_.push_back({JournalEntry::Kind::insert, &object, 0, {}, {}});
    }
    return object;
}

void ObjectContext::noteAttributeChange(ManagedObject& object, int index, const Value& old) {
    touched_.insert(&object);
    if (recording_) {
        journal_.push_back({JournalEntry::Kind::attribute, &object, index, old, {}});
    }
}

void ObjectContext::noteLinkChange(ManagedObject& object, int index, const std::optional<ObjectId>& old) {
    touched_.insert(&object);
    indexLink(object, object.links_[static_cast<std::size_t>(index)]);
    if (recording_) {
        journal_.push_back({JournalEntry::Kind::link, &object, index, {}, old});
    }
}

void ObjectContext::deleteObject(ManagedObject& object) {
    if (object.context_ != this) {
        throw StoreError(StoreError::Kind::invalidState, "The object belongs to another context.");
    }
    ensureWritable();
    deleteRecursively(object);
}

void ObjectContext::deleteRecursively(ManagedObject& object) {
    if (object.deleted_) {
        return;
    }
    object.deleted_ = true; // first, so cycles end here
    // Only the objects this context holds are changed here; rows it never
    // loaded follow the delete rules in SQL when the deletion is saved.
    for (const auto& relationship : object.entity_->relationships) {
        std::vector<ManagedObject*> targets;
        if (relationship.stored) {
            if (relationship.deleteRule != DeleteRule::Cascade) {
                continue; // the row holding the reference goes; nothing else changes
            }
            if (!object.inserted_) {
                fulfillFault(object);
            }
            if (ManagedObject* target = object.toOne(relationship.name)) {
                targets.push_back(target);
            }
        } else {
            const EntityDescription* destination = model().entity(relationship.destination);
            targets = referrersOf(object.id_, *destination, destination->relationshipIndex(relationship.inverse));
        }
        for (ManagedObject* target : targets) {
            if (target->deleted_) {
                continue;
            }
            if (relationship.deleteRule == DeleteRule::Cascade) {
                deleteRecursively(*target);
            } else if (!relationship.stored) {
                target->setToOne(relationship.inverse, nullptr);
            }
        }
    }
    if (recording_) {
        journal_.push_back({JournalEntry::Kind::remove, &object, 0, {}, {}});
    }
    if (object.inserted_) {
        unregister(object);
    } else {
        deletedOrder_.push_back(&object);
    }
}

std::vector<ManagedObject*> ObjectContext::related(ManagedObject& object, const RelationshipDescription& relationship) {
    const EntityDescription* destination = model().entity(relationship.destination);
    const int inverse = destination->relationshipIndex(relationship.inverse);
    std::vector<ManagedObject*> result;
    std::unordered_set<ManagedObject*> seen;
    auto consider = [&](ManagedObject* candidate) {
        if (candidate->deleted_ || seen.count(candidate)) {
            return;
        }
        if (!candidate->fault_ && candidate->links_[static_cast<std::size_t>(inverse)] != object.id_) {
            return; // moved elsewhere in this context
        }
        seen.insert(candidate);
        result.push_back(candidate);
    };
    if (!object.id_.temporary) {
        auto& statement = connection().prepare("SELECT " + rowcodec::selectList(*destination, "") + " FROM " +
                                               quoteIdentifier(destination->name) + " WHERE " +
                                               quoteIdentifier(relationship.inverse) + " = ? ORDER BY \"_pk\"");
        statement.bindInt(1, object.id_.key);
        std::vector<ManagedObject*> rows;
        const auto external = store_->externalDataDirectory();
        while (statement.step()) {
            ManagedObject& candidate = objectFor(ObjectId{destination, statement.columnInt(0), false});
            if (candidate.fault_) {
                candidate.commitValues();
                fillFault(candidate, statement, external, model(), candidate.values_, candidate.links_,
                          candidate.committedLinks_, candidate.rowVersion_, candidate.fault_);
                indexLinks(candidate);
            }
            rows.push_back(&candidate);
        }
        statement.reset();
        for (ManagedObject* candidate : rows) {
            consider(candidate);
        }
    }
    // Unsaved objects that now point here: found through the link index.
    for (ManagedObject* candidate : referrersOf(object.id_, *destination, inverse)) {
        if (candidate->inserted_ || touched_.count(candidate)) {
            consider(candidate);
        }
    }
    return result;
}

std::vector<ObjectId> ObjectContext::relatedIds(ManagedObject& object, const RelationshipDescription& relationship) {
    const EntityDescription* destination = model().entity(relationship.destination);
    const int inverse = destination->relationshipIndex(relationship.inverse);
    std::vector<ObjectId> result;
    std::unordered_set<ObjectId> seen;
    if (!object.id_.temporary) {
        auto& statement = connection().prepare("SELECT \"_pk\" FROM " + quoteIdentifier(destination->name) + " WHERE " +
                                               quoteIdentifier(relationship.inverse) + " = ? ORDER BY \"_pk\"");
        statement.bindInt(1, object.id_.key);
        while (statement.step()) {
            const ObjectId id{destination, statement.columnInt(0), false};
            const ManagedObject* held = registeredObject(id);
            if (held != nullptr &&
                (held->deleted_ || (!held->fault_ && held->links_[static_cast<std::size_t>(inverse)] != object.id_))) {
                continue; // deleted or moved elsewhere in this context
            }
            seen.insert(id);
            result.push_back(id);
        }
        statement.reset();
    }
    for (ManagedObject* candidate : referrersOf(object.id_, *destination, inverse)) {
        if (!candidate->deleted_ && seen.insert(candidate->id_).second) {
            result.push_back(candidate->id_);
        }
    }
    return result;
}

bool ObjectContext::hasChanges() const {
    if (!insertedOrder_.empty() || !deletedOrder_.empty()) {
        return true;
    }
    return std::any_of(touched_.begin(), touched_.end(), [](ManagedObject* o) { return o->hasChanges(); });
}

std::vector<ManagedObject*> ObjectContext::insertedObjects() const { return insertedOrder_; }

std::vector<ManagedObject*> ObjectContext::updatedObjects() const {
    std::vector<ManagedObject*> updated;
    for (ManagedObject* o : touched_) {
        if (!o->inserted_ && !o->deleted_ && o->hasChanges()) {
            updated.push_back(o);
        }
    }
    return updated;
}

std::vector<ManagedObject*> ObjectContext::deletedObjects() const { return deletedOrder_; }

bool ObjectContext::hasPendingChanges(const EntityDescription& entity) const {
    auto ofEntity = [&](ManagedObject* o) { return o->entity_ == &entity; };
    return std::any_of(insertedOrder_.begin(), insertedOrder_.end(), ofEntity) ||
           std::any_of(deletedOrder_.begin(), deletedOrder_.end(), ofEntity) ||
           std::any_of(touched_.begin(), touched_.end(),
                       [&](ManagedObject* o) { return ofEntity(o) && o->hasChanges(); });
}

// ---- fetching -----------------------------------------------------------

namespace {

void bindAll(Statement& statement, const std::vector<Value>& parameters) {
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        statement.bindValue(static_cast<int>(i + 1), parameters[i]);
    }
}

} // namespace

std::vector<ManagedObject*> ObjectContext::fetch(const FetchRequest& request) {
    processPendingMerges();
    QueryRunner runner(*this, request);
    const bool merge = request.includesPendingChanges && hasPendingChanges(runner.entity());
    const auto sql = runner.select(false, !merge);
    auto& statement = connection().prepare(sql.text);
    bindAll(statement, sql.parameters);
    std::vector<ManagedObject*> rows;
    // Worked out once: it is the same for every row and costs allocations.
    const auto external = store_->externalDataDirectory();
    while (statement.step()) {
        ManagedObject& object = objectFor(ObjectId{&runner.entity(), statement.columnInt(0), false});
        if (object.fault_) {
            object.commitValues();
            fillFault(object, statement, external, model(), object.values_, object.links_, object.committedLinks_,
                      object.rowVersion_, object.fault_);
            indexLinks(object);
        }
        rows.push_back(&object);
    }
    statement.reset();
    if (!merge) {
        return rows;
    }
    // Unsaved changes count: drop deleted rows, test changed ones again in
    // memory, add inserted and changed objects that now match, then order
    // and window the whole in memory.
    std::vector<ManagedObject*> result;
    std::unordered_set<ManagedObject*> seen;
    auto keep = [&](ManagedObject* object) {
        if (!object->deleted_ && seen.insert(object).second && runner.matches(*object) && runner.afterCursor(*object)) {
            result.push_back(object);
        }
    };
    for (ManagedObject* object : rows) {
        if (object->hasChanges()) {
            keep(object);
        } else if (!object->deleted_ && seen.insert(object).second && runner.afterCursor(*object)) {
            result.push_back(object);
        }
    }
    for (ManagedObject* object : insertedOrder_) {
        if (object->entity_ == &runner.entity()) {
            keep(object);
        }
    }
    for (ManagedObject* object : touched_) {
        if (object->entity_ == &runner.entity() && object->hasChanges()) {
            keep(object);
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [&](ManagedObject* a, ManagedObject* b) { return runner.before(*a, *b); });
    const std::size_t begin = std::min(request.offset, result.size());
    const std::size_t end = request.limit ? std::min(result.size(), begin + request.limit) : result.size();
    return std::vector<ManagedObject*>(result.begin() + static_cast<std::ptrdiff_t>(begin),
                                       result.begin() + static_cast<std::ptrdiff_t>(end));
}

std::vector<ObjectId> ObjectContext::fetchIds(const FetchRequest& request) {
    processPendingMerges();
    QueryRunner runner(*this, request);
    if (request.includesPendingChanges && hasPendingChanges(runner.entity())) {
        std::vector<ObjectId> ids;
        for (ManagedObject* object : fetch(request)) {
            ids.push_back(object->id_);
        }
        return ids;
    }
    const auto sql = runner.select(true, true);
    auto& statement = connection().prepare(sql.text);
    bindAll(statement, sql.parameters);
    std::vector<ObjectId> ids;
    while (statement.step()) {
        ids.push_back(ObjectId{&runner.entity(), statement.columnInt(0), false});
    }
    statement.reset();
    return ids;
}

std::int64_t ObjectContext::count(const FetchRequest& request) {
    processPendingMerges();
    QueryRunner runner(*this, request);
    if (request.includesPendingChanges && hasPendingChanges(runner.entity())) {
        return static_cast<std::int64_t>(fetch(request).size());
    }
    const auto sql = runner.count();
    auto& statement = connection().prepare(sql.text);
    bindAll(statement, sql.parameters);
    statement.step();
    const std::int64_t n = statement.columnInt(0);
    statement.reset();
    return n;
}

std::vector<std::pair<Value, std::int64_t>> ObjectContext::countGrouped(const FetchRequest& request,
                                                                        const std::string& keyPath) {
    QueryRunner runner(*this, request);
    const AttributeDescription* attribute = nullptr;
    const auto sql = runner.grouped(keyPath, attribute);
    auto& statement = connection().prepare(sql.text);
    bindAll(statement, sql.parameters);
    std::vector<std::pair<Value, std::int64_t>> groups;
    while (statement.step()) {
        groups.emplace_back(rowcodec::readAttribute(statement, 0, *attribute, store_->externalDataDirectory()),
                            statement.columnInt(1));
    }
    statement.reset();
    return groups;
}

KeysetCursor ObjectContext::cursorAfter(const FetchRequest& request, ManagedObject& last) {
    if (last.id_.temporary) {
        throw StoreError(StoreError::Kind::invalidState, "An unsaved object cannot mark a position in the store.");
    }
    QueryRunner runner(*this, request);
    return KeysetCursor{runner.sortValues(last), last.id_.key};
}

// ---- rollback, reset, refresh ------------------------------------------

void ObjectContext::rollback() {
    ensureWritable();
    journal_.clear();
    recording_ = false;
    sweepReleased();
    for (ManagedObject* object : std::exchange(insertedOrder_, {})) {
        object->inserted_ = false; // already out of the list
        unregister(*object);
        object->inserted_ = true;
    }
    for (ManagedObject* object : deletedOrder_) {
        object->deleted_ = false;
    }
    deletedOrder_.clear();
    for (ManagedObject* object : touched_) {
        if (!object->fault_) {
            for (auto& [index, original] : object->originals_) {
                object->values_[index] = std::move(original);
            }
            object->commitValues();
            object->links_ = object->committedLinks_;
        }
    }
    touched_.clear();
}

void ObjectContext::reset() {
    ensureWritable();
    journal_.clear();
    recording_ = false;
    for (auto& [id, object] : objects_) {
        object->context_ = nullptr;
    }
    objects_.clear();
    referrers_.clear();
    released_.clear();
    insertedOrder_.clear();
    deletedOrder_.clear();
    touched_.clear();
}

void ObjectContext::refresh(ManagedObject& object, bool mergeChanges) {
    if (object.context_ != this || object.inserted_) {
        return;
    }
    ensureWritable();
    if (!mergeChanges) {
        object.fault_ = true;
        std::fill(object.values_.begin(), object.values_.end(), Value{});
        object.commitValues();
        std::fill(object.links_.begin(), object.links_.end(), std::nullopt);
        std::fill(object.committedLinks_.begin(), object.committedLinks_.end(), std::nullopt);
        object.transient_.reset();
        object.transientType_ = nullptr;
        touched_.erase(&object);
        return;
    }
    if (object.fault_) {
        return;
    }
    std::vector<std::pair<std::size_t, Value>> changed;
    for (std::size_t i : object.changedIndexes()) {
        changed.emplace_back(i, object.values_[i]);
    }
    const auto links = object.links_;
    const auto committedLinks = object.committedLinks_;
    object.fault_ = true;
    fulfillFault(object);
    for (auto& [i, value] : changed) {
        object.keepOriginal(i);
        object.values_[i] = std::move(value);
    }
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (links[i] != committedLinks[i]) {
            object.links_[i] = links[i];
        }
    }
}

bool ObjectContext::evictIfUnused(const ObjectId& id) {
    const auto it = objects_.find(id);
    if (it == objects_.end() || writing_ || recording_) {
        return false;
    }
    ManagedObject& object = *it->second;
    if (it->second.use_count() > 1 || object.hasChanges()) {
        return false;
    }
    unregister(object);
    return true;
}

// ---- recording -----------------------------------------------------------

void ObjectContext::beginRecording() {
    if (recording_) {
        throw StoreError(StoreError::Kind::invalidState, "A transactional change of this context is already open.");
    }
    journal_.clear();
    recording_ = true;
}

void ObjectContext::discardRecorded() {
    journal_.clear();
    recording_ = false;
}

void ObjectContext::undoRecorded() {
    recording_ = false;
    for (auto it = journal_.rbegin(); it != journal_.rend(); ++it) {
        ManagedObject& object = *it->object;
        switch (it->kind) {
        case JournalEntry::Kind::attribute: object.values_[static_cast<std::size_t>(it->index)] = it->oldValue; break;
        case JournalEntry::Kind::link: object.links_[static_cast<std::size_t>(it->index)] = it->oldLink; break;
        case JournalEntry::Kind::insert: unregister(object); break;
        case JournalEntry::Kind::remove:
            object.deleted_ = false;
            if (object.inserted_) {
                // Deleting an unsaved object dropped it; bring it back.
                auto found =
                    std::find_if(released_.begin(), released_.end(), [&](const auto& p) { return p.get() == &object; });
                if (found != released_.end()) {
                    object.context_ = this;
                    objects_.emplace(object.id_, std::move(*found));
                    released_.erase(found);
                    insertedOrder_.push_back(&object);
                    indexLinks(object);
                }
            } else {
                std::erase(deletedOrder_, &object);
            }
            break;
        }
    }
    journal_.clear();
    // Objects left marked as touched without a changed value become faults again.
    for (ManagedObject* object : std::vector<ManagedObject*>(touched_.begin(), touched_.end())) {
        if (!object->inserted_ && !object->deleted_ && !object->hasChanges()) {
            refresh(*object, false);
        }
    }
}

// ---- merging ----------------------------------------------------------------

void ObjectContext::receiveNotice(std::shared_ptr<const SaveNotice> notice) {
    if (!options_.automaticallyMergesChanges) {
        return;
    }
    {
        const std::lock_guard guard(noticesLock_);
        notices_.push_back(std::move(notice));
    }
    if (options_.executor) {
        asio::post(*options_.executor, [weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->processPendingMerges();
            }
        });
    }
}

void ObjectContext::processPendingMerges() {
    if (writing_) {
        mergesHeld_ = true; // merged when the save completes
        return;
    }
    sweepReleased();
    std::deque<std::shared_ptr<const SaveNotice>> pending;
    {
        const std::lock_guard guard(noticesLock_);
        pending.swap(notices_);
    }
    for (const auto& notice : pending) {
        mergeChanges(*notice);
    }
}

void ObjectContext::applyDeletions(const std::vector<ObjectId>& ids) {
    // Whichever side is smaller is walked: the notice's identifiers looked
    // up in the map, or the map's objects looked up in the (sorted) notice.
    std::vector<ManagedObject*> removed;
    if (objects_.size() < ids.size()) {
        for (const auto& [id, object] : objects_) {
            if (std::binary_search(ids.begin(), ids.end(), id, orderedIdLess)) {
                removed.push_back(object.get());
            }
        }
    } else {
        for (const ObjectId& id : ids) {
            if (ManagedObject* object = registeredObject(id)) {
                removed.push_back(object);
            }
        }
    }
    for (ManagedObject* object : removed) {
        if (object->deleted_) {
            object->deleted_ = false; // deletedOrder_ is emptied by the caller or here
            std::erase(deletedOrder_, object);
        }
        unregister(*object);
    }
    std::vector<ObjectId> targets;
    if (referrers_.size() < ids.size()) {
        for (const auto& [id, list] : referrers_) {
            if (std::binary_search(ids.begin(), ids.end(), id, orderedIdLess)) {
                targets.push_back(id);
            }
        }
    } else {
        targets = ids;
    }
    for (const ObjectId& id : targets) {
        auto it = referrers_.find(id);
        if (it == referrers_.end()) {
            continue;
        }
        for (const ObjectId& referrer : it->second.ids) {
            ManagedObject* registered = registeredObject(referrer);
            if (registered == nullptr || registered->fault_) {
                continue;
            }
            for (std::size_t i = 0; i < registered->links_.size(); ++i) {
                if (registered->links_[i] == id) {
                    registered->links_[i].reset();
                }
                if (registered->committedLinks_[i] == id) {
                    registered->committedLinks_[i].reset();
                }
            }
        }
        referrers_.erase(it);
    }
}

void ObjectContext::takeOver(ManagedObject& object, const std::vector<std::pair<int, Value>>& attributes,
                             const std::vector<std::pair<int, std::optional<ObjectId>>>& links) {
    // Values this context changed itself win; the rest follow the store.
    for (const auto& [index, value] : attributes) {
        object.setCommittedValue(static_cast<std::size_t>(index), value);
    }
    for (const auto& [index, link] : links) {
        const auto i = static_cast<std::size_t>(index);
        if (object.links_[i] == object.committedLinks_[i]) {
            object.links_[i] = link;
        }
        object.committedLinks_[i] = link;
        indexLink(object, link);
    }
}

void ObjectContext::applyBulkUpdate(const SaveNotice::BulkUpdate& update) {
    std::vector<std::pair<ManagedObject*, std::int64_t>> held; // object, new row version
    if (objects_.size() < update.rows.size()) {
        for (const auto& [id, object] : objects_) {
            if (id.entity != update.entity || id.temporary) {
                continue;
            }
            auto found = std::lower_bound(update.rows.begin(), update.rows.end(), std::pair{id.key, std::int64_t{0}},
                                          [](const auto& a, const auto& b) { return a.first < b.first; });
            if (found != update.rows.end() && found->first == id.key) {
                held.emplace_back(object.get(), found->second);
            }
        }
    } else {
        for (const auto& [key, version] : update.rows) {
            if (ManagedObject* object = registeredObject(ObjectId{update.entity, key, false})) {
                held.emplace_back(object, version);
            }
        }
    }
    for (const auto& [object, version] : held) {
        object->rowVersion_ = std::max(object->rowVersion_, version);
        if (object->fault_) {
            continue;
        }
        takeOver(*object, update.attributes, update.links);
    }
}

void ObjectContext::mergeChanges(const SaveNotice& notice) {
    sweepReleased();
    applyDeletions(notice.deleted);
    for (const auto& update : notice.updated) {
        ManagedObject* object = registeredObject(update.id);
        if (object == nullptr || object->fault_) {
            continue;
        }
        takeOver(*object, update.attributes, update.links);
        object->rowVersion_ = update.rowVersion;
    }
    for (const auto& bulk : notice.bulkUpdated) {
        applyBulkUpdate(bulk);
    }
    mergedGeneration_ = std::max(mergedGeneration_, notice.generation);
    if (mergeObserver_) {
        mergeObserver_(notice);
    }
}

asio::awaitable<void> ObjectContext::waitForMerge(std::shared_ptr<ObjectContext> context, std::uint64_t generation) {
    if (!context->executor()) {
        context->processPendingMerges();
        co_return;
    }
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(*context->executor(), asio::use_awaitable));
    if (context->mergedGeneration() < generation) {
        context->processPendingMerges();
    }
    co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
}

} // namespace varek::store
