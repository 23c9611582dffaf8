#include "varek/model/threading/MessageThread.h"

namespace varek::model {

std::optional<Message> latestLiveMessage(const std::vector<Message>& messages) {
    std::optional<Message> kept;
    store::Date keptDate{};
    for (const Message& message : messages) {
        if (!message.isLive()) continue;
        const store::Date date = message.dateOrDistantPast();
        if (!kept || date > keptDate) {
            kept = message;
            keptDate = date;
        }
    }
    return kept;
}

std::optional<Message> MessageThread::latestMessage() const {
    if (latestMessageSnapshot && latestMessageSnapshot->isLive()) return latestMessageSnapshot;
    return latestLiveMessage(messages);
}

} // namespace varek::model
