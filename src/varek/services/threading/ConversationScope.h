#pragma once
// Where a conversation is looked for (the account's inbox, sent and archive
// mailboxes and the message's own), the server targets of that scope, the
// soundness of an action's scope, and the orders of members and copies.

#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Message.h"
#include "varek/services/search/MailSearchHitResolution.h"
#include "varek/services/search/MailSearchValues.h"

#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace varek::services {

using ConversationScopeIDs = std::unordered_set<Uuid>;

ConversationScopeIDs conversationScopeMailboxIDs(const model::EmailAccount& account, const model::Message& message);
// In mailbox order: sort order, then path as file listings compare names.
std::vector<MailSearchTarget> conversationSearchTargets(const model::EmailAccount& account,
                                                        const ConversationScopeIDs& scope);
// The message's account when the scope is a non-empty set of that account's
// mailboxes holding the message's own; throws ConversationRepositoryError.
model::EmailAccount actionScopeAccount(const model::Message& message, const ConversationScopeIDs& scope);

bool precedesInConversation(const model::Message& a, const model::Message& b);
// The seed, then a copy with its body, then inbox, sent, archive, the rest.
std::string rowPreferenceKey(const model::Message& copy, const model::Message& seed);

} // namespace varek::services
