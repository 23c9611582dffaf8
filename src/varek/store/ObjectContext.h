#pragma once
// A scratch pad over the store: an identity map of loaded objects with their
// unsaved changes. Each context has its own SQLite connection and is used on
// one thread or strand at a time (the main context on the main executor, a
// private context on its own strand); it is not internally synchronised,
// except for the queue of notices that other contexts' saves post to it.
//
// save() writes every change in one transaction; on failure the context keeps
// its pending changes and the store is as before. rollback() restores every
// object to its committed state. After a save, the store relays a SaveNotice
// that other contexts merge: changed values they have not changed themselves
// are taken over, and deleted objects leave their identity maps. A merge
// costs a look-up per identifier in the notice; references to deleted rows
// are found through an index of who refers to whom, never by a scan.
//
// Work over many rows goes through the bulk paths (batchInsert, batchUpdate,
// batchDelete): one transaction each, written without objects, and a compact
// notice that this context and the others merge like any save. Deletions,
// by either path, carry out the delete rules in SQL level by level; only the
// objects this context already holds are changed in memory.

#include "varek/store/BulkRequests.h"
#include "varek/store/ManagedObject.h"
#include "varek/store/PersistentStore.h"
#include "varek/store/Predicate.h"
#include "varek/store/SaveNotice.h"

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

namespace varek::foundation {
class BlockingPool;
}

namespace varek::store {

class SqliteConnection;
class QueryRunner;

class ObjectContext : public std::enable_shared_from_this<ObjectContext> {
public:
    ObjectContext(std::shared_ptr<PersistentStore> store, ContextOptions options);
    ~ObjectContext();
    ObjectContext(const ObjectContext&) = delete;
    ObjectContext& operator=(const ObjectContext&) = delete;

    const std::string& name() const { return options_.name; }
    void setName(std::string name) { options_.name = std::move(name); }
    PersistentStore& store() const { return *store_; }
    const Model& model() const { return store_->model(); }
    MergePolicy mergePolicy() const { return options_.mergePolicy; }
    void setMergePolicy(MergePolicy policy) { options_.mergePolicy = policy; }
    const std::optional<asio::any_io_executor>& executor() const { return options_.executor; }

    // A new object with the entity's defaults and a temporary id.
    ManagedObject& insert(std::string_view entityName);
    // The object of an id: the registered one, or a fault for a saved row.
    // Throws objectNotFound when the row does not exist.
    ManagedObject& existingObject(const ObjectId& id);
    ManagedObject* registeredObject(const ObjectId& id) const;
    // Marks the object deleted and applies the delete rules to its relationships.
    void deleteObject(ManagedObject& object);

    std::vector<ManagedObject*> fetch(const FetchRequest& request);
    std::vector<ObjectId> fetchIds(const FetchRequest& request);
    // The chosen attributes (key paths may pass to-one relationships) of the
    // saved rows the request selects, in its order; no object is made.
    std::vector<std::vector<Value>> fetchValues(const FetchRequest& request, const std::vector<std::string>& keyPaths);
    std::int64_t count(const FetchRequest& request);
    // Saved rows per distinct value of `keyPath` (ignores unsaved changes).
    std::vector<std::pair<Value, std::int64_t>> countGrouped(const FetchRequest& request, const std::string& keyPath);
    // The cursor that continues `request` after `last`.
    KeysetCursor cursorAfter(const FetchRequest& request, ManagedObject& last);

    bool hasChanges() const;
    std::vector<ManagedObject*> insertedObjects() const;
    std::vector<ManagedObject*> updatedObjects() const;
    std::vector<ManagedObject*> deletedObjects() const;
    std::size_t registeredObjectCount() const { return objects_.size(); }

    // Writes all changes in one transaction and returns the notice posted to
    // the other contexts (nullptr when there was nothing to save). Throws
    // StoreError (validation, uniquenessConflict, optimisticConflict, database).
    std::shared_ptr<const SaveNotice> save();
    // The same save with its SQL on the blocking pool, on a connection of its
    // own, while the caller (the main thread) stays free; resumes on the
    // caller's executor. Until it resumes the context refuses changes
    // (StoreError invalidState) and holds back merges; reading is fine.
    static asio::awaitable<std::shared_ptr<const SaveNotice>> saveOnPool(std::shared_ptr<ObjectContext> context,
                                                                         foundation::BlockingPool& pool);

    // Bulk paths. Each runs one transaction on this context's connection,
    // leaves its pending changes alone, merges the result into its own
    // objects (values it changed itself win) and publishes the notice.
    // Throw StoreError (validation, schemaMismatch, uniquenessConflict,
    // database); on failure nothing was written and nothing is published.
    BatchResult batchInsert(const BatchInsertRequest& request);
    BatchResult batchUpdate(const BatchUpdateRequest& request);
    BatchResult batchDelete(const BatchDeleteRequest& request);
    void rollback();
    // Forgets every object; pointers handed out before become invalid
    // (handles keep theirs, which then belong to no context).
    void reset();
    // Drops the object's unsaved changes and turns it into a fault
    // (mergeChanges false), or reloads its unchanged values keeping its
    // changes (true). Inserted objects are left alone.
    void refresh(ManagedObject& object, bool mergeChanges);
    // Lets a saved, unchanged object that nothing outside the context holds
    // leave the identity map, so rows read once do not stay in memory for
    // the context's lifetime; asking for the row again loads it anew. An
    // object that a handle holds, that has changes, or that a save or a
    // recording in progress may touch stays. Like any object that left, it
    // is freed at the next save, merge, rollback or reset. Returns whether
    // it left.
    bool evictIfUnused(const ObjectId& id);

    // Merges one notice now, as another context of the same store published
    // it (its identifiers in the order SaveNotice.h describes).
    void mergeChanges(const SaveNotice& notice);
    // Merges every notice that arrived since the last call.
    void processPendingMerges();
    std::uint64_t mergedGeneration() const { return mergedGeneration_; }
    // Resumes on the context's executor once the notice of `generation` (and
    // every earlier one) is merged here.
    static asio::awaitable<void> waitForMerge(std::shared_ptr<ObjectContext> context, std::uint64_t generation);
    // Called after each merge, with the merged notice (for views to refresh).
    void setMergeObserver(std::function<void(const SaveNotice&)> observer) { mergeObserver_ = std::move(observer); }

    // Change recording for transactional mutation: while recording, every
    // change is journaled so that it can be undone exactly.
    void beginRecording();
    bool isRecording() const { return recording_; }
    void undoRecorded();    // reverts the journaled changes, newest first, and stops recording
    void discardRecorded(); // stops recording, keeping the changes

    // Internal: used by ManagedObject and the query runner.
    SqliteConnection& connection();
    void fulfillFault(ManagedObject& object);
    void noteAttributeChange(ManagedObject& object, int index, const Value& old);
    void noteLinkChange(ManagedObject& object, int index, const std::optional<ObjectId>& old);
    std::vector<ManagedObject*> related(ManagedObject& object, const RelationshipDescription& relationship);
    // The identifiers of a to-many (or the unstored side of a one-to-one)
    // relationship, merged with unsaved changes; reads row keys only.
    std::vector<ObjectId> relatedIds(ManagedObject& object, const RelationshipDescription& relationship);
    void ensureWritable() const;
    ManagedObject& objectFor(const ObjectId& id); // registers a fault when needed
    void receiveNotice(std::shared_ptr<const SaveNotice> notice);

private:
    friend class QueryRunner;
    struct JournalEntry;
    class Saver;

    // Who may refer to a row: objects whose links (current or committed)
    // were set to it. Entries go stale when a link changes or an object
    // leaves; users check the link, and a list is pruned as it grows.
    struct Referrers {
        std::vector<ObjectId> ids;
        std::size_t pruneAt = 8;
    };

    ManagedObject& registerObject(const ObjectId& id);
    void unregister(ManagedObject& object);
    void sweepReleased();
    void indexLink(const ManagedObject& referrer, const std::optional<ObjectId>& target);
    void indexLinks(const ManagedObject& referrer);
    std::vector<ManagedObject*> referrersOf(const ObjectId& target, const EntityDescription& entity, int relationship);
    void applyDeletions(const std::vector<ObjectId>& ids);
    void applyBulkUpdate(const SaveNotice::BulkUpdate& update);
    void takeOver(ManagedObject& object, const std::vector<std::pair<int, Value>>& attributes,
                  const std::vector<std::pair<int, std::optional<ObjectId>>>& links);
    void applyOwnNotice(const SaveNotice& notice);
    bool hasPendingChanges(const EntityDescription& entity) const;
    void deleteRecursively(ManagedObject& object);
    SqliteConnection& writerConnection();
    BatchResult publishBatch(std::shared_ptr<SaveNotice> notice, std::vector<ObjectId> ids);

    std::shared_ptr<PersistentStore> store_;
    ContextOptions options_;
    std::unique_ptr<SqliteConnection> connection_;
    std::unique_ptr<SqliteConnection> writerConnection_;
    std::unordered_map<ObjectId, std::shared_ptr<ManagedObject>> objects_;
    std::unordered_map<ObjectId, Referrers> referrers_;
    std::vector<ManagedObject*> insertedOrder_;
    std::unordered_set<ManagedObject*> touched_;
    std::vector<ManagedObject*> deletedOrder_;
    // Objects that left the context, kept until its next save, merge,
    // rollback or reset (and while a recorded change may bring them back).
    std::vector<std::shared_ptr<ManagedObject>> released_;
    bool writing_ = false;
    bool mergesHeld_ = false;
    bool recording_ = false;
    std::vector<JournalEntry> journal_;
    std::mutex noticesLock_;
    std::deque<std::shared_ptr<const SaveNotice>> notices_;
    std::uint64_t mergedGeneration_ = 0;
    std::function<void(const SaveNotice&)> mergeObserver_;
};

} // namespace varek::store
