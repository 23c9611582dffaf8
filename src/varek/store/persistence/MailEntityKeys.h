#pragma once
// Typed keys of the stored accounts, identities, mailboxes, messages and what hangs off them,
// in the order of the current model (see AttributeKey.h). Written from the
// model; the start-up check (verifyAttributeKeys) stops a drifted key.

#include "varek/store/AttributeKey.h"

namespace varek::store::keys {

namespace emailAccount {
inline constexpr AttributeKey<Uuid> id{"EmailAccount", "id", 0};
inline constexpr AttributeKey<std::string> displayName{"EmailAccount", "displayName", 1};
inline constexpr AttributeKey<std::string> emailAddress{"EmailAccount", "emailAddress", 2};
inline constexpr AttributeKey<std::string> username{"EmailAccount", "username", 3};
inline constexpr AttributeKey<std::string> imapHost{"EmailAccount", "imapHost", 4};
inline constexpr AttributeKey<std::int64_t> imapPort{"EmailAccount", "imapPort", 5};
inline constexpr AttributeKey<std::int64_t> imapResponseLiteralLimitMB{"EmailAccount", "imapResponseLiteralLimitMB", 6};
inline constexpr AttributeKey<std::string> carddavURL{"EmailAccount", "carddavURL", 7};
inline constexpr AttributeKey<std::string> carddavUsername{"EmailAccount", "carddavUsername", 8};
inline constexpr AttributeKey<bool> carddavUseAccountCredentialsRaw{"EmailAccount", "carddavUseAccountCredentialsRaw",
                                                                    9};
inline constexpr AttributeKey<std::string> smtpHost{"EmailAccount", "smtpHost", 10};
inline constexpr AttributeKey<std::int64_t> smtpPort{"EmailAccount", "smtpPort", 11};
inline constexpr AttributeKey<bool> smtpUseImplicitTLSRaw{"EmailAccount", "smtpUseImplicitTLSRaw", 12};
inline constexpr AttributeKey<std::string> smtpUsername{"EmailAccount", "smtpUsername", 13};
inline constexpr AttributeKey<bool> smtpUsesIncomingCredentialsRaw{"EmailAccount", "smtpUsesIncomingCredentialsRaw",
                                                                   14};
inline constexpr AttributeKey<bool> useSSL{"EmailAccount", "useSSL", 15};
inline constexpr AttributeKey<bool> isEnabled{"EmailAccount", "isEnabled", 16};
inline constexpr AttributeKey<Date> lastSyncDate{"EmailAccount", "lastSyncDate", 17};
inline constexpr AttributeKey<std::string> syncError{"EmailAccount", "syncError", 18};
inline constexpr AttributeKey<std::string> defaultEncryptionModeRaw{"EmailAccount", "defaultEncryptionModeRaw", 19};
inline constexpr AttributeKey<bool> alwaysSign{"EmailAccount", "alwaysSign", 20};
inline constexpr AttributeKey<std::string> pgpKeyId{"EmailAccount", "pgpKeyId", 21};
inline constexpr AttributeKey<std::string> smimeCertId{"EmailAccount", "smimeCertId", 22};
inline constexpr AttributeKey<std::string> signature{"EmailAccount", "signature", 23};
inline constexpr AttributeKey<std::string> accountKindRaw{"EmailAccount", "accountKindRaw", 24};
inline constexpr AttributeKey<std::string> archiveImportStateRaw{"EmailAccount", "archiveImportStateRaw", 25};
} // namespace emailAccount

namespace emailIdentity {
inline constexpr AttributeKey<Uuid> id{"EmailIdentity", "id", 0};
inline constexpr AttributeKey<std::string> displayName{"EmailIdentity", "displayName", 1};
inline constexpr AttributeKey<std::string> emailAddress{"EmailIdentity", "emailAddress", 2};
inline constexpr AttributeKey<std::string> replyToAddress{"EmailIdentity", "replyToAddress", 3};
inline constexpr AttributeKey<std::string> signature{"EmailIdentity", "signature", 4};
inline constexpr AttributeKey<std::string> pgpKeyId{"EmailIdentity", "pgpKeyId", 5};
inline constexpr AttributeKey<std::string> smimeCertId{"EmailIdentity", "smimeCertId", 6};
inline constexpr AttributeKey<bool> isDefault{"EmailIdentity", "isDefault", 7};
inline constexpr AttributeKey<std::int64_t> sortOrder{"EmailIdentity", "sortOrder", 8};
} // namespace emailIdentity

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
inline constexpr AttributeKey<std::string> serverName{"Mailbox", "serverName", 15};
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
inline constexpr AttributeKey<std::string> pendingDestinationMailboxPath{"Message", "pendingDestinationMailboxPath",
                                                                         27};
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
inline constexpr AttributeKey<std::int64_t> conversationIdentityVersionRaw{"Message", "conversationIdentityVersionRaw",
                                                                           46};
inline constexpr AttributeKey<std::string> conversationIdentityFingerprint{"Message", "conversationIdentityFingerprint",
                                                                           47};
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
inline constexpr AttributeKey<Bytes> protectedRemoteDraftRevisionData{"Message", "protectedRemoteDraftRevisionData",
                                                                      64};
inline constexpr AttributeKey<Bytes> remoteDraftConflictData{"Message", "remoteDraftConflictData", 65};
inline constexpr AttributeKey<Date> remoteDraftLastAttemptDate{"Message", "remoteDraftLastAttemptDate", 66};
inline constexpr AttributeKey<std::string> remoteDraftLastErrorCodeRaw{"Message", "remoteDraftLastErrorCodeRaw", 67};
inline constexpr AttributeKey<std::string> pendingSourceMailboxServerName{"Message", "pendingSourceMailboxServerName",
                                                                          68};
inline constexpr AttributeKey<std::string> pendingDestinationMailboxServerName{
    "Message", "pendingDestinationMailboxServerName", 69};
} // namespace message

namespace attachment {
inline constexpr AttributeKey<Uuid> id{"Attachment", "id", 0};
inline constexpr AttributeKey<std::string> filename{"Attachment", "filename", 1};
inline constexpr AttributeKey<std::string> mimeType{"Attachment", "mimeType", 2};
inline constexpr AttributeKey<std::int64_t> size{"Attachment", "size", 3};
inline constexpr AttributeKey<std::string> contentId{"Attachment", "contentId", 4};
inline constexpr AttributeKey<std::string> localPath{"Attachment", "localPath", 5};
inline constexpr AttributeKey<bool> isDownloaded{"Attachment", "isDownloaded", 6};
inline constexpr AttributeKey<std::string> partId{"Attachment", "partId", 7};
} // namespace attachment

namespace conversationIdentifier {
inline constexpr AttributeKey<Uuid> id{"ConversationIdentifier", "id", 0};
inline constexpr AttributeKey<Uuid> messageID{"ConversationIdentifier", "messageID", 1};
inline constexpr AttributeKey<Uuid> accountID{"ConversationIdentifier", "accountID", 2};
inline constexpr AttributeKey<std::string> normalizedValue{"ConversationIdentifier", "normalizedValue", 3};
} // namespace conversationIdentifier

} // namespace varek::store::keys
