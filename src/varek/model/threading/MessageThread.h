#pragma once

#include "varek/model/entities/Message.h"
#include "varek/store/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varek::model {

// One conversation thread as the threading service groups it for a list.
// A value built once on the messages' context: its messages may be deleted
// afterwards, so readers test them for liveness. Counts and summaries are
// those of the moment it was built.
struct MessageThread {
    std::string id;                // the scoped thread key, unique within a list
    std::vector<Message> messages; // live when built, oldest first
    std::int64_t unreadCount = 0;
    std::optional<Message> latestMessageSnapshot;
    std::string subject{}; // of the oldest message, as stored
    store::Date latestDate{};
    std::int64_t participantCount = 0; // distinct sender texts, compared exactly
    bool hasAttachments = false;
    bool isFlagged = false;

    // The snapshot while it is still live, else the newest live message now.
    std::optional<Message> latestMessage() const;
};

// The first live message with the latest date; a later one replaces it only
// when strictly newer.
std::optional<Message> latestLiveMessage(const std::vector<Message>& messages);

} // namespace varek::model
