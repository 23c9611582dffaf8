#include "varek/model/importexport/MailImportCheckpointState.h"

#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<MailImportCheckpointState, 5> states{{
    {MailImportCheckpointState::staging, "staging"},
    {MailImportCheckpointState::paused, "paused"},
    {MailImportCheckpointState::committing, "committing"},
    {MailImportCheckpointState::completed, "completed"},
    {MailImportCheckpointState::failed, "failed"},
}};

} // namespace

std::string_view rawValue(MailImportCheckpointState state) { return states.rawValue(state); }

std::optional<MailImportCheckpointState> mailImportCheckpointStateFromRawValue(std::string_view text) {
    return states.fromRawValue(text);
}

} // namespace varek::model
