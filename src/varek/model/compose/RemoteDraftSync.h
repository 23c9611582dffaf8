#pragma once
// The values of the remote draft synchroniser that the stored models carry:
// the sync state recorded on a draft and the synchroniser's error.

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace varek::model {

// A draft's remote sync state; raw values equal the case names.
enum class RemoteDraftPersistentState { localOnly, pendingUpload, pendingReconciliation, synchronized, conflict };

std::string_view rawValue(RemoteDraftPersistentState state);
// Exact, case-sensitive; any other text is no state.
std::optional<RemoteDraftPersistentState> remoteDraftPersistentStateFromRawValue(std::string_view text);

class RemoteDraftSyncError : public std::runtime_error {
public:
    enum class Case { reconciliationFailed, invalidGeneration, invalidMessage, invalidCheckpoint, staleGeneration };
    explicit RemoteDraftSyncError(Case kind);
    Case kind() const { return case_; }
    // Localised for invalidCheckpoint; the synchroniser gives the others
    // their texts.
    std::string errorDescription() const { return what(); }

private:
    Case case_;
};

} // namespace varek::model
