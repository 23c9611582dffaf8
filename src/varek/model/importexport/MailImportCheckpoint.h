#pragma once

#include "varek/model/importexport/MailImportCheckpointState.h"
#include "varek/model/entities/StoredEntity.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

class MailImportStagedRecord;

// How far the import of one source file has come (entity
// "MailImportCheckpoint"); at most one per source. Deleting it deletes its
// staged records.
class MailImportCheckpoint {
public:
    static constexpr std::string_view entityName = "MailImportCheckpoint";

    explicit MailImportCheckpoint(store::ManagedObject& object) : object_(object) {}
    static MailImportCheckpoint insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->uuid("id"); }
    void setId(const store::Uuid& id) { object_->set("id", id); }
    std::string sourceIdentifier() const { return requiredText(*object_, "sourceIdentifier"); }
    void setSourceIdentifier(std::string value) { object_->set("sourceIdentifier", std::move(value)); }
    std::optional<store::Bytes> sourceBookmarkData() const { return object_->optionalBytes("sourceBookmarkData"); }
    void setSourceBookmarkData(std::optional<store::Bytes> value) { setOptional(*object_, "sourceBookmarkData", std::move(value)); }
    // "eml", "mbox" or "emlx".
    std::string formatRaw() const { return requiredText(*object_, "formatRaw"); }
    void setFormatRaw(std::string value) { object_->set("formatRaw", std::move(value)); }
    std::int64_t sourceFileSize() const { return object_->optionalInteger("sourceFileSize").value_or(0); }
    void setSourceFileSize(std::int64_t value) { object_->set("sourceFileSize", value); }
    std::optional<store::Date> sourceModifiedAt() const { return object_->optionalDate("sourceModifiedAt"); }
    void setSourceModifiedAt(std::optional<store::Date> value) { setOptional(*object_, "sourceModifiedAt", value); }
    // Where a resumed import continues reading.
    std::int64_t byteOffset() const { return object_->integer("byteOffset"); }
    void setByteOffset(std::int64_t value) { object_->set("byteOffset", value); }
    std::int64_t discoveredCount() const { return object_->integer("discoveredCount"); }
    void setDiscoveredCount(std::int64_t value) { object_->set("discoveredCount", value); }
    std::int64_t duplicateCount() const { return object_->integer("duplicateCount"); }
    void setDuplicateCount(std::int64_t value) { object_->set("duplicateCount", value); }
    std::int64_t malformedCount() const { return object_->integer("malformedCount"); }
    void setMalformedCount(std::int64_t value) { object_->set("malformedCount", value); }
    std::string stateRaw() const { return requiredText(*object_, "stateRaw"); }
    void setStateRaw(std::string value) { object_->set("stateRaw", std::move(value)); }
    std::optional<std::string> hierarchyHint() const { return object_->optionalString("hierarchyHint"); }
    void setHierarchyHint(std::optional<std::string> value) { setOptional(*object_, "hierarchyHint", std::move(value)); }
    std::string archiveDisplayName() const { return requiredText(*object_, "archiveDisplayName"); }
    void setArchiveDisplayName(std::string value) { object_->set("archiveDisplayName", std::move(value)); }
    std::optional<store::Uuid> archiveAccountID() const { return object_->optionalUuid("archiveAccountID"); }
    void setArchiveAccountID(std::optional<store::Uuid> value) { setOptional(*object_, "archiveAccountID", value); }
    std::optional<store::Date> createdAt() const { return object_->optionalDate("createdAt"); }
    void setCreatedAt(store::Date value) { object_->set("createdAt", value); }
    std::optional<store::Date> updatedAt() const { return object_->optionalDate("updatedAt"); }
    void setUpdatedAt(store::Date value) { object_->set("updatedAt", value); }

    // None for a stored text that is not exactly a state's raw text.
    std::optional<MailImportCheckpointState> state() const;
    // Records the state and stamps `updatedAt` with the current time, even
    // when the state does not change. Not saved.
    void setState(MailImportCheckpointState state);

    std::vector<MailImportStagedRecord> stagedRecords() const;

    friend bool operator==(const MailImportCheckpoint& a, const MailImportCheckpoint& b) { return a.object_ == b.object_; }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
