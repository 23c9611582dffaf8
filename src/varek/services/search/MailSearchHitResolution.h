#pragma once
// Turns search hits back into the stored rows a list shows. A remote hit
// resolves only to a row that still stands for the same server message:
// same account, mailbox, UIDVALIDITY and UID.

#include "varek/model/entities/Message.h"
#include "varek/services/search/MailSearchValues.h"

#include <optional>
#include <unordered_set>
#include <vector>

namespace varek::store {
class ObjectContext;
}

namespace varek::services {

// The server identity of a stored row; none for a row moved here only
// locally, without a valid UID, a mailbox or an account.
std::optional<RemoteMessageKey> storedRemoteKey(const model::Message& row);

// One fetch per mailbox among the remote hits; local hits cost none.
// Throws the store's error.
std::unordered_set<Uuid> resolveMessages(const std::vector<MailSearchHit>& hits, store::ObjectContext& context);

} // namespace varek::services
