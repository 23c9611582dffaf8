#pragma once

#include "varek/model/actions/MessageMutationFlag.h"
#include "varek/store/ManagedObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace varek::model {

// One server operation of the replay: set or clear one flag on some UIDs of
// one mailbox epoch.
struct PendingMutationReplayGroup {
    store::Uuid accountID;
    store::Uuid mailboxID;
    std::string mailboxPath;
    std::int64_t uidValidity = 0;
    MessageMutationFlag flag = MessageMutationFlag::seen();
    bool desiredState = false;
    std::vector<std::uint32_t> uids; // ascending, no repeats

    bool operator==(const PendingMutationReplayGroup&) const = default;
};

namespace PendingMessageMutationPolicy {

// Groups due PendingMessageMutation rows (any order, any accounts) by
// account, mailbox, UIDVALIDITY, flag and desired state, in replay order:
// account id text, mailbox path, flag raw form, clear before set. Reads
// the rows only; never fails.
std::vector<PendingMutationReplayGroup> replayGroups(const std::vector<store::ManagedObject*>& rows);

} // namespace PendingMessageMutationPolicy
} // namespace varek::model
