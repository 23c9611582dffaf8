#pragma once

#include "varek/model/entities/Message.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varek::model {

// One conversation thread as the threading service groups it for a list.
// A value built once on the messages' context: its messages may be deleted
// afterwards, so readers test them for liveness. Holds only what the list
// rows read; the threading service fills it.
struct MessageThread {
    std::string id;                // the thread key, unique within a list
    std::vector<Message> messages; // in the thread's order
    std::int64_t unreadCount = 0;  // when the value was built
    std::optional<Message> latestMessageSnapshot;
};

} // namespace varek::model
