#include "varek/services/search/MailSearchHitResolution.h"

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/store/ObjectContext.h"

#include <limits>
#include <unordered_map>

namespace varek::services {

std::optional<RemoteMessageKey> storedRemoteKey(const model::Message& row) {
    if (row.isPendingMoveAppliedLocally()) return std::nullopt;
    const std::int64_t uid = row.uid();
    if (uid < 1 || uid > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    const auto mailbox = row.mailbox();
    if (!mailbox) return std::nullopt;
    const auto account = mailbox->account();
    if (!account) return std::nullopt;
    std::optional<std::uint32_t> uidValidity;
    if (const auto stored = mailbox->uidValidity()) uidValidity = static_cast<std::uint32_t>(*stored);
    return RemoteMessageKey{account->id(), mailbox->id(), uidValidity, static_cast<std::uint32_t>(uid)};
}

std::unordered_set<Uuid> resolveMessages(const std::vector<MailSearchHit>& hits, store::ObjectContext& context) {
    std::unordered_set<Uuid> ids;
    std::unordered_map<Uuid, std::unordered_set<RemoteMessageKey>> keysByMailbox;
    for (const auto& hit : hits) {
        if (const auto* local = std::get_if<MailSearchHit::Local>(&hit.identity))
            ids.insert(local->messageID);
        else {
            const auto& key = std::get<RemoteMessageKey>(hit.identity);
            keysByMailbox[key.mailboxID].insert(key);
        }
    }
    for (const auto& [mailboxID, keys] : keysByMailbox) {
        std::unordered_set<std::int64_t> uids;
        for (const auto& key : keys)
            uids.insert(key.uid);
        const store::FetchRequest request("Message", store::Predicate::equal("mailbox.id", mailboxID) &&
                                                         store::Predicate::in("uid", {uids.begin(), uids.end()}));
        for (auto* object : context.fetch(request)) {
            const model::Message row(*object);
            if (const auto key = storedRemoteKey(row); key && keys.contains(*key)) ids.insert(row.id());
        }
    }
    return ids;
}

} // namespace varek::services
