#pragma once
// What the pending action run settles without a server, and the values it
// hands back for the content a local deletion leaves behind. The operations
// themselves are members of QueuedMessageActions.
#include "varek/store/Value.h"

#include <vector>

namespace varek::services {

// A deleted message of a local archive account whose stored content must
// still be removed.
struct LocalArchiveMessageArtifact {
    store::Uuid accountID;
    store::Uuid messageID;
    bool operator==(const LocalArchiveMessageArtifact&) const = default;
};

// The messages a local completion deleted, in the order met.
struct LocalPendingActionCompletion {
    // Drafts, whose local draft files are the caller's to remove.
    std::vector<store::Uuid> deletedDraftIDs;
    std::vector<LocalArchiveMessageArtifact> localArchiveArtifacts;
    // Every deleted message.
    std::vector<store::Uuid> deletedMessageIDs;
    bool operator==(const LocalPendingActionCompletion&) const = default;
};

} // namespace varek::services
