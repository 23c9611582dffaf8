#pragma once
// Typed keys of the stored the outbox and the queues of pending work,
// in the order of the current model (see AttributeKey.h). Written from the
// model; the start-up check (verifyAttributeKeys) stops a drifted key.

#include "varek/store/AttributeKey.h"

namespace varek::store::keys {

namespace outboxItem {
inline constexpr AttributeKey<Uuid> id{"OutboxItem", "id", 0};
inline constexpr AttributeKey<Uuid> accountId{"OutboxItem", "accountId", 1};
inline constexpr AttributeKey<Uuid> senderIdentityID{"OutboxItem", "senderIdentityID", 2};
inline constexpr AttributeKey<std::string> subject{"OutboxItem", "subject", 3};
inline constexpr AttributeKey<std::string> body{"OutboxItem", "body", 4};
inline constexpr AttributeKey<bool> isHTML{"OutboxItem", "isHTML", 5};
inline constexpr AttributeKey<std::string> composeFormatRaw{"OutboxItem", "composeFormatRaw", 6};
inline constexpr AttributeKey<StringList> toAddresses{"OutboxItem", "toAddresses", 7};
inline constexpr AttributeKey<StringList> ccAddresses{"OutboxItem", "ccAddresses", 8};
inline constexpr AttributeKey<StringList> bccAddresses{"OutboxItem", "bccAddresses", 9};
inline constexpr AttributeKey<std::string> inReplyTo{"OutboxItem", "inReplyTo", 10};
inline constexpr AttributeKey<StringList> references{"OutboxItem", "references", 11};
inline constexpr AttributeKey<std::string> encryptionModeRaw{"OutboxItem", "encryptionModeRaw", 12};
inline constexpr AttributeKey<bool> shouldSignRaw{"OutboxItem", "shouldSignRaw", 13};
inline constexpr AttributeKey<bool> encryptAttachmentsRaw{"OutboxItem", "encryptAttachmentsRaw", 14};
inline constexpr AttributeKey<bool> signAttachmentsRaw{"OutboxItem", "signAttachmentsRaw", 15};
inline constexpr AttributeKey<bool> encryptToSelfRaw{"OutboxItem", "encryptToSelfRaw", 16};
inline constexpr AttributeKey<bool> includeSignatureRaw{"OutboxItem", "includeSignatureRaw", 17};
inline constexpr AttributeKey<std::string> attachmentsJSON{"OutboxItem", "attachmentsJSON", 18};
inline constexpr AttributeKey<Bytes> preparedMessageData{"OutboxItem", "preparedMessageData", 19};
inline constexpr AttributeKey<std::string> preparedEnvelopeSender{"OutboxItem", "preparedEnvelopeSender", 20};
inline constexpr AttributeKey<std::string> preparedEnvelopeRecipientsJSON{"OutboxItem",
                                                                          "preparedEnvelopeRecipientsJSON", 21};
inline constexpr AttributeKey<std::string> preparedPlainBody{"OutboxItem", "preparedPlainBody", 22};
inline constexpr AttributeKey<std::string> preparedEncryptionModeRaw{"OutboxItem", "preparedEncryptionModeRaw", 23};
inline constexpr AttributeKey<std::string> preparedMethodRaw{"OutboxItem", "preparedMethodRaw", 24};
inline constexpr AttributeKey<bool> preparedIsSignedRaw{"OutboxItem", "preparedIsSignedRaw", 25};
inline constexpr AttributeKey<Date> preparedAt{"OutboxItem", "preparedAt", 26};
inline constexpr AttributeKey<Date> createdAt{"OutboxItem", "createdAt", 27};
inline constexpr AttributeKey<Date> scheduledSendAt{"OutboxItem", "scheduledSendAt", 28};
inline constexpr AttributeKey<Date> lastAttemptAt{"OutboxItem", "lastAttemptAt", 29};
inline constexpr AttributeKey<Date> nextAttemptAt{"OutboxItem", "nextAttemptAt", 30};
inline constexpr AttributeKey<std::int64_t> attemptCount{"OutboxItem", "attemptCount", 31};
inline constexpr AttributeKey<std::string> statusRaw{"OutboxItem", "statusRaw", 32};
inline constexpr AttributeKey<std::string> errorMessage{"OutboxItem", "errorMessage", 33};
inline constexpr AttributeKey<Bytes> preparedCryptoPlanData{"OutboxItem", "preparedCryptoPlanData", 34};
inline constexpr AttributeKey<Bytes> protectedPayloadData{"OutboxItem", "protectedPayloadData", 35};
inline constexpr AttributeKey<std::int64_t> protectedPayloadVersionRaw{"OutboxItem", "protectedPayloadVersionRaw", 36};
inline constexpr AttributeKey<Date> undoSendUntil{"OutboxItem", "undoSendUntil", 37};
inline constexpr AttributeKey<Uuid> sourceDraftID{"OutboxItem", "sourceDraftID", 38};
} // namespace outboxItem

namespace remoteDraftCleanup {
inline constexpr AttributeKey<Uuid> id{"RemoteDraftCleanup", "id", 0};
inline constexpr AttributeKey<Uuid> draftID{"RemoteDraftCleanup", "draftID", 1};
inline constexpr AttributeKey<Uuid> accountID{"RemoteDraftCleanup", "accountID", 2};
inline constexpr AttributeKey<Uuid> mailboxID{"RemoteDraftCleanup", "mailboxID", 3};
inline constexpr AttributeKey<std::string> mailboxPath{"RemoteDraftCleanup", "mailboxPath", 4};
inline constexpr AttributeKey<std::int64_t> uidValidity{"RemoteDraftCleanup", "uidValidity", 5};
inline constexpr AttributeKey<std::int64_t> uid{"RemoteDraftCleanup", "uid", 6};
inline constexpr AttributeKey<Uuid> stableID{"RemoteDraftCleanup", "stableID", 7};
inline constexpr AttributeKey<std::int64_t> generation{"RemoteDraftCleanup", "generation", 8};
inline constexpr AttributeKey<std::string> contentHash{"RemoteDraftCleanup", "contentHash", 9};
inline constexpr AttributeKey<Uuid> outboxItemID{"RemoteDraftCleanup", "outboxItemID", 10};
inline constexpr AttributeKey<std::string> reasonRaw{"RemoteDraftCleanup", "reasonRaw", 11};
inline constexpr AttributeKey<std::string> stateRaw{"RemoteDraftCleanup", "stateRaw", 12};
inline constexpr AttributeKey<std::string> remoteStateRaw{"RemoteDraftCleanup", "remoteStateRaw", 13};
inline constexpr AttributeKey<Bytes> protectedRevisionData{"RemoteDraftCleanup", "protectedRevisionData", 14};
inline constexpr AttributeKey<Date> createdAt{"RemoteDraftCleanup", "createdAt", 15};
inline constexpr AttributeKey<Date> updatedAt{"RemoteDraftCleanup", "updatedAt", 16};
inline constexpr AttributeKey<std::int64_t> attemptCount{"RemoteDraftCleanup", "attemptCount", 17};
inline constexpr AttributeKey<Date> nextAttemptAt{"RemoteDraftCleanup", "nextAttemptAt", 18};
inline constexpr AttributeKey<std::string> lastErrorCodeRaw{"RemoteDraftCleanup", "lastErrorCodeRaw", 19};
} // namespace remoteDraftCleanup

namespace pendingMessageMutation {
inline constexpr AttributeKey<Uuid> id{"PendingMessageMutation", "id", 0};
inline constexpr AttributeKey<Uuid> accountID{"PendingMessageMutation", "accountID", 1};
inline constexpr AttributeKey<Uuid> mailboxID{"PendingMessageMutation", "mailboxID", 2};
inline constexpr AttributeKey<std::string> mailboxPath{"PendingMessageMutation", "mailboxPath", 3};
inline constexpr AttributeKey<std::int64_t> uidValidity{"PendingMessageMutation", "uidValidity", 4};
inline constexpr AttributeKey<std::int64_t> uid{"PendingMessageMutation", "uid", 5};
inline constexpr AttributeKey<std::string> flagRaw{"PendingMessageMutation", "flagRaw", 6};
inline constexpr AttributeKey<bool> desiredState{"PendingMessageMutation", "desiredState", 7};
inline constexpr AttributeKey<std::string> stateRaw{"PendingMessageMutation", "stateRaw", 8};
inline constexpr AttributeKey<Date> createdAt{"PendingMessageMutation", "createdAt", 9};
inline constexpr AttributeKey<Date> updatedAt{"PendingMessageMutation", "updatedAt", 10};
inline constexpr AttributeKey<std::int64_t> attemptCount{"PendingMessageMutation", "attemptCount", 11};
inline constexpr AttributeKey<Date> nextAttemptAt{"PendingMessageMutation", "nextAttemptAt", 12};
inline constexpr AttributeKey<std::string> lastError{"PendingMessageMutation", "lastError", 13};
} // namespace pendingMessageMutation

namespace messageMutationReceipt {
inline constexpr AttributeKey<Uuid> id{"MessageMutationReceipt", "id", 0};
inline constexpr AttributeKey<Uuid> messageID{"MessageMutationReceipt", "messageID", 1};
inline constexpr AttributeKey<Uuid> accountID{"MessageMutationReceipt", "accountID", 2};
inline constexpr AttributeKey<std::string> actionRaw{"MessageMutationReceipt", "actionRaw", 3};
inline constexpr AttributeKey<std::string> statusRaw{"MessageMutationReceipt", "statusRaw", 4};
inline constexpr AttributeKey<std::string> methodRaw{"MessageMutationReceipt", "methodRaw", 5};
inline constexpr AttributeKey<std::string> stageRaw{"MessageMutationReceipt", "stageRaw", 6};
inline constexpr AttributeKey<std::string> commandRaw{"MessageMutationReceipt", "commandRaw", 7};
inline constexpr AttributeKey<std::string> certaintyRaw{"MessageMutationReceipt", "certaintyRaw", 8};
inline constexpr AttributeKey<Uuid> sourceMailboxID{"MessageMutationReceipt", "sourceMailboxID", 9};
inline constexpr AttributeKey<std::string> sourceMailboxPath{"MessageMutationReceipt", "sourceMailboxPath", 10};
inline constexpr AttributeKey<std::int64_t> sourceUIDValidityRaw{"MessageMutationReceipt", "sourceUIDValidityRaw", 11};
inline constexpr AttributeKey<std::int64_t> sourceUID{"MessageMutationReceipt", "sourceUID", 12};
inline constexpr AttributeKey<Uuid> destinationMailboxID{"MessageMutationReceipt", "destinationMailboxID", 13};
inline constexpr AttributeKey<std::string> destinationMailboxPath{"MessageMutationReceipt", "destinationMailboxPath",
                                                                  14};
inline constexpr AttributeKey<std::string> normalizedMessageID{"MessageMutationReceipt", "normalizedMessageID", 15};
inline constexpr AttributeKey<std::int64_t> destinationBaselineUIDValidityRaw{"MessageMutationReceipt",
                                                                              "destinationBaselineUIDValidityRaw", 16};
inline constexpr AttributeKey<Bytes> destinationBaselineUIDsData{"MessageMutationReceipt",
                                                                 "destinationBaselineUIDsData", 17};
inline constexpr AttributeKey<std::int64_t> destinationUIDValidityRaw{"MessageMutationReceipt",
                                                                      "destinationUIDValidityRaw", 18};
inline constexpr AttributeKey<std::int64_t> destinationUIDRaw{"MessageMutationReceipt", "destinationUIDRaw", 19};
inline constexpr AttributeKey<Date> createdAt{"MessageMutationReceipt", "createdAt", 20};
inline constexpr AttributeKey<Date> updatedAt{"MessageMutationReceipt", "updatedAt", 21};
inline constexpr AttributeKey<std::int64_t> attemptCount{"MessageMutationReceipt", "attemptCount", 22};
inline constexpr AttributeKey<std::string> lastErrorCodeRaw{"MessageMutationReceipt", "lastErrorCodeRaw", 23};
inline constexpr AttributeKey<std::string> sourceMailboxServerName{"MessageMutationReceipt", "sourceMailboxServerName",
                                                                   24};
inline constexpr AttributeKey<std::string> destinationMailboxServerName{"MessageMutationReceipt",
                                                                        "destinationMailboxServerName", 25};
} // namespace messageMutationReceipt

namespace pendingRuleEvaluation {
inline constexpr AttributeKey<Uuid> id{"PendingRuleEvaluation", "id", 0};
inline constexpr AttributeKey<Uuid> messageID{"PendingRuleEvaluation", "messageID", 1};
inline constexpr AttributeKey<Uuid> accountID{"PendingRuleEvaluation", "accountID", 2};
inline constexpr AttributeKey<Date> createdAt{"PendingRuleEvaluation", "createdAt", 3};
inline constexpr AttributeKey<Date> nextAttemptAt{"PendingRuleEvaluation", "nextAttemptAt", 4};
inline constexpr AttributeKey<std::int64_t> attemptCount{"PendingRuleEvaluation", "attemptCount", 5};
inline constexpr AttributeKey<std::string> stateRaw{"PendingRuleEvaluation", "stateRaw", 6};
inline constexpr AttributeKey<std::string> failureCodeRaw{"PendingRuleEvaluation", "failureCodeRaw", 7};
} // namespace pendingRuleEvaluation

namespace ruleExecution {
inline constexpr AttributeKey<Uuid> id{"RuleExecution", "id", 0};
inline constexpr AttributeKey<Uuid> messageID{"RuleExecution", "messageID", 1};
inline constexpr AttributeKey<Uuid> ruleID{"RuleExecution", "ruleID", 2};
inline constexpr AttributeKey<std::string> configurationHash{"RuleExecution", "configurationHash", 3};
inline constexpr AttributeKey<std::string> actionRaw{"RuleExecution", "actionRaw", 4};
inline constexpr AttributeKey<Uuid> targetMailboxID{"RuleExecution", "targetMailboxID", 5};
inline constexpr AttributeKey<Date> completedAt{"RuleExecution", "completedAt", 6};
} // namespace ruleExecution

} // namespace varek::store::keys
