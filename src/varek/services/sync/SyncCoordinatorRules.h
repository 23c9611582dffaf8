#pragma once
// The value types of the coordinator's rule runs: the key under which
// matched messages are gathered so that each distinct action is carried out
// once for all of them, and one matched message of such a group.
#include "varek/model/rules/MessageRule.h"
#include "varek/model/rules/RuleExecutionStore.h"
#include "varek/services/sync/SyncCoordinator.h"

#include <functional>
#include <optional>
#include <string_view>

namespace varek::services {

struct SyncCoordinator::RuleActionKey {
    model::MessageRuleAction action = model::MessageRuleAction::move;
    std::optional<store::Uuid> targetMailboxId;

    friend bool operator==(const RuleActionKey&, const RuleActionKey&) = default;
};

struct SyncCoordinator::RuleActionCandidate {
    model::Message message;
    // The execution record written once the action is applied; none for a
    // blocked sender's junk move, which no rule asked for.
    std::optional<model::RuleExecutionStore::Completion> completion;
};

} // namespace varek::services

// The action's raw name, then a marker byte: 0 without a target, 1 followed
// by the target's bytes.
template <>
struct std::hash<varek::services::SyncCoordinator::RuleActionKey> {
    std::size_t operator()(const varek::services::SyncCoordinator::RuleActionKey& key) const noexcept {
        std::string bytes(varek::model::rawValue(key.action));
        bytes.push_back(key.targetMailboxId ? '\1' : '\0');
        if (key.targetMailboxId) bytes.append(key.targetMailboxId->bytes.begin(), key.targetMailboxId->bytes.end());
        return std::hash<std::string>{}(bytes);
    }
};
