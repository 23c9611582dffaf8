#pragma once
// Which stored messages belong to one conversation: every message yields
// conversation keys (the normalized identifiers it carries or answers, and
// the Message-ID its stored thread id names), and two messages share a
// conversation when a chain of shared keys connects them.

#include "varek/model/entities/Message.h"
#include "varek/store/Value.h"

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace varek::services {

using ConversationKeys = std::unordered_set<std::string>;

struct ConversationLimits {
    static constexpr std::size_t maximumMembers = 5000;
    static constexpr std::size_t maximumKeys = 20000;
};

// The state one membership expansion grows; the caller owns and drops it.
struct ConversationMembershipState {
    ConversationKeys knownKeys;
    std::unordered_set<std::string> queriedKeys;
    std::unordered_map<store::Uuid, model::Message> members;
};

// The normalized identifiers of Message-ID, In-Reply-To and References; none
// when they break the identity index's limits.
ConversationKeys identifierKeys(const model::Message& message);
ConversationKeys identifierKeysOfMessages(const std::vector<model::Message>& messages);
// The Message-ID a stored thread id names: none for a subject key, for a key
// of another account or for nothing left after normalizing.
std::optional<std::string> threadKeyMessageID(const std::optional<std::string>& threadIdentifier,
                                              const std::optional<store::Uuid>& account);
ConversationKeys conversationKeys(const model::Message& message);

// Absorbs the candidates connected to the known keys, pass after pass until
// one adds nothing; throws ConversationRepositoryError (conversationTooLarge)
// past 5,000 members or 20,000 keys, keeping what was added before.
void absorbConnectedMessages(std::vector<model::Message> candidates, ConversationMembershipState& state);

} // namespace varek::services
