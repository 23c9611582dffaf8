#include "varek/model/importexport/MailImportCheckpoint.h"

#include "varek/model/importexport/MailImportStagedRecord.h"

namespace varek::model {

MailImportCheckpoint MailImportCheckpoint::insert(store::ObjectContext& context) {
    return MailImportCheckpoint(insertEntity(context, entityName));
}

std::optional<MailImportCheckpointState> MailImportCheckpoint::state() const {
    return mailImportCheckpointStateFromRawValue(stateRaw());
}

void MailImportCheckpoint::setState(MailImportCheckpointState state) {
    setStateRaw(std::string(rawValue(state)));
    setUpdatedAt(store::now());
}

std::vector<MailImportStagedRecord> MailImportCheckpoint::stagedRecords() const {
    std::vector<MailImportStagedRecord> records;
    for (store::ManagedObject* record : object_->toMany("stagedRecords"))
        records.emplace_back(*record);
    return records;
}

} // namespace varek::model
