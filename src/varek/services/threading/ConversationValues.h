#pragma once
// The values in which a resolved conversation reaches the reader and the
// conversation-wide actions. Built and used on the main thread; the rows
// they name are valid only while those rows are.

#include "varek/model/entities/Message.h"
#include "varek/services/search/MailSearchValues.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace varek::services {

// One message of a conversation however many copies of it are stored: its
// normalized Message-ID, else its server identity, else its row id.
struct ConversationEntryID {
    struct MessageID {
        std::string value;
        bool operator==(const MessageID&) const = default;
    };
    struct Local {
        Uuid id;
        bool operator==(const Local&) const = default;
    };
    std::variant<MessageID, RemoteMessageKey, Local> value;

    bool operator==(const ConversationEntryID&) const = default;
    // "message-id|…", "remote|…" (as a search hit's key) or "local|<ID>".
    std::string orderingText() const;
};

struct ConversationEntry {
    ConversationEntryID id;
    model::Message message; // the preferred stored copy
    std::unordered_set<RemoteMessageKey> remoteKeys;
};

struct ConversationFailure {
    Uuid accountID;
    Uuid mailboxID;
    std::string mailboxPath;
    std::string message;

    bool operator==(const ConversationFailure&) const = default;
};

struct ConversationSnapshot {
    Uuid accountID;
    std::vector<ConversationEntry> entries; // in conversation order
    std::vector<ConversationFailure> failures;
};

struct ConversationActionSnapshot {
    Uuid accountID;
    std::vector<model::Message> messages;
    std::vector<ConversationFailure> failures;
};

struct ConversationLocalQueryMetrics {
    std::int64_t fetchRequestCount = 0;
    std::int64_t fetchedMessageCount = 0;
    std::int64_t largestFetchResult = 0;
    std::int64_t frontierPageCount = 0;
    std::int64_t upsertUIDLookupCount = 0;

    bool operator==(const ConversationLocalQueryMetrics&) const = default;
};

} // namespace varek::services

template <>
struct std::hash<varek::services::ConversationEntryID> {
    std::size_t operator()(const varek::services::ConversationEntryID& id) const;
};
