#pragma once
// Typed keys of the stored imports, activity and per-sender and per-thread preferences,
// in the order of the current model (see AttributeKey.h). Written from the
// model; the start-up check (verifyAttributeKeys) stops a drifted key.

#include "varek/store/AttributeKey.h"

namespace varek::store::keys {

namespace mailImportCheckpoint {
inline constexpr AttributeKey<Uuid> id{"MailImportCheckpoint", "id", 0};
inline constexpr AttributeKey<std::string> sourceIdentifier{"MailImportCheckpoint", "sourceIdentifier", 1};
inline constexpr AttributeKey<Bytes> sourceBookmarkData{"MailImportCheckpoint", "sourceBookmarkData", 2};
inline constexpr AttributeKey<std::string> formatRaw{"MailImportCheckpoint", "formatRaw", 3};
inline constexpr AttributeKey<std::int64_t> sourceFileSize{"MailImportCheckpoint", "sourceFileSize", 4};
inline constexpr AttributeKey<Date> sourceModifiedAt{"MailImportCheckpoint", "sourceModifiedAt", 5};
inline constexpr AttributeKey<std::int64_t> byteOffset{"MailImportCheckpoint", "byteOffset", 6};
inline constexpr AttributeKey<std::int64_t> discoveredCount{"MailImportCheckpoint", "discoveredCount", 7};
inline constexpr AttributeKey<std::int64_t> duplicateCount{"MailImportCheckpoint", "duplicateCount", 8};
inline constexpr AttributeKey<std::int64_t> malformedCount{"MailImportCheckpoint", "malformedCount", 9};
inline constexpr AttributeKey<std::string> stateRaw{"MailImportCheckpoint", "stateRaw", 10};
inline constexpr AttributeKey<std::string> hierarchyHint{"MailImportCheckpoint", "hierarchyHint", 11};
inline constexpr AttributeKey<std::string> archiveDisplayName{"MailImportCheckpoint", "archiveDisplayName", 12};
inline constexpr AttributeKey<Uuid> archiveAccountID{"MailImportCheckpoint", "archiveAccountID", 13};
inline constexpr AttributeKey<Date> createdAt{"MailImportCheckpoint", "createdAt", 14};
inline constexpr AttributeKey<Date> updatedAt{"MailImportCheckpoint", "updatedAt", 15};
} // namespace mailImportCheckpoint

namespace mailImportStagedRecord {
inline constexpr AttributeKey<Uuid> id{"MailImportStagedRecord", "id", 0};
inline constexpr AttributeKey<Uuid> checkpointID{"MailImportStagedRecord", "checkpointID", 1};
inline constexpr AttributeKey<std::int64_t> ordinal{"MailImportStagedRecord", "ordinal", 2};
inline constexpr AttributeKey<std::int64_t> sourceFlagsRaw{"MailImportStagedRecord", "sourceFlagsRaw", 3};
inline constexpr AttributeKey<std::string> deduplicationKey{"MailImportStagedRecord", "deduplicationKey", 4};
inline constexpr AttributeKey<std::string> rawContentHash{"MailImportStagedRecord", "rawContentHash", 5};
inline constexpr AttributeKey<std::string> messageIdentifier{"MailImportStagedRecord", "messageIdentifier", 6};
inline constexpr AttributeKey<Bytes> rawSourceData{"MailImportStagedRecord", "rawSourceData", 7};
inline constexpr AttributeKey<std::int64_t> rawSourceByteCount{"MailImportStagedRecord", "rawSourceByteCount", 8};
} // namespace mailImportStagedRecord

namespace redactedActivity {
inline constexpr AttributeKey<Uuid> id{"RedactedActivity", "id", 0};
inline constexpr AttributeKey<Date> occurredAt{"RedactedActivity", "occurredAt", 1};
inline constexpr AttributeKey<Uuid> accountID{"RedactedActivity", "accountID", 2};
inline constexpr AttributeKey<std::string> categoryRaw{"RedactedActivity", "categoryRaw", 3};
inline constexpr AttributeKey<std::string> outcomeRaw{"RedactedActivity", "outcomeRaw", 4};
inline constexpr AttributeKey<std::string> codeRaw{"RedactedActivity", "codeRaw", 5};
} // namespace redactedActivity

namespace senderPreference {
inline constexpr AttributeKey<Uuid> id{"SenderPreference", "id", 0};
inline constexpr AttributeKey<std::string> normalizedAddress{"SenderPreference", "normalizedAddress", 1};
inline constexpr AttributeKey<bool> isBlocked{"SenderPreference", "isBlocked", 2};
inline constexpr AttributeKey<bool> moveBlockedToJunk{"SenderPreference", "moveBlockedToJunk", 3};
inline constexpr AttributeKey<bool> isVIP{"SenderPreference", "isVIP", 4};
inline constexpr AttributeKey<bool> vipOverridesAccountMute{"SenderPreference", "vipOverridesAccountMute", 5};
inline constexpr AttributeKey<Date> createdAt{"SenderPreference", "createdAt", 6};
inline constexpr AttributeKey<Date> updatedAt{"SenderPreference", "updatedAt", 7};
} // namespace senderPreference

namespace threadPreference {
inline constexpr AttributeKey<Uuid> id{"ThreadPreference", "id", 0};
inline constexpr AttributeKey<Uuid> accountID{"ThreadPreference", "accountID", 1};
inline constexpr AttributeKey<std::string> threadIdentifier{"ThreadPreference", "threadIdentifier", 2};
inline constexpr AttributeKey<bool> isMuted{"ThreadPreference", "isMuted", 3};
inline constexpr AttributeKey<Date> createdAt{"ThreadPreference", "createdAt", 4};
inline constexpr AttributeKey<Date> updatedAt{"ThreadPreference", "updatedAt", 5};
} // namespace threadPreference

} // namespace varek::store::keys
