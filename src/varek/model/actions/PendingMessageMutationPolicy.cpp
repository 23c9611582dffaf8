#include "varek/model/actions/PendingMessageMutationPolicy.h"

#include "varek/model/entities/StoredEntity.h"
#include "varek/model/entities/StoredUnsigned32.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include <algorithm>
#include <map>
#include <set>
#include <tuple>

namespace varek::model::PendingMessageMutationPolicy {

std::vector<PendingMutationReplayGroup> replayGroups(const std::vector<store::ManagedObject*>& rows) {
    using Key = std::tuple<store::Uuid, store::Uuid, std::string, std::int64_t, std::string, bool>;
    std::map<Key, std::pair<MessageMutationFlag, std::set<std::uint32_t>>> buckets;
    for (store::ManagedObject* row : rows) {
        // A flag that does not parse is replayed as \Seen.
        MessageMutationFlag flag =
            MessageMutationFlag::fromRawValue(requiredText(*row, store::keys::pendingMessageMutation::flagRaw))
                .value_or(MessageMutationFlag::seen());
        Key key{row->optional(store::keys::pendingMessageMutation::accountID).value_or(store::Uuid{}),
                row->optional(store::keys::pendingMessageMutation::mailboxID).value_or(store::Uuid{}),
                requiredText(*row, store::keys::pendingMessageMutation::mailboxPath),
                row->optional(store::keys::pendingMessageMutation::uidValidity).value_or(0),
                flag.rawValue(),
                row->optional(store::keys::pendingMessageMutation::desiredState).value_or(false)};
        auto& bucket = buckets.try_emplace(key, flag, std::set<std::uint32_t>{}).first->second;
        if (auto uid = storedUnsigned32(row->optional(store::keys::pendingMessageMutation::uid)))
            bucket.second.insert(*uid);
    }
    std::vector<PendingMutationReplayGroup> groups;
    for (auto& [key, bucket] : buckets) {
        groups.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key), bucket.first,
                          std::get<5>(key), std::vector<std::uint32_t>(bucket.second.begin(), bucket.second.end())});
    }
    // Uuid byte order is the order of its upper-case text.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) {
        if (a.accountID != b.accountID) return a.accountID < b.accountID;
        if (a.mailboxPath != b.mailboxPath) return a.mailboxPath < b.mailboxPath;
        std::string flagA = a.flag.rawValue();
        std::string flagB = b.flag.rawValue();
        if (flagA != flagB) return flagA < flagB;
        return !a.desiredState && b.desiredState;
    });
    return groups;
}

} // namespace varek::model::PendingMessageMutationPolicy
