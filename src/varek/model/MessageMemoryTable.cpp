#include "varek/model/MessageMemoryTable.h"

namespace varek::model {

MessageMemoryTable& MessageMemoryTable::shared()
{
    static MessageMemoryTable table;
    return table;
}

MessageMemory& MessageMemoryTable::memory(store::ManagedObject& object)
{
    std::lock_guard guard(lock_);
    std::shared_ptr<store::ObjectContext> context =
        object.context() ? object.context()->weak_from_this().lock() : nullptr;
    auto found = entries_.find(&object);
    if (found != entries_.end()) {
        Entry& entry = found->second;
        std::shared_ptr<store::ObjectContext> owner = entry.context.lock();
        // A saved object trades its temporary id for a permanent one; any
        // other change of id means the address now holds another object.
        bool sameObject = owner && owner == context
                          && (entry.id == object.objectId() || (entry.id.temporary && !object.objectId().temporary));
        if (sameObject && !object.isFault()) {
            entry.id = object.objectId();
            return *entry.memory;
        }
        entries_.erase(found);
    }
    if (++insertionsSincePurge_ >= 1024) {
        purgeDeadEntries();
        insertionsSincePurge_ = 0;
    }
    Entry entry{context, object.objectId(), std::make_unique<MessageMemory>()};
    MessageMemory& memory = *entry.memory;
    entries_.insert_or_assign(&object, std::move(entry));
    return memory;
}

void MessageMemoryTable::forget(const store::ManagedObject& object)
{
    std::lock_guard guard(lock_);
    entries_.erase(&object);
}

void MessageMemoryTable::purgeDeadEntries()
{
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.context.expired())
            it = entries_.erase(it);
        else
            ++it;
    }
}

} // namespace varek::model
