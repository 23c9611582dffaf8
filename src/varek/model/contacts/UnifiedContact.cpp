#include "varek/model/contacts/UnifiedContact.h"

#include "varek/model/contacts/ContactSourceRecord.h"

namespace varek::model {

UnifiedContact UnifiedContact::insert(store::ObjectContext& context) {
    return UnifiedContact(insertEntity(context, entityName));
}

std::vector<ContactSourceRecord> UnifiedContact::sources() const {
    std::vector<ContactSourceRecord> records;
    for (store::ManagedObject* record : object_->toMany("sources"))
        records.emplace_back(*record);
    return records;
}

} // namespace varek::model
