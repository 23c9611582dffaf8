#include "varek/model/startup/PayloadProtectionHooks.h"

#include "varek/model/compose/LocalDraftProtection.h"
#include "varek/model/outbox/OutboxItem.h"

namespace varek::model {

void installPayloadProtectionHooks(store::PostLoadHooks& hooks) {
    hooks.protectLegacyDrafts = [](store::ObjectContext& context) { return protectLegacyDrafts(context); };
    hooks.protectLegacyOutboxPayloads = [](store::ObjectContext& context) {
        return OutboxItem::protectLegacyOutboxPayloads(context);
    };
    hooks.openLocalDraftPayload = [](store::ManagedObject& message) {
        (void)decodeProtectedLocalDraftPayload(Message(message));
    };
    hooks.openOutboxPayload = [](store::ManagedObject& item) { (void)OutboxItem(item).decodeProtectedPayload(); };
    hooks.migrateOutboxItemFileReferences = [](store::ManagedObject& item, const OutboxItem::Relocate& relocate) {
        LazyLocalFileKey key;
        return OutboxItem(item).relocateAttachmentPaths(relocate, key);
    };
}

} // namespace varek::model
