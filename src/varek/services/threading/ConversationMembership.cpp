#include "varek/services/threading/ConversationMembership.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/threading/ConversationIdentity.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include <algorithm>

namespace varek::services {

namespace {

constexpr std::string_view accountPrefix = "account:";
constexpr std::string_view subjectPrefix = "thread:";

std::optional<store::Uuid> accountOf(const model::Message& message) {
    const auto mailbox = message.mailbox();
    if (!mailbox) return std::nullopt;
    const auto account = mailbox->account();
    if (!account) return std::nullopt;
    return account->id();
}

} // namespace

ConversationKeys identifierKeys(const model::Message& message) {
    const auto identity =
        model::computeConversationIdentity(message.messageId(), message.inReplyTo(), message.references());
    if (!identity) return {};
    return ConversationKeys(identity->identifiers.begin(), identity->identifiers.end());
}

ConversationKeys identifierKeysOfMessages(const std::vector<model::Message>& messages) {
    ConversationKeys keys;
    for (const auto& message : messages)
        keys.merge(identifierKeys(message));
    return keys;
}

std::optional<std::string> threadKeyMessageID(const std::optional<std::string>& threadIdentifier,
                                              const std::optional<store::Uuid>& account) {
    if (!threadIdentifier) return std::nullopt;
    std::string text = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(*threadIdentifier));
    if (text.empty()) return std::nullopt;
    if (account) {
        const std::string prefix = std::string(accountPrefix) + account->toString() + ":";
        if (text.starts_with(prefix))
            text.erase(0, prefix.size());
        else if (text.starts_with(accountPrefix))
            return std::nullopt;
    }
    if (text.starts_with(subjectPrefix)) return std::nullopt;
    return model::normalizedMessageID(text);
}

ConversationKeys conversationKeys(const model::Message& message) {
    ConversationKeys keys = identifierKeys(message);
    if (auto named = threadKeyMessageID(message.threadId(), accountOf(message))) keys.insert(std::move(*named));
    return keys;
}

void absorbConnectedMessages(std::vector<model::Message> candidates, ConversationMembershipState& state) {
    std::erase_if(candidates, [&](const model::Message& m) { return state.members.contains(m.id()); });
    // Keys are computed once per candidate; a candidate is tested again in
    // later passes because keys absorbed after it may connect it.
    std::vector<std::pair<model::Message, ConversationKeys>> pending;
    pending.reserve(candidates.size());
    for (auto& candidate : candidates) {
        auto keys = conversationKeys(candidate);
        pending.emplace_back(std::move(candidate), std::move(keys));
    }
    bool added = true;
    while (added && !pending.empty()) {
        added = false;
        std::vector<std::pair<model::Message, ConversationKeys>> left;
        for (auto& entry : pending) {
            const bool connected = std::any_of(entry.second.begin(), entry.second.end(),
                                               [&](const std::string& key) { return state.knownKeys.contains(key); });
            if (!connected) {
                left.push_back(std::move(entry));
                continue;
            }
            state.members.insert_or_assign(entry.first.id(), entry.first);
            state.knownKeys.insert(entry.second.begin(), entry.second.end());
            added = true;
            if (state.members.size() > ConversationLimits::maximumMembers ||
                state.knownKeys.size() > ConversationLimits::maximumKeys)
                throw ConversationRepositoryError(ConversationRepositoryError::Case::conversationTooLarge);
        }
        pending = std::move(left);
    }
}

} // namespace varek::services
