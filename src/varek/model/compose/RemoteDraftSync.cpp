#include "varek/model/compose/RemoteDraftSync.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<RemoteDraftPersistentState, 5> persistentStates{{
    {RemoteDraftPersistentState::localOnly, "localOnly"},
    {RemoteDraftPersistentState::pendingUpload, "pendingUpload"},
    {RemoteDraftPersistentState::pendingReconciliation, "pendingReconciliation"},
    {RemoteDraftPersistentState::synchronized, "synchronized"},
    {RemoteDraftPersistentState::conflict, "conflict"},
}};

std::string errorText(RemoteDraftSyncError::Case kind) {
    using Case = RemoteDraftSyncError::Case;
    switch (kind) {
    case Case::invalidCheckpoint:
        return foundation::Localization::text("draft.sync.error.invalid_checkpoint",
                                              "The saved server-draft checkpoint could not be verified.");
    case Case::reconciliationFailed: return "remote draft reconciliation failed";
    case Case::invalidGeneration: return "invalid remote draft generation";
    case Case::invalidMessage: return "invalid remote draft message";
    case Case::staleGeneration: return "stale remote draft generation";
    }
    return {};
}

} // namespace

std::string_view rawValue(RemoteDraftPersistentState state) { return persistentStates.rawValue(state); }

std::optional<RemoteDraftPersistentState> remoteDraftPersistentStateFromRawValue(std::string_view text) {
    return persistentStates.fromRawValue(text);
}

RemoteDraftSyncError::RemoteDraftSyncError(Case kind) : std::runtime_error(errorText(kind)), case_(kind) {}

} // namespace varek::model
