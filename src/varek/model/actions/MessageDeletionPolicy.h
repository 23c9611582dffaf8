#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varek::model {

class Message;

// How many of the messages a user deletes would be removed for good rather
// than moved to Trash. Callers delete at once when none would; otherwise
// they ask first with the title and message below.
struct MessageDeletionPolicy {
    std::int64_t messageCount = 0;
    std::int64_t permanentDeletionCount = 0;

    // Counts the messages whose mailbox deletes permanently; a message
    // without a mailbox, or whose mailbox cannot tell, is not counted.
    static MessageDeletionPolicy forMessages(const std::vector<Message>& messages);

    std::string confirmationTitle() const;
    std::string confirmationMessage() const;

    bool operator==(const MessageDeletionPolicy&) const = default;
};

} // namespace varek::model
