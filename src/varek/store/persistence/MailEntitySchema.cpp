// Stored format of accounts, identities, mailboxes, messages, attachments and
// conversation identity rows.

#include "varek/store/persistence/ModelBuilderSupport.h"

namespace varek::store::schema {

void addAccountAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("displayName", req);
    a.string("emailAddress", req);
    a.string("username", req);
    a.string("imapHost", req);
    a.int64("imapPort", req);
    a.int64("imapResponseLiteralLimitMB", opt);
    a.string("carddavURL", opt);
    a.string("carddavUsername", opt);
    a.boolean("carddavUseAccountCredentialsRaw", opt, std::nullopt);
    a.string("smtpHost", req);
    a.int64("smtpPort", req);
    a.boolean("smtpUseImplicitTLSRaw", opt, std::nullopt);
    a.string("smtpUsername", opt);
    a.boolean("smtpUsesIncomingCredentialsRaw", opt, std::nullopt);
    a.boolean("useSSL", req, std::nullopt);
    a.boolean("isEnabled", req, true);
    a.date("lastSyncDate", opt);
    a.string("syncError", opt);
    a.string("defaultEncryptionModeRaw", opt);
    a.boolean("alwaysSign", req, false);
    a.string("pgpKeyId", opt);
    a.string("smimeCertId", opt);
    a.string("signature", opt);
    if (gates.v2MailImport) {
        a.string("accountKindRaw", opt);
        a.string("archiveImportStateRaw", opt);
    }
}

void addIdentityAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("displayName", req);
    a.string("emailAddress", req);
    a.string("replyToAddress", opt);
    a.string("signature", opt);
    a.string("pgpKeyId", opt);
    a.string("smimeCertId", opt);
    a.boolean("isDefault", req, false);
    a.int64("sortOrder", req, 100);
}

void addMailboxAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("name", req);
    a.string("path", req);
    a.string("delimiter", req);
    a.string("specialUseRaw", req);
    a.boolean("isSubscribedRaw", opt, std::nullopt);
    a.int64("uidValidity", opt);
    a.int64("uidNext", opt);
    a.int64("backfillUpperUID", opt);
    a.int64("messageCount", req, 0);
    a.int64("unreadCount", req, 0);
    a.date("lastSyncDate", opt);
    a.string("lastSyncError", opt);
    a.date("lastSyncErrorAt", opt);
    a.int64("sortOrder", req, 100);
    if (gates.v8) {
        a.string("serverName", opt);
    }
}

void addMessageAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.int64("uid", req);
    a.string("messageId", opt);
    a.string("subject", req);
    a.string("fromAddress", req);
    a.string("fromName", opt);
    a.stringArray("toAddresses");
    a.stringArray("ccAddresses");
    a.stringArray("bccAddresses");
    a.string("replyToAddress", opt);
    a.date("date", req);
    a.date("receivedDate", req);
    a.string("snippet", req);
    a.string("textBody", opt);
    a.string("htmlBody", opt);
    // Searched by what the reader shows of it, not by its markup.
    entity.attributes.back().holdsHTML = true;
    a.boolean("hasAttachments", req, false);
    a.boolean("bodyFetched", req, false);
    a.boolean("isRead", req, false);
    a.boolean("isFlagged", req, false);
    a.boolean("isDeletedFlag", req, false);
    a.boolean("isDraft", req, false);
    a.boolean("isAnswered", req, false);
    a.date("snoozedUntil", opt);
    a.string("pendingActionRaw", opt);
    a.string("pendingActionStatusRaw", opt);
    a.date("pendingActionDate", opt);
    a.string("pendingSourceMailboxPath", opt);
    a.string("pendingDestinationMailboxPath", opt);
    a.int64("pendingSourceUID", opt);
    a.string("pendingError", opt);
    a.boolean("pendingReadStateRaw", opt, std::nullopt);
    a.string("inReplyTo", opt);
    a.stringArray("references");
    a.string("threadId", opt);
    a.boolean("isEncrypted", req, false);
    a.boolean("isSigned", req, false);
    a.string("encryptionTypeRaw", opt);
    a.boolean("signatureVerified", opt, std::nullopt);
    a.string("encryptionProtocolRaw", opt);
    a.string("encryptionFormatRaw", opt);
    a.string("signatureProtocolRaw", opt);
    a.string("signatureFormatRaw", opt);
    a.string("signatureResultRaw", opt);
    a.string("signerKeyId", opt);
    a.string("signerEmail", opt);
    a.string("securityWarningsJSON", opt);
    // Later groups in the builder's order: v6, v2Initial, v2MailImport,
    // v2ListUnsubscribe, v2RemoteDrafts.
    if (gates.v6) {
        a.int64("conversationIdentityVersionRaw", req, 0);
        a.string("conversationIdentityFingerprint", opt);
    }
    if (gates.v2Initial) {
        a.binary("protectedLocalDraftPayloadData", opt, true);
    }
    if (gates.v2MailImport) {
        a.binary("rawSourceData", opt, true);
        a.string("rawContentHash", opt);
        a.string("importDeduplicationKey", opt);
        a.string("importSourceIdentifier", opt);
        a.string("importHierarchyPath", opt);
        a.date("importedAt", opt);
    }
    if (gates.v2ListUnsubscribe) {
        a.string("listUnsubscribeHeader", opt);
        a.string("listUnsubscribePostHeader", opt);
    }
    if (gates.v2RemoteDrafts) {
        a.uuid("remoteDraftStableID", opt);
        a.int64("remoteDraftGeneration", req, 0);
        a.string("remoteDraftContentHash", opt);
        a.int64("remoteDraftUIDValidityRaw", opt);
        a.int64("remoteDraftUIDRaw", opt);
        a.string("remoteDraftMailboxPath", opt);
        a.string("remoteDraftSyncStateRaw", opt);
        a.binary("protectedRemoteDraftRevisionData", opt, true);
        a.binary("remoteDraftConflictData", opt, false);
        a.date("remoteDraftLastAttemptDate", opt);
        a.string("remoteDraftLastErrorCodeRaw", opt);
    }
    if (gates.v9) {
        a.string("pendingSourceMailboxServerName", opt);
        a.string("pendingDestinationMailboxServerName", opt);
    }
}

void addAttachmentAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("filename", req);
    a.string("mimeType", req);
    a.int64("size", req);
    a.string("contentId", opt);
    a.string("localPath", opt);
    a.boolean("isDownloaded", req, false);
    a.string("partId", req);
}

void addConversationIdentifierAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("messageID");
    a.uuid("accountID");
    a.string("normalizedValue", req);
    entity.uniquenessConstraint = {"messageID", "normalizedValue"};
}

} // namespace varek::store::schema
