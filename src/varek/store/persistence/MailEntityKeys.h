#pragma once
// Typed keys of the mail entities most often read and written in bulk,
// in the order of the current model (see AttributeKey.h).

#include "varek/store/AttributeKey.h"

#include <vector>

namespace varek::store {

class Model;

namespace keys {

namespace mailbox {
inline constexpr AttributeKey<Uuid> id{"Mailbox", "id", 0};
inline constexpr AttributeKey<std::string> name{"Mailbox", "name", 1};
inline constexpr AttributeKey<std::string> path{"Mailbox", "path", 2};
inline constexpr AttributeKey<std::string> delimiter{"Mailbox", "delimiter", 3};
inline constexpr AttributeKey<std::string> specialUseRaw{"Mailbox", "specialUseRaw", 4};
inline constexpr AttributeKey<bool> isSubscribedRaw{"Mailbox", "isSubscribedRaw", 5};
inline constexpr AttributeKey<std::int64_t> uidValidity{"Mailbox", "uidValidity", 6};
inline constexpr AttributeKey<std::int64_t> uidNext{"Mailbox", "uidNext", 7};
inline constexpr AttributeKey<std::int64_t> backfillUpperUID{"Mailbox", "backfillUpperUID", 8};
inline constexpr AttributeKey<std::int64_t> messageCount{"Mailbox", "messageCount", 9};
inline constexpr AttributeKey<std::int64_t> unreadCount{"Mailbox", "unreadCount", 10};
inline constexpr AttributeKey<Date> lastSyncDate{"Mailbox", "lastSyncDate", 11};
inline constexpr AttributeKey<std::string> lastSyncError{"Mailbox", "lastSyncError", 12};
inline constexpr AttributeKey<Date> lastSyncErrorAt{"Mailbox", "lastSyncErrorAt", 13};
inline constexpr AttributeKey<std::int64_t> sortOrder{"Mailbox", "sortOrder", 14};
} // namespace mailbox

namespace message {
inline constexpr AttributeKey<Uuid> id{"Message", "id", 0};
inline constexpr AttributeKey<std::int64_t> uid{"Message", "uid", 1};
inline constexpr AttributeKey<std::string> messageId{"Message", "messageId", 2};
inline constexpr AttributeKey<std::string> subject{"Message", "subject", 3};
inline constexpr AttributeKey<std::string> fromAddress{"Message", "fromAddress", 4};
inline constexpr AttributeKey<std::string> fromName{"Message", "fromName", 5};
inline constexpr AttributeKey<StringList> toAddresses{"Message", "toAddresses", 6};
inline constexpr AttributeKey<StringList> ccAddresses{"Message", "ccAddresses", 7};
inline constexpr AttributeKey<StringList> bccAddresses{"Message", "bccAddresses", 8};
inline constexpr AttributeKey<std::string> replyToAddress{"Message", "replyToAddress", 9};
inline constexpr AttributeKey<Date> date{"Message", "date", 10};
inline constexpr AttributeKey<Date> receivedDate{"Message", "receivedDate", 11};
inline constexpr AttributeKey<std::string> snippet{"Message", "snippet", 12};
inline constexpr AttributeKey<std::string> textBody{"Message", "textBody", 13};
inline constexpr AttributeKey<std::string> htmlBody{"Message", "htmlBody", 14};
inline constexpr AttributeKey<bool> hasAttachments{"Message", "hasAttachments", 15};
inline constexpr AttributeKey<bool> bodyFetched{"Message", "bodyFetched", 16};
inline constexpr AttributeKey<bool> isRead{"Message", "isRead", 17};
inline constexpr AttributeKey<bool> isFlagged{"Message", "isFlagged", 18};
inline constexpr AttributeKey<bool> isDeletedFlag{"Message", "isDeletedFlag", 19};
inline constexpr AttributeKey<bool> isDraft{"Message", "isDraft", 20};
inline constexpr AttributeKey<bool> isAnswered{"Message", "isAnswered", 21};
inline constexpr AttributeKey<Date> snoozedUntil{"Message", "snoozedUntil", 22};
inline constexpr AttributeKey<std::string> pendingActionRaw{"Message", "pendingActionRaw", 23};
inline constexpr AttributeKey<std::string> pendingActionStatusRaw{"Message", "pendingActionStatusRaw", 24};
inline constexpr AttributeKey<Date> pendingActionDate{"Message", "pendingActionDate", 25};
inline constexpr AttributeKey<std::string> pendingSourceMailboxPath{"Message", "pendingSourceMailboxPath", 26};
inline constexpr AttributeKey<std::string> pendingDestinationMailboxPath{"Message", "pendingDestinationMailboxPath", 27};
inline constexpr AttributeKey<std::int64_t> pendingSourceUID{"Message", "pendingSourceUID", 28};
inline constexpr AttributeKey<std::string> pendingError{"Message", "pendingError", 29};
inline constexpr AttributeKey<bool> pendingReadStateRaw{"Message", "pendingReadStateRaw", 30};
inline constexpr AttributeKey<std::string> inReplyTo{"Message", "inReplyTo", 31};
inline constexpr AttributeKey<StringList> references{"Message", "references", 32};
inline constexpr AttributeKey<std::string> threadId{"Message", "threadId", 33};
inline constexpr AttributeKey<bool> isEncrypted{"Message", "isEncrypted", 34};
inline constexpr AttributeKey<bool> isSigned{"Message", "isSigned", 35};
inline constexpr AttributeKey<std::string> encryptionTypeRaw{"Message", "encryptionTypeRaw", 36};
inline constexpr AttributeKey<bool> signatureVerified{"Message", "signatureVerified", 37};
inline constexpr AttributeKey<std::string> encryptionProtocolRaw{"Message", "encryptionProtocolRaw", 38};
inline constexpr AttributeKey<std::string> encryptionFormatRaw{"Message", "encryptionFormatRaw", 39};
inline constexpr AttributeKey<std::string> signatureProtocolRaw{"Message", "signatureProtocolRaw", 40};
inline constexpr AttributeKey<std::string> signatureFormatRaw{"Message", "signatureFormatRaw", 41};
inline constexpr AttributeKey<std::string> signatureResultRaw{"Message", "signatureResultRaw", 42};
inline constexpr AttributeKey<std::string> signerKeyId{"Message", "signerKeyId", 43};
inline constexpr AttributeKey<std::string> signerEmail{"Message", "signerEmail", 44};
inline constexpr AttributeKey<std::string> securityWarningsJSON{"Message", "securityWarningsJSON", 45};
inline constexpr AttributeKey<std::int64_t> conversationIdentityVersionRaw{"Message", "conversationIdentityVersionRaw", 46};
inline constexpr AttributeKey<std::string> conversationIdentityFingerprint{"Message", "conversationIdentityFingerprint", 47};
inline constexpr AttributeKey<Bytes> protectedLocalDraftPayloadData{"Message", "protectedLocalDraftPayloadData", 48};
inline constexpr AttributeKey<Bytes> rawSourceData{"Message", "rawSourceData", 49};
inline constexpr AttributeKey<std::string> rawContentHash{"Message", "rawContentHash", 50};
inline constexpr AttributeKey<std::string> importDeduplicationKey{"Message", "importDeduplicationKey", 51};
inline constexpr AttributeKey<std::string> importSourceIdentifier{"Message", "importSourceIdentifier", 52};
inline constexpr AttributeKey<std::string> importHierarchyPath{"Message", "importHierarchyPath", 53};
inline constexpr AttributeKey<Date> importedAt{"Message", "importedAt", 54};
inline constexpr AttributeKey<std::string> listUnsubscribeHeader{"Message", "listUnsubscribeHeader", 55};
inline constexpr AttributeKey<std::string> listUnsubscribePostHeader{"Message", "listUnsubscribePostHeader", 56};
inline constexpr AttributeKey<Uuid> remoteDraftStableID{"Message", "remoteDraftStableID", 57};
inline constexpr AttributeKey<std::int64_t> remoteDraftGeneration{"Message", "remoteDraftGeneration", 58};
inline constexpr AttributeKey<std::string> remoteDraftContentHash{"Message", "remoteDraftContentHash", 59};
inline constexpr AttributeKey<std::int64_t> remoteDraftUIDValidityRaw{"Message", "remoteDraftUIDValidityRaw", 60};
inline constexpr AttributeKey<std::int64_t> remoteDraftUIDRaw{"Message", "remoteDraftUIDRaw", 61};
inline constexpr AttributeKey<std::string> remoteDraftMailboxPath{"Message", "remoteDraftMailboxPath", 62};
inline constexpr AttributeKey<std::string> remoteDraftSyncStateRaw{"Message", "remoteDraftSyncStateRaw", 63};
inline constexpr AttributeKey<Bytes> protectedRemoteDraftRevisionData{"Message", "protectedRemoteDraftRevisionData", 64};
inline constexpr AttributeKey<Bytes> remoteDraftConflictData{"Message", "remoteDraftConflictData", 65};
inline constexpr AttributeKey<Date> remoteDraftLastAttemptDate{"Message", "remoteDraftLastAttemptDate", 66};
inline constexpr AttributeKey<std::string> remoteDraftLastErrorCodeRaw{"Message", "remoteDraftLastErrorCodeRaw", 67};
} // namespace message

} // namespace keys

// Every key above, for the start-up check.
std::vector<AttributeKeyRecord> mailEntityKeyRecords();

// Throws std::logic_error naming the first key whose entity, name, index or
// kind the model does not have.
void verifyAttributeKeys(const Model& model, const std::vector<AttributeKeyRecord>& records);

} // namespace varek::store
