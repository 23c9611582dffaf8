#include "varek/store/persistence/MailEntityKeys.h"

#include "varek/store/Schema.h"

#include <stdexcept>

namespace varek::store {

std::vector<AttributeKeyRecord> mailEntityKeyRecords() {
    using namespace keys;
    return {
        keyRecord(mailbox::id),
        keyRecord(mailbox::name),
        keyRecord(mailbox::path),
        keyRecord(mailbox::delimiter),
        keyRecord(mailbox::specialUseRaw),
        keyRecord(mailbox::isSubscribedRaw),
        keyRecord(mailbox::uidValidity),
        keyRecord(mailbox::uidNext),
        keyRecord(mailbox::backfillUpperUID),
        keyRecord(mailbox::messageCount),
        keyRecord(mailbox::unreadCount),
        keyRecord(mailbox::lastSyncDate),
        keyRecord(mailbox::lastSyncError),
        keyRecord(mailbox::lastSyncErrorAt),
        keyRecord(mailbox::sortOrder),
        keyRecord(message::id),
        keyRecord(message::uid),
        keyRecord(message::messageId),
        keyRecord(message::subject),
        keyRecord(message::fromAddress),
        keyRecord(message::fromName),
        keyRecord(message::toAddresses),
        keyRecord(message::ccAddresses),
        keyRecord(message::bccAddresses),
        keyRecord(message::replyToAddress),
        keyRecord(message::date),
        keyRecord(message::receivedDate),
        keyRecord(message::snippet),
        keyRecord(message::textBody),
        keyRecord(message::htmlBody),
        keyRecord(message::hasAttachments),
        keyRecord(message::bodyFetched),
        keyRecord(message::isRead),
        keyRecord(message::isFlagged),
        keyRecord(message::isDeletedFlag),
        keyRecord(message::isDraft),
        keyRecord(message::isAnswered),
        keyRecord(message::snoozedUntil),
        keyRecord(message::pendingActionRaw),
        keyRecord(message::pendingActionStatusRaw),
        keyRecord(message::pendingActionDate),
        keyRecord(message::pendingSourceMailboxPath),
        keyRecord(message::pendingDestinationMailboxPath),
        keyRecord(message::pendingSourceUID),
        keyRecord(message::pendingError),
        keyRecord(message::pendingReadStateRaw),
        keyRecord(message::inReplyTo),
        keyRecord(message::references),
        keyRecord(message::threadId),
        keyRecord(message::isEncrypted),
        keyRecord(message::isSigned),
        keyRecord(message::encryptionTypeRaw),
        keyRecord(message::signatureVerified),
        keyRecord(message::encryptionProtocolRaw),
        keyRecord(message::encryptionFormatRaw),
        keyRecord(message::signatureProtocolRaw),
        keyRecord(message::signatureFormatRaw),
        keyRecord(message::signatureResultRaw),
        keyRecord(message::signerKeyId),
        keyRecord(message::signerEmail),
        keyRecord(message::securityWarningsJSON),
        keyRecord(message::conversationIdentityVersionRaw),
        keyRecord(message::conversationIdentityFingerprint),
        keyRecord(message::protectedLocalDraftPayloadData),
        keyRecord(message::rawSourceData),
        keyRecord(message::rawContentHash),
        keyRecord(message::importDeduplicationKey),
        keyRecord(message::importSourceIdentifier),
        keyRecord(message::importHierarchyPath),
        keyRecord(message::importedAt),
        keyRecord(message::listUnsubscribeHeader),
        keyRecord(message::listUnsubscribePostHeader),
        keyRecord(message::remoteDraftStableID),
        keyRecord(message::remoteDraftGeneration),
        keyRecord(message::remoteDraftContentHash),
        keyRecord(message::remoteDraftUIDValidityRaw),
        keyRecord(message::remoteDraftUIDRaw),
        keyRecord(message::remoteDraftMailboxPath),
        keyRecord(message::remoteDraftSyncStateRaw),
        keyRecord(message::protectedRemoteDraftRevisionData),
        keyRecord(message::remoteDraftConflictData),
        keyRecord(message::remoteDraftLastAttemptDate),
        keyRecord(message::remoteDraftLastErrorCodeRaw),
    };
}

namespace {

std::size_t valueIndexOf(AttributeType type) {
    switch (type) {
    case AttributeType::Boolean: return Value(false).index();
    case AttributeType::Integer64: return Value(std::int64_t{0}).index();
    case AttributeType::String: return Value(std::string()).index();
    case AttributeType::Uuid: return Value(Uuid{}).index();
    case AttributeType::Date: return Value(Date{}).index();
    case AttributeType::Binary: return Value(Bytes{}).index();
    case AttributeType::StringArray: return Value(StringList{}).index();
    }
    return 0;
}

} // namespace

void verifyAttributeKeys(const Model& model, const std::vector<AttributeKeyRecord>& records) {
    for (const auto& record : records) {
        const EntityDescription* entity = model.entity(record.entity);
        const auto at = static_cast<std::size_t>(record.index);
        if (entity == nullptr || record.index < 0 || at >= entity->attributes.size() ||
            entity->attributes[at].name != record.name ||
            valueIndexOf(entity->attributes[at].type) != record.valueIndex) {
            throw std::logic_error("The attribute key " + std::string(record.entity) + "." + std::string(record.name) +
                                   " does not match the model.");
        }
    }
}

} // namespace varek::store
