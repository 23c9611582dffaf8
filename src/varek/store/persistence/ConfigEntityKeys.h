#pragma once
// Typed keys of the stored rules, folders, templates, keys, certificates and contacts,
// in the order of the current model (see AttributeKey.h). Written from the
// model; the start-up check (verifyAttributeKeys) stops a drifted key.

#include "varek/store/AttributeKey.h"

namespace varek::store::keys {

namespace messageRule {
inline constexpr AttributeKey<Uuid> id{"MessageRule", "id", 0};
inline constexpr AttributeKey<std::string> name{"MessageRule", "name", 1};
inline constexpr AttributeKey<std::int64_t> sortOrder{"MessageRule", "sortOrder", 2};
inline constexpr AttributeKey<bool> isEnabled{"MessageRule", "isEnabled", 3};
inline constexpr AttributeKey<Date> createdDate{"MessageRule", "createdDate", 4};
inline constexpr AttributeKey<std::string> ruleOperator{"MessageRule", "ruleOperator", 5};
inline constexpr AttributeKey<std::string> rulesJSON{"MessageRule", "rulesJSON", 6};
inline constexpr AttributeKey<std::string> actionRaw{"MessageRule", "actionRaw", 7};
inline constexpr AttributeKey<Uuid> targetMailboxId{"MessageRule", "targetMailboxId", 8};
} // namespace messageRule

namespace smartFolder {
inline constexpr AttributeKey<Uuid> id{"SmartFolder", "id", 0};
inline constexpr AttributeKey<std::string> name{"SmartFolder", "name", 1};
inline constexpr AttributeKey<std::string> icon{"SmartFolder", "icon", 2};
inline constexpr AttributeKey<std::int64_t> sortOrder{"SmartFolder", "sortOrder", 3};
inline constexpr AttributeKey<bool> isEnabled{"SmartFolder", "isEnabled", 4};
inline constexpr AttributeKey<Date> createdDate{"SmartFolder", "createdDate", 5};
inline constexpr AttributeKey<bool> includeTrash{"SmartFolder", "includeTrash", 6};
inline constexpr AttributeKey<bool> includeSent{"SmartFolder", "includeSent", 7};
inline constexpr AttributeKey<std::string> rulesJSON{"SmartFolder", "rulesJSON", 8};
inline constexpr AttributeKey<std::string> ruleOperator{"SmartFolder", "ruleOperator", 9};
} // namespace smartFolder

namespace messageTemplate {
inline constexpr AttributeKey<Uuid> id{"MessageTemplate", "id", 0};
inline constexpr AttributeKey<std::string> name{"MessageTemplate", "name", 1};
inline constexpr AttributeKey<std::string> subject{"MessageTemplate", "subject", 2};
inline constexpr AttributeKey<std::string> body{"MessageTemplate", "body", 3};
inline constexpr AttributeKey<bool> isHTML{"MessageTemplate", "isHTML", 4};
inline constexpr AttributeKey<std::string> composeFormatRaw{"MessageTemplate", "composeFormatRaw", 5};
inline constexpr AttributeKey<Uuid> accountId{"MessageTemplate", "accountId", 6};
inline constexpr AttributeKey<Date> createdAt{"MessageTemplate", "createdAt", 7};
inline constexpr AttributeKey<Date> updatedAt{"MessageTemplate", "updatedAt", 8};
} // namespace messageTemplate

namespace keyMapping {
inline constexpr AttributeKey<std::string> email{"KeyMapping", "email", 0};
inline constexpr AttributeKey<std::string> displayName{"KeyMapping", "displayName", 1};
inline constexpr AttributeKey<std::string> pgpFingerprint{"KeyMapping", "pgpFingerprint", 2};
inline constexpr AttributeKey<std::string> pgpKeyId{"KeyMapping", "pgpKeyId", 3};
inline constexpr AttributeKey<Date> pgpKeyDiscoveredAt{"KeyMapping", "pgpKeyDiscoveredAt", 4};
inline constexpr AttributeKey<std::string> pgpKeySource{"KeyMapping", "pgpKeySource", 5};
inline constexpr AttributeKey<std::string> pgpPreviousFingerprint{"KeyMapping", "pgpPreviousFingerprint", 6};
inline constexpr AttributeKey<Date> pgpKeyRotatedAt{"KeyMapping", "pgpKeyRotatedAt", 7};
inline constexpr AttributeKey<std::string> pgpKeyRotationSource{"KeyMapping", "pgpKeyRotationSource", 8};
inline constexpr AttributeKey<std::string> pgpAcceptedFingerprint{"KeyMapping", "pgpAcceptedFingerprint", 9};
inline constexpr AttributeKey<std::string> pgpPendingFingerprint{"KeyMapping", "pgpPendingFingerprint", 10};
inline constexpr AttributeKey<std::string> pgpPendingKeySource{"KeyMapping", "pgpPendingKeySource", 11};
inline constexpr AttributeKey<Date> pgpPendingDetectedAt{"KeyMapping", "pgpPendingDetectedAt", 12};
inline constexpr AttributeKey<std::string> smimeSerialNumber{"KeyMapping", "smimeSerialNumber", 13};
inline constexpr AttributeKey<std::string> smimeSHA256{"KeyMapping", "smimeSHA256", 14};
inline constexpr AttributeKey<Date> smimeCertDiscoveredAt{"KeyMapping", "smimeCertDiscoveredAt", 15};
inline constexpr AttributeKey<Date> smimeCertExpires{"KeyMapping", "smimeCertExpires", 16};
inline constexpr AttributeKey<std::string> smimeAcceptedSHA256{"KeyMapping", "smimeAcceptedSHA256", 17};
inline constexpr AttributeKey<std::string> smimePendingSHA256{"KeyMapping", "smimePendingSHA256", 18};
inline constexpr AttributeKey<std::string> smimePendingSerialNumber{"KeyMapping", "smimePendingSerialNumber", 19};
inline constexpr AttributeKey<Date> smimePendingExpires{"KeyMapping", "smimePendingExpires", 20};
inline constexpr AttributeKey<Date> smimePendingDetectedAt{"KeyMapping", "smimePendingDetectedAt", 21};
inline constexpr AttributeKey<std::string> trustLevelRaw{"KeyMapping", "trustLevelRaw", 22};
inline constexpr AttributeKey<Date> verifiedAt{"KeyMapping", "verifiedAt", 23};
inline constexpr AttributeKey<std::string> verificationNotes{"KeyMapping", "verificationNotes", 24};
inline constexpr AttributeKey<std::string> preferredEncryptionRaw{"KeyMapping", "preferredEncryptionRaw", 25};
inline constexpr AttributeKey<bool> alwaysEncrypt{"KeyMapping", "alwaysEncrypt", 26};
inline constexpr AttributeKey<bool> alwaysSign{"KeyMapping", "alwaysSign", 27};
inline constexpr AttributeKey<Date> createdAt{"KeyMapping", "createdAt", 28};
inline constexpr AttributeKey<Date> updatedAt{"KeyMapping", "updatedAt", 29};
inline constexpr AttributeKey<std::int64_t> emailsSentCount{"KeyMapping", "emailsSentCount", 30};
inline constexpr AttributeKey<Date> lastEmailSentAt{"KeyMapping", "lastEmailSentAt", 31};
inline constexpr AttributeKey<std::int64_t> emailsReceivedCount{"KeyMapping", "emailsReceivedCount", 32};
inline constexpr AttributeKey<Date> lastEmailReceivedAt{"KeyMapping", "lastEmailReceivedAt", 33};
} // namespace keyMapping

namespace pgpKey {
inline constexpr AttributeKey<Uuid> id{"PGPKey", "id", 0};
inline constexpr AttributeKey<std::string> fingerprint{"PGPKey", "fingerprint", 1};
inline constexpr AttributeKey<std::string> keyId{"PGPKey", "keyId", 2};
inline constexpr AttributeKey<StringList> userIds{"PGPKey", "userIds", 3};
inline constexpr AttributeKey<std::string> algorithm{"PGPKey", "algorithm", 4};
inline constexpr AttributeKey<std::int64_t> keySize{"PGPKey", "keySize", 5};
inline constexpr AttributeKey<Date> createdDate{"PGPKey", "createdDate", 6};
inline constexpr AttributeKey<Date> expirationDate{"PGPKey", "expirationDate", 7};
inline constexpr AttributeKey<bool> isPrivateKey{"PGPKey", "isPrivateKey", 8};
inline constexpr AttributeKey<bool> isRevoked{"PGPKey", "isRevoked", 9};
inline constexpr AttributeKey<std::string> armoredPublicKey{"PGPKey", "armoredPublicKey", 10};
} // namespace pgpKey

namespace smimeCertificate {
inline constexpr AttributeKey<Uuid> id{"SMIMECertificate", "id", 0};
inline constexpr AttributeKey<std::string> serialNumber{"SMIMECertificate", "serialNumber", 1};
inline constexpr AttributeKey<std::string> subject{"SMIMECertificate", "subject", 2};
inline constexpr AttributeKey<std::string> issuer{"SMIMECertificate", "issuer", 3};
inline constexpr AttributeKey<std::string> emailAddress{"SMIMECertificate", "emailAddress", 4};
inline constexpr AttributeKey<Date> validFrom{"SMIMECertificate", "validFrom", 5};
inline constexpr AttributeKey<Date> validUntil{"SMIMECertificate", "validUntil", 6};
inline constexpr AttributeKey<bool> isPrivateKey{"SMIMECertificate", "isPrivateKey", 7};
inline constexpr AttributeKey<std::string> trustLevelRaw{"SMIMECertificate", "trustLevelRaw", 8};
inline constexpr AttributeKey<std::string> sha1Fingerprint{"SMIMECertificate", "sha1Fingerprint", 9};
inline constexpr AttributeKey<std::string> sha256Fingerprint{"SMIMECertificate", "sha256Fingerprint", 10};
inline constexpr AttributeKey<std::string> commonName{"SMIMECertificate", "commonName", 11};
inline constexpr AttributeKey<std::string> organization{"SMIMECertificate", "organization", 12};
inline constexpr AttributeKey<std::string> organizationUnit{"SMIMECertificate", "organizationUnit", 13};
} // namespace smimeCertificate

namespace unifiedContact {
inline constexpr AttributeKey<Uuid> id{"UnifiedContact", "id", 0};
inline constexpr AttributeKey<std::string> displayName{"UnifiedContact", "displayName", 1};
inline constexpr AttributeKey<std::string> givenName{"UnifiedContact", "givenName", 2};
inline constexpr AttributeKey<std::string> familyName{"UnifiedContact", "familyName", 3};
inline constexpr AttributeKey<std::string> organization{"UnifiedContact", "organization", 4};
inline constexpr AttributeKey<std::string> department{"UnifiedContact", "department", 5};
inline constexpr AttributeKey<std::string> jobTitle{"UnifiedContact", "jobTitle", 6};
inline constexpr AttributeKey<StringList> emails{"UnifiedContact", "emails", 7};
inline constexpr AttributeKey<StringList> phoneNumbers{"UnifiedContact", "phoneNumbers", 8};
inline constexpr AttributeKey<StringList> addressLines{"UnifiedContact", "addressLines", 9};
inline constexpr AttributeKey<Bytes> avatarData{"UnifiedContact", "avatarData", 10};
inline constexpr AttributeKey<std::string> notes{"UnifiedContact", "notes", 11};
inline constexpr AttributeKey<std::string> searchText{"UnifiedContact", "searchText", 12};
inline constexpr AttributeKey<Date> createdAt{"UnifiedContact", "createdAt", 13};
inline constexpr AttributeKey<Date> updatedAt{"UnifiedContact", "updatedAt", 14};
} // namespace unifiedContact

namespace contactSourceRecord {
inline constexpr AttributeKey<Uuid> id{"ContactSourceRecord", "id", 0};
inline constexpr AttributeKey<std::string> sourceTypeRaw{"ContactSourceRecord", "sourceTypeRaw", 1};
inline constexpr AttributeKey<std::string> externalId{"ContactSourceRecord", "externalId", 2};
inline constexpr AttributeKey<std::string> etag{"ContactSourceRecord", "etag", 3};
inline constexpr AttributeKey<std::string> href{"ContactSourceRecord", "href", 4};
inline constexpr AttributeKey<std::string> sourceLabel{"ContactSourceRecord", "sourceLabel", 5};
inline constexpr AttributeKey<bool> isReadOnly{"ContactSourceRecord", "isReadOnly", 6};
inline constexpr AttributeKey<Date> lastSyncedAt{"ContactSourceRecord", "lastSyncedAt", 7};
} // namespace contactSourceRecord

namespace ldapDirectoryConfig {
inline constexpr AttributeKey<Uuid> id{"LDAPDirectoryConfig", "id", 0};
inline constexpr AttributeKey<std::string> name{"LDAPDirectoryConfig", "name", 1};
inline constexpr AttributeKey<std::string> host{"LDAPDirectoryConfig", "host", 2};
inline constexpr AttributeKey<std::int64_t> port{"LDAPDirectoryConfig", "port", 3};
inline constexpr AttributeKey<std::string> baseDN{"LDAPDirectoryConfig", "baseDN", 4};
inline constexpr AttributeKey<bool> useSSL{"LDAPDirectoryConfig", "useSSL", 5};
inline constexpr AttributeKey<std::string> bindDN{"LDAPDirectoryConfig", "bindDN", 6};
inline constexpr AttributeKey<std::string> searchFilter{"LDAPDirectoryConfig", "searchFilter", 7};
inline constexpr AttributeKey<std::string> searchScopeRaw{"LDAPDirectoryConfig", "searchScopeRaw", 8};
inline constexpr AttributeKey<bool> isEnabled{"LDAPDirectoryConfig", "isEnabled", 9};
inline constexpr AttributeKey<std::int64_t> maxResults{"LDAPDirectoryConfig", "maxResults", 10};
inline constexpr AttributeKey<std::int64_t> refreshIntervalMinutes{"LDAPDirectoryConfig", "refreshIntervalMinutes", 11};
inline constexpr AttributeKey<Date> lastSyncedAt{"LDAPDirectoryConfig", "lastSyncedAt", 12};
inline constexpr AttributeKey<std::string> emailAttribute{"LDAPDirectoryConfig", "emailAttribute", 13};
inline constexpr AttributeKey<std::string> givenNameAttribute{"LDAPDirectoryConfig", "givenNameAttribute", 14};
inline constexpr AttributeKey<std::string> familyNameAttribute{"LDAPDirectoryConfig", "familyNameAttribute", 15};
inline constexpr AttributeKey<std::string> displayNameAttribute{"LDAPDirectoryConfig", "displayNameAttribute", 16};
inline constexpr AttributeKey<std::string> organizationAttribute{"LDAPDirectoryConfig", "organizationAttribute", 17};
inline constexpr AttributeKey<std::string> departmentAttribute{"LDAPDirectoryConfig", "departmentAttribute", 18};
inline constexpr AttributeKey<std::string> titleAttribute{"LDAPDirectoryConfig", "titleAttribute", 19};
inline constexpr AttributeKey<std::string> phoneAttribute{"LDAPDirectoryConfig", "phoneAttribute", 20};
} // namespace ldapDirectoryConfig

} // namespace varek::store::keys
