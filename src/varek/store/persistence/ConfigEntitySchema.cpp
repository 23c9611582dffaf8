// Stored format of the user's configuration and the security and contact
// data: rules, smart folders, templates, key mappings, keys, certificates,
// contacts and directories.

#include "varek/store/persistence/ModelBuilderSupport.h"

namespace varek::store::schema {

void addMessageRuleAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("name", req);
    a.int64("sortOrder", req, 0);
    a.boolean("isEnabled", req, true);
    a.date("createdDate", req);
    a.string("ruleOperator", req, "and");
    a.string("rulesJSON", req);
    a.string("actionRaw", req, "move");
    a.uuid("targetMailboxId", opt);
}

void addSmartFolderAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("name", req);
    a.string("icon", req);
    a.int64("sortOrder", req, 0);
    a.boolean("isEnabled", req, true);
    a.date("createdDate", req);
    a.boolean("includeTrash", req, false);
    a.boolean("includeSent", req, false);
    a.string("rulesJSON", req, "[]");
    a.string("ruleOperator", req);
}

void addMessageTemplateAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("name", req);
    a.string("subject", opt);
    a.string("body", req, "");
    a.boolean("isHTML", req, false);
    a.string("composeFormatRaw", opt);
    a.uuid("accountId", opt);
    a.date("createdAt", req);
    a.date("updatedAt", req);
}

void addKeyMappingAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.string("email", req);
    a.string("displayName", opt);
    a.string("pgpFingerprint", opt);
    a.string("pgpKeyId", opt);
    a.date("pgpKeyDiscoveredAt", opt);
    a.string("pgpKeySource", opt);
    a.string("pgpPreviousFingerprint", opt);
    a.date("pgpKeyRotatedAt", opt);
    a.string("pgpKeyRotationSource", opt);
    a.string("pgpAcceptedFingerprint", opt);
    a.string("pgpPendingFingerprint", opt);
    a.string("pgpPendingKeySource", opt);
    a.date("pgpPendingDetectedAt", opt);
    a.string("smimeSerialNumber", opt);
    a.string("smimeSHA256", opt);
    a.date("smimeCertDiscoveredAt", opt);
    a.date("smimeCertExpires", opt);
    a.string("smimeAcceptedSHA256", opt);
    a.string("smimePendingSHA256", opt);
    a.string("smimePendingSerialNumber", opt);
    a.date("smimePendingExpires", opt);
    a.date("smimePendingDetectedAt", opt);
    a.string("trustLevelRaw", req);
    a.date("verifiedAt", opt);
    a.string("verificationNotes", opt);
    a.string("preferredEncryptionRaw", req);
    a.boolean("alwaysEncrypt", req, false);
    a.boolean("alwaysSign", req, false);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    a.int64("emailsSentCount", req, 0);
    a.date("lastEmailSentAt", opt);
    a.int64("emailsReceivedCount", req, 0);
    a.date("lastEmailReceivedAt", opt);
    entity.uniquenessConstraint = {"email"};
}

void addPGPKeyAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("fingerprint", req);
    a.string("keyId", req);
    a.stringArray("userIds");
    a.string("algorithm", req);
    a.int64("keySize", req);
    a.date("createdDate", req);
    a.date("expirationDate", opt);
    a.boolean("isPrivateKey", req, std::nullopt);
    a.boolean("isRevoked", req, false);
    a.string("armoredPublicKey", req);
}

void addSMIMECertificateAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("serialNumber", req);
    a.string("subject", req);
    a.string("issuer", req);
    a.string("emailAddress", req);
    a.date("validFrom", req);
    a.date("validUntil", req);
    a.boolean("isPrivateKey", req, std::nullopt);
    a.string("trustLevelRaw", req);
    a.string("sha1Fingerprint", opt);
    a.string("sha256Fingerprint", opt);
    a.string("commonName", opt);
    a.string("organization", opt);
    a.string("organizationUnit", opt);
}

void addUnifiedContactAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("displayName", req);
    a.string("givenName", req);
    a.string("familyName", req);
    a.string("organization", opt);
    a.string("department", opt);
    a.string("jobTitle", opt);
    a.stringArray("emails");
    a.stringArray("phoneNumbers");
    a.stringArray("addressLines");
    a.binary("avatarData", opt, false);
    a.string("notes", opt);
    a.string("searchText", req, "");
    a.date("createdAt", req);
    a.date("updatedAt", req);
}

void addContactSourceRecordAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("sourceTypeRaw", req);
    a.string("externalId", req);
    a.string("etag", opt);
    a.string("href", opt);
    a.string("sourceLabel", opt);
    a.boolean("isReadOnly", req, true);
    a.date("lastSyncedAt", opt);
}

void addLDAPDirectoryConfigAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("name", req);
    a.string("host", req);
    a.int64("port", req);
    a.string("baseDN", req);
    a.boolean("useSSL", req, false);
    a.string("bindDN", opt);
    a.string("searchFilter", req);
    a.string("searchScopeRaw", req, "subtree");
    a.boolean("isEnabled", req, true);
    a.int64("maxResults", req, 500);
    a.int64("refreshIntervalMinutes", req, 60);
    a.date("lastSyncedAt", opt);
    a.string("emailAttribute", req);
    a.string("givenNameAttribute", req);
    a.string("familyNameAttribute", req);
    a.string("displayNameAttribute", req);
    a.string("organizationAttribute", req);
    a.string("departmentAttribute", req);
    a.string("titleAttribute", req);
    a.string("phoneAttribute", req);
}

} // namespace varek::store::schema
