// Stored format of the entities that queue work: outbox items, remote draft
// clean-ups, flag mutations, mutation receipts, pending rule evaluations and
// rule executions.

#include "varek/store/persistence/ModelBuilderSupport.h"

namespace varek::store::schema {

void addOutboxItemAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("accountId");
    a.uuid("senderIdentityID", opt);
    a.string("subject", req);
    a.string("body", req);
    a.boolean("isHTML", req, false);
    a.string("composeFormatRaw", opt);
    a.stringArray("toAddresses");
    a.stringArray("ccAddresses");
    a.stringArray("bccAddresses");
    a.string("inReplyTo", opt);
    a.stringArray("references");
    a.string("encryptionModeRaw", opt);
    a.boolean("shouldSignRaw", opt, std::nullopt);
    a.boolean("encryptAttachmentsRaw", opt, std::nullopt);
    a.boolean("signAttachmentsRaw", opt, std::nullopt);
    a.boolean("encryptToSelfRaw", opt, std::nullopt);
    a.boolean("includeSignatureRaw", opt, std::nullopt);
    a.string("attachmentsJSON", opt);
    a.binary("preparedMessageData", opt, true);
    a.string("preparedEnvelopeSender", opt);
    a.string("preparedEnvelopeRecipientsJSON", opt);
    a.string("preparedPlainBody", opt);
    a.string("preparedEncryptionModeRaw", opt);
    a.string("preparedMethodRaw", opt);
    a.boolean("preparedIsSignedRaw", opt, std::nullopt);
    a.date("preparedAt", opt);
    a.date("createdAt", req);
    a.date("scheduledSendAt", opt);
    a.date("lastAttemptAt", opt);
    a.date("nextAttemptAt", opt);
    a.int64("attemptCount", req, 0);
    a.string("statusRaw", req, "pending");
    a.string("errorMessage", opt);
    if (gates.v2Initial) {
        a.binary("preparedCryptoPlanData", opt, true);
        a.binary("protectedPayloadData", opt, true);
        a.int64("protectedPayloadVersionRaw", opt);
        a.date("undoSendUntil", opt);
    }
    if (gates.v4) {
        a.uuid("sourceDraftID", opt);
    }
}

void addRemoteDraftCleanupAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("draftID");
    a.uuid("accountID");
    a.uuid("mailboxID", opt);
    a.string("mailboxPath", req);
    a.int64("uidValidity", opt);
    a.int64("uid", opt);
    a.uuid("stableID");
    a.int64("generation", req);
    a.string("contentHash", req);
    a.uuid("outboxItemID", opt);
    a.string("reasonRaw", req, "discarded");
    a.string("stateRaw", req, "queued");
    a.string("remoteStateRaw", req, "pendingReconciliation");
    a.binary("protectedRevisionData", opt, true);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    a.int64("attemptCount", req, 0);
    a.date("nextAttemptAt", opt);
    a.string("lastErrorCodeRaw", opt);
    entity.uniquenessConstraint = {"accountID", "mailboxPath", "stableID", "generation", "contentHash"};
}

void addPendingMessageMutationAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("accountID");
    a.uuid("mailboxID");
    a.string("mailboxPath", req);
    a.int64("uidValidity", req);
    a.int64("uid", req);
    a.string("flagRaw", req);
    a.boolean("desiredState", req, std::nullopt);
    a.string("stateRaw", req, "queued");
    a.date("createdAt", req);
    a.date("updatedAt", req);
    a.int64("attemptCount", req, 0);
    a.date("nextAttemptAt", opt);
    a.string("lastError", opt);
    entity.uniquenessConstraint = {"accountID", "mailboxID", "uidValidity", "uid", "flagRaw"};
}

void addMessageMutationReceiptAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("messageID");
    a.uuid("accountID");
    a.string("actionRaw", req);
    a.string("statusRaw", req);
    a.string("methodRaw", req);
    a.string("stageRaw", req);
    a.string("commandRaw", req);
    a.string("certaintyRaw", opt);
    a.uuid("sourceMailboxID");
    a.string("sourceMailboxPath", req);
    a.int64("sourceUIDValidityRaw", opt);
    a.int64("sourceUID", req);
    a.uuid("destinationMailboxID", opt);
    a.string("destinationMailboxPath", opt);
    a.string("normalizedMessageID", opt);
    a.int64("destinationBaselineUIDValidityRaw", opt);
    a.binary("destinationBaselineUIDsData", opt, false);
    a.int64("destinationUIDValidityRaw", opt);
    a.int64("destinationUIDRaw", opt);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    a.int64("attemptCount", req, 0);
    a.string("lastErrorCodeRaw", opt);
    if (gates.v9) {
        a.string("sourceMailboxServerName", opt);
        a.string("destinationMailboxServerName", opt);
    }
    entity.uniquenessConstraint = {"accountID", "messageID"};
    entity.indexes.push_back({"MessageMutationReceiptAccountStatusIndex", {"accountID", "statusRaw"}});
    entity.indexes.push_back({"MessageMutationReceiptMessageIndex", {"messageID"}});
}

void addPendingRuleEvaluationAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("messageID");
    a.uuid("accountID");
    a.date("createdAt", req);
    a.date("nextAttemptAt", opt);
    a.int64("attemptCount", req, 0);
    a.string("stateRaw", req, "queued");
    a.string("failureCodeRaw", opt);
    entity.uniquenessConstraint = {"messageID"};
}

void addRuleExecutionAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("messageID");
    a.uuid("ruleID");
    a.string("configurationHash", req);
    a.string("actionRaw", req);
    a.uuid("targetMailboxID", opt);
    a.date("completedAt", req);
    entity.uniquenessConstraint = {"messageID", "ruleID", "configurationHash"};
}

} // namespace varek::store::schema
