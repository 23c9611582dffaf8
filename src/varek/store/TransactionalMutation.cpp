#include "varek/store/TransactionalMutation.h"

namespace varek::store {

void refreshObjects(ObjectContext& context, const std::vector<ManagedObject*>& objects) {
    for (ManagedObject* object : objects) {
        if (object != nullptr && object->context() == &context && !object->isInserted() && !object->isDeleted() &&
            object->hasChanges()) {
            context.refresh(*object, false);
        }
    }
}

} // namespace varek::store
