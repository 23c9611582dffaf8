// Stored format of resumable import, the redacted activity log and the
// per-sender and per-thread preferences.

#include "varek/store/persistence/ModelBuilderSupport.h"

namespace varek::store::schema {

void addMailImportCheckpointAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("sourceIdentifier", req);
    a.binary("sourceBookmarkData", opt, false);
    a.string("formatRaw", req);
    a.int64("sourceFileSize", req);
    a.date("sourceModifiedAt", opt);
    a.int64("byteOffset", req, 0);
    a.int64("discoveredCount", req, 0);
    a.int64("duplicateCount", req, 0);
    a.int64("malformedCount", req, 0);
    a.string("stateRaw", req, "staging");
    a.string("hierarchyHint", opt);
    a.string("archiveDisplayName", req);
    a.uuid("archiveAccountID", opt);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    entity.uniquenessConstraint = {"sourceIdentifier"};
}

void addMailImportStagedRecordAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    if (gates.v2ListUnsubscribe) {
        addStagedRecordCheckpointID(entity, gates);
    }
    a.int64("ordinal", req);
    if (gates.v2MailImportFlags) {
        a.int64("sourceFlagsRaw", req, 0);
    }
    a.string("deduplicationKey", req);
    a.string("rawContentHash", req);
    a.string("messageIdentifier", opt);
    a.binary("rawSourceData", req, true);
    if (gates.v6) {
        a.int64("rawSourceByteCount", req, 0);
    }
}

void addStagedRecordCheckpointID(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker(entity, gates).uuid("checkpointID");
}

void addRedactedActivityAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.date("occurredAt", req);
    a.uuid("accountID", opt);
    a.string("categoryRaw", req);
    a.string("outcomeRaw", req);
    a.string("codeRaw", req);
}

void addSenderPreferenceAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.string("normalizedAddress", req);
    a.boolean("isBlocked", req, false);
    a.boolean("moveBlockedToJunk", req, false);
    a.boolean("isVIP", req, false);
    a.boolean("vipOverridesAccountMute", req, false);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    entity.uniquenessConstraint = {"normalizedAddress"};
}

void addThreadPreferenceAttributes(EntityDescription& entity, const VersionGates& gates) {
    AttributeMaker a(entity, gates);
    a.uuid("id");
    a.uuid("accountID");
    a.string("threadIdentifier", req);
    a.boolean("isMuted", req, false);
    a.date("createdAt", req);
    a.date("updatedAt", req);
    entity.uniquenessConstraint = {"accountID", "threadIdentifier"};
}

} // namespace varek::store::schema
