#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/model/importexport/MailImportCheckpointState.h"
#include "varek/store/persistence/ImportEntityKeys.h"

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

    store::Uuid id() const { return object_->get(store::keys::mailImportCheckpoint::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::mailImportCheckpoint::id, id); }
    std::string sourceIdentifier() const {
        return requiredText(*object_, store::keys::mailImportCheckpoint::sourceIdentifier);
    }
    void setSourceIdentifier(std::string value) {
        object_->set(store::keys::mailImportCheckpoint::sourceIdentifier, std::move(value));
    }
    std::optional<store::Bytes> sourceBookmarkData() const {
        return object_->optional(store::keys::mailImportCheckpoint::sourceBookmarkData);
    }
    void setSourceBookmarkData(std::optional<store::Bytes> value) {
        object_->set(store::keys::mailImportCheckpoint::sourceBookmarkData, std::move(value));
    }
    // "eml", "mbox" or "emlx".
    std::string formatRaw() const { return requiredText(*object_, store::keys::mailImportCheckpoint::formatRaw); }
    void setFormatRaw(std::string value) {
        object_->set(store::keys::mailImportCheckpoint::formatRaw, std::move(value));
    }
    std::int64_t sourceFileSize() const {
        return object_->optional(store::keys::mailImportCheckpoint::sourceFileSize).value_or(0);
    }
    void setSourceFileSize(std::int64_t value) {
        object_->set(store::keys::mailImportCheckpoint::sourceFileSize, value);
    }
    std::optional<store::Date> sourceModifiedAt() const {
        return object_->optional(store::keys::mailImportCheckpoint::sourceModifiedAt);
    }
    void setSourceModifiedAt(std::optional<store::Date> value) {
        object_->set(store::keys::mailImportCheckpoint::sourceModifiedAt, value);
    }
    // Where a resumed import continues reading.
    std::int64_t byteOffset() const { return object_->get(store::keys::mailImportCheckpoint::byteOffset); }
    void setByteOffset(std::int64_t value) { object_->set(store::keys::mailImportCheckpoint::byteOffset, value); }
    std::int64_t discoveredCount() const { return object_->get(store::keys::mailImportCheckpoint::discoveredCount); }
    void setDiscoveredCount(std::int64_t value) {
        object_->set(store::keys::mailImportCheckpoint::discoveredCount, value);
    }
    std::int64_t duplicateCount() const { return object_->get(store::keys::mailImportCheckpoint::duplicateCount); }
    void setDuplicateCount(std::int64_t value) {
        object_->set(store::keys::mailImportCheckpoint::duplicateCount, value);
    }
    std::int64_t malformedCount() const { return object_->get(store::keys::mailImportCheckpoint::malformedCount); }
    void setMalformedCount(std::int64_t value) {
        object_->set(store::keys::mailImportCheckpoint::malformedCount, value);
    }
    std::string stateRaw() const { return requiredText(*object_, store::keys::mailImportCheckpoint::stateRaw); }
    void setStateRaw(std::string value) { object_->set(store::keys::mailImportCheckpoint::stateRaw, std::move(value)); }
    std::optional<std::string> hierarchyHint() const {
        return object_->optional(store::keys::mailImportCheckpoint::hierarchyHint);
    }
    void setHierarchyHint(std::optional<std::string> value) {
        object_->set(store::keys::mailImportCheckpoint::hierarchyHint, std::move(value));
    }
    std::string archiveDisplayName() const {
        return requiredText(*object_, store::keys::mailImportCheckpoint::archiveDisplayName);
    }
    void setArchiveDisplayName(std::string value) {
        object_->set(store::keys::mailImportCheckpoint::archiveDisplayName, std::move(value));
    }
    std::optional<store::Uuid> archiveAccountID() const {
        return object_->optional(store::keys::mailImportCheckpoint::archiveAccountID);
    }
    void setArchiveAccountID(std::optional<store::Uuid> value) {
        object_->set(store::keys::mailImportCheckpoint::archiveAccountID, value);
    }
    std::optional<store::Date> createdAt() const {
        return object_->optional(store::keys::mailImportCheckpoint::createdAt);
    }
    void setCreatedAt(store::Date value) { object_->set(store::keys::mailImportCheckpoint::createdAt, value); }
    std::optional<store::Date> updatedAt() const {
        return object_->optional(store::keys::mailImportCheckpoint::updatedAt);
    }
    void setUpdatedAt(store::Date value) { object_->set(store::keys::mailImportCheckpoint::updatedAt, value); }

    // None for a stored text that is not exactly a state's raw text.
    std::optional<MailImportCheckpointState> state() const;
    // Records the state and stamps `updatedAt` with the current time, even
    // when the state does not change. Not saved.
    void setState(MailImportCheckpointState state);

    std::vector<MailImportStagedRecord> stagedRecords() const;

    friend bool operator==(const MailImportCheckpoint& a, const MailImportCheckpoint& b) {
        return a.object_ == b.object_;
    }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
