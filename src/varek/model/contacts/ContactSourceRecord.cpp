#include "varek/model/contacts/ContactSourceRecord.h"

#include "varek/model/contacts/UnifiedContact.h"

namespace varek::model {

ContactSourceRecord ContactSourceRecord::insert(store::ObjectContext& context) {
    return ContactSourceRecord(insertEntity(context, entityName));
}

ContactSourceRecord ContactSourceRecord::insert(store::ObjectContext& context, const Origin& origin) {
    ContactSourceRecord record = insert(context);
    record.setSourceTypeRaw(std::string(rawValue(origin.sourceType)));
    record.setExternalId(origin.externalId);
    record.setEtag(origin.etag);
    record.setHref(origin.href);
    record.setSourceLabel(origin.sourceLabel);
    record.setIsReadOnly(origin.isReadOnly);
    record.setLastSyncedAt(origin.lastSyncedAt);
    return record;
}

std::optional<UnifiedContact> ContactSourceRecord::contact() const {
    store::ManagedObject* contact = object_->toOne("contact");
    if (!contact) return std::nullopt;
    return UnifiedContact(*contact);
}

void ContactSourceRecord::setContact(const std::optional<UnifiedContact>& contact) {
    object_->setToOne("contact", contact ? &contact->object() : nullptr);
}

} // namespace varek::model
