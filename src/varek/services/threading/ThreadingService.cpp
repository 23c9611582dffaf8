#include "varek/services/threading/ThreadingService.h"

#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/EmailAccount.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/model/entities/SHA256Digest.h"
#include "varek/model/threading/ConversationIdentity.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

namespace varek::services {

namespace {

constexpr std::array<std::string_view, 7> replyPrefixes{"re:", "fwd:", "fw:", "aw:", "sv:", "tr:", "antw:"};

// The prefixes are ASCII and no other character lowercases into their
// letters, so an ASCII case-blind test equals testing the lowercased text.
bool stripOnePass(std::string& text) {
    bool removed = false;
    for (std::string_view prefix : replyPrefixes) {
        if (foundation::startsWithIgnoringASCIICase(text, prefix)) {
            text = foundation::trimmingWhitespace(std::string_view(text).substr(prefix.size()));
            removed = true;
        }
    }
    return removed;
}

void stripBracketedTags(std::string& text) {
    for (;;) {
        const auto open = text.find('[');
        const auto close = text.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open) return;
        text = foundation::trimmingWhitespace(text.substr(0, open) + text.substr(close + 1));
    }
}

// Only an identifier counts: a comment or a second identifier beside it
// would make a key no other message of the thread has, and a blank or a
// placeholder one a key that unrelated messages share.
std::optional<std::string> identifierKey(const std::optional<std::string>& value) {
    if (!value) return std::nullopt;
    const auto token = model::firstMessageIdentifierToken(*value);
    if (!token) return std::nullopt;
    return ThreadingService::normalizedMessageIdentifier(*token);
}

std::string baseKey(const std::optional<std::string>& threadId, const std::vector<std::string>& references,
                    const std::optional<std::string>& inReplyTo, const std::optional<std::string>& messageId,
                    std::string_view subject) {
    if (threadId && !threadId->empty()) return *threadId;
    if (!references.empty())
        if (auto key = identifierKey(references.front())) return std::move(*key);
    if (auto key = identifierKey(inReplyTo)) return std::move(*key);
    if (auto key = identifierKey(messageId)) return std::move(*key);
    return ThreadingService::subjectThreadKey(subject);
}

// A stored thread id decides alone, so the other sources (the references
// are decoded from their stored form) are read only without one.
std::string unscopedKey(const model::Message& message) {
    auto threadId = message.threadId();
    if (threadId && !threadId->empty()) return std::move(*threadId);
    return baseKey(std::nullopt, message.references(), message.inReplyTo(), message.messageId(), message.subject());
}

std::string accountScope(const model::Mailbox& mailbox) {
    const auto account = mailbox.account();
    return account ? "account:" + account->id().toString() + ":" : std::string();
}

// The messages are live; ordered oldest first, ties as given.
model::MessageThread threadOf(std::string key, std::vector<model::Message> live) {
    std::vector<std::pair<store::Date, std::size_t>> order(live.size());
    for (std::size_t i = 0; i < live.size(); ++i)
        order[i] = {live[i].dateOrDistantPast(), i};
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    model::MessageThread thread;
    thread.id = std::move(key);
    thread.messages.reserve(live.size());
    std::unordered_set<std::string> senders;
    for (const auto& [date, i] : order) {
        model::Message& message = live[i];
        senders.insert(message.fromAddress());
        if (!message.isRead()) ++thread.unreadCount;
        thread.hasAttachments = thread.hasAttachments || message.hasAttachments();
        thread.isFlagged = thread.isFlagged || message.isFlagged();
        thread.messages.push_back(std::move(message));
    }
    thread.subject = thread.messages.front().subject();
    thread.latestDate = order.back().first;
    thread.participantCount = static_cast<std::int64_t>(senders.size());
    // The first of the newest, as latestLiveMessage picks it.
    const auto newest =
        std::find_if(order.begin(), order.end(), [&](const auto& entry) { return entry.first == thread.latestDate; });
    thread.latestMessageSnapshot = thread.messages[static_cast<std::size_t>(newest - order.begin())];
    return thread;
}

} // namespace

std::string ThreadingService::normalizedMessageIdentifier(std::string_view text) {
    std::string value = foundation::trimmingWhitespace(text);
    if (!value.empty() && value.front() == '<') value.erase(0, 1);
    if (!value.empty() && value.back() == '>') value.pop_back();
    return foundation::lowercased(value);
}

std::string ThreadingService::normalizedSubject(std::string_view subject) {
    std::string text = foundation::trimmingWhitespace(subject);
    while (stripOnePass(text)) {}
    stripBracketedTags(text);
    return foundation::lowercased(text);
}

std::string ThreadingService::subjectThreadKey(std::string_view subject) {
    return std::string(model::subjectThreadKeyPrefix) + model::SHA256Digest::of(normalizedSubject(subject)).hexText();
}

std::string ThreadingService::threadKeyForHeader(const std::optional<std::string>& messageId,
                                                 const std::optional<std::string>& inReplyTo,
                                                 const std::vector<std::string>& references, std::string_view subject,
                                                 const std::optional<std::string>& existingThreadId) {
    return baseKey(existingThreadId, references, inReplyTo, messageId, subject);
}

std::string ThreadingService::threadKey(const model::Message& message) {
    std::string key = unscopedKey(message);
    if (const auto mailbox = message.mailbox()) return accountScope(*mailbox) + key;
    return key;
}

std::optional<model::MessageThread> ThreadingService::makeThread(std::string key,
                                                                 const std::vector<model::Message>& messages) {
    std::vector<model::Message> live;
    live.reserve(messages.size());
    for (const model::Message& message : messages)
        if (message.isLive()) live.push_back(message);
    if (live.empty()) return std::nullopt;
    return threadOf(std::move(key), std::move(live));
}

std::vector<model::MessageThread> ThreadingService::groupIntoThreads(const std::vector<model::Message>& messages) {
    std::unordered_map<std::string, std::vector<model::Message>> groups;
    // The messages of a list mostly share a few mailboxes: each mailbox's
    // account scope is read once.
    std::unordered_map<const store::ManagedObject*, std::string> scopes;
    std::string key;
    // A message no longer live joins no thread, so its key is not worth
    // reading through a relationship it may have lost.
    for (const model::Message& message : messages) {
        if (!message.isLive()) continue;
        key.clear();
        if (const auto mailbox = message.mailbox()) {
            auto [scope, added] = scopes.try_emplace(&mailbox->object());
            if (added) scope->second = accountScope(*mailbox);
            key = scope->second;
        }
        key += unscopedKey(message);
        groups[key].push_back(message);
    }
    std::vector<model::MessageThread> threads;
    threads.reserve(groups.size());
    for (auto& [groupKey, members] : groups)
        threads.push_back(threadOf(groupKey, std::move(members)));
    std::stable_sort(threads.begin(), threads.end(),
                     [](const auto& a, const auto& b) { return a.latestDate > b.latestDate; });
    return threads;
}

} // namespace varek::services
