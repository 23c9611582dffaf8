#include "varek/model/importexport/MailImportStagedRecord.h"

#include "varek/model/importexport/MailImportCheckpoint.h"

namespace varek::model {

MailImportStagedRecord MailImportStagedRecord::insert(store::ObjectContext& context) {
    return MailImportStagedRecord(insertEntity(context, entityName));
}

void MailImportStagedRecord::setRawSourceData(store::Bytes value) {
    auto count = std::int64_t(value.size());
    object_->set(store::keys::mailImportStagedRecord::rawSourceData, std::move(value));
    object_->set(store::keys::mailImportStagedRecord::rawSourceByteCount, count);
}

std::optional<MailImportCheckpoint> MailImportStagedRecord::checkpoint() const {
    store::ManagedObject* checkpoint = object_->toOne("checkpoint");
    if (!checkpoint) return std::nullopt;
    return MailImportCheckpoint(*checkpoint);
}

void MailImportStagedRecord::setCheckpoint(const MailImportCheckpoint& checkpoint) {
    object_->setToOne("checkpoint", &checkpoint.object());
    setCheckpointID(checkpoint.id());
}

} // namespace varek::model
