#pragma once

#include "varek/model/Message.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace varek::model {

// Holds the in-memory fields of message objects beside the store's objects,
// which have no slot of their own. An entry belongs to one object of one
// context: it is dropped when the object was turned back into a fault or its
// context is gone, so a reloaded message starts empty.
class MessageMemoryTable {
public:
    static MessageMemoryTable& shared();

    // The fields of `object`, created empty on first use. Call on the
    // object's context executor; the returned reference is valid until the
    // next call for an object of another context or forget().
    MessageMemory& memory(store::ManagedObject& object);
    // Drops the fields of `object`.
    void forget(const store::ManagedObject& object);

private:
    struct Entry {
        std::weak_ptr<store::ObjectContext> context;
        store::ObjectId id;
        std::unique_ptr<MessageMemory> memory;
    };

    void purgeDeadEntries();

    std::mutex lock_;
    std::unordered_map<const store::ManagedObject*, Entry> entries_;
    std::size_t insertionsSincePurge_ = 0;
};

} // namespace varek::model
