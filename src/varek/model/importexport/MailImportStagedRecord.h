#pragma once

#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ImportEntityKeys.h"

#include <optional>
#include <string>

namespace varek::model {

class MailImportCheckpoint;

// One message read from an import source and not yet committed (entity
// "MailImportStagedRecord"); at most one per checkpoint and deduplication key.
class MailImportStagedRecord {
public:
    static constexpr std::string_view entityName = "MailImportStagedRecord";

    explicit MailImportStagedRecord(store::ManagedObject& object) : object_(object) {}
    static MailImportStagedRecord insert(store::ObjectContext& context);

    store::ManagedObject& object() const { return *object_; }

    store::Uuid id() const { return object_->get(store::keys::mailImportStagedRecord::id); }
    void setId(const store::Uuid& id) { object_->set(store::keys::mailImportStagedRecord::id, id); }
    std::optional<store::Uuid> checkpointID() const {
        return object_->optional(store::keys::mailImportStagedRecord::checkpointID);
    }
    void setCheckpointID(const store::Uuid& value) {
        object_->set(store::keys::mailImportStagedRecord::checkpointID, value);
    }
    // Position in the source, counting from 1.
    std::int64_t ordinal() const { return object_->optional(store::keys::mailImportStagedRecord::ordinal).value_or(0); }
    void setOrdinal(std::int64_t value) { object_->set(store::keys::mailImportStagedRecord::ordinal, value); }
    std::int64_t sourceFlagsRaw() const { return object_->get(store::keys::mailImportStagedRecord::sourceFlagsRaw); }
    void setSourceFlagsRaw(std::int64_t value) {
        object_->set(store::keys::mailImportStagedRecord::sourceFlagsRaw, value);
    }
    std::string deduplicationKey() const {
        return requiredText(*object_, store::keys::mailImportStagedRecord::deduplicationKey);
    }
    void setDeduplicationKey(std::string value) {
        object_->set(store::keys::mailImportStagedRecord::deduplicationKey, std::move(value));
    }
    std::string rawContentHash() const {
        return requiredText(*object_, store::keys::mailImportStagedRecord::rawContentHash);
    }
    void setRawContentHash(std::string value) {
        object_->set(store::keys::mailImportStagedRecord::rawContentHash, std::move(value));
    }
    std::optional<std::string> messageIdentifier() const {
        return object_->optional(store::keys::mailImportStagedRecord::messageIdentifier);
    }
    void setMessageIdentifier(std::optional<std::string> value) {
        object_->set(store::keys::mailImportStagedRecord::messageIdentifier, std::move(value));
    }
    store::Bytes rawSourceData() const {
        return object_->optional(store::keys::mailImportStagedRecord::rawSourceData).value_or(store::Bytes{});
    }
    // Also records the byte count, so the two never disagree.
    void setRawSourceData(store::Bytes value);
    std::int64_t rawSourceByteCount() const {
        return object_->get(store::keys::mailImportStagedRecord::rawSourceByteCount);
    }

    std::optional<MailImportCheckpoint> checkpoint() const;
    // Links the record to its checkpoint and copies the checkpoint's id into
    // `checkpointID`, which fetches and the uniqueness rule use.
    void setCheckpoint(const MailImportCheckpoint& checkpoint);

    friend bool operator==(const MailImportStagedRecord& a, const MailImportStagedRecord& b) {
        return a.object_ == b.object_;
    }

private:
    store::ObjectHandle object_;
};

} // namespace varek::model
