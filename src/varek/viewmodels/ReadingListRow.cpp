#include "varek/viewmodels/ReadingListRow.h"

#include "varek/model/entities/Message.h"
#include "varek/model/threading/MessageThread.h"

#include <optional>

namespace varek::viewmodels {

std::size_t ReadingRowID::hash() const {
    std::size_t payload = 0;
    if (const auto* id = messageID())
        payload = std::hash<store::Uuid>()(*id);
    else
        payload = std::hash<std::string>()(*threadKey());
    std::size_t seed = value_.index();
    return seed ^ (payload + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

namespace {

std::optional<Message> representative(const MessageThread& thread) {
    if (thread.latestMessageSnapshot && thread.latestMessageSnapshot->isLive()) return thread.latestMessageSnapshot;
    std::optional<Message> candidate;
    for (const Message& message : thread.messages) {
        if (!message.isLive()) continue;
        if (!candidate || candidate->dateOrDistantPast() < message.dateOrDistantPast()) candidate = message;
    }
    return candidate;
}

} // namespace

std::vector<ReadingListRow> ReadingListRow::makeRows(const std::vector<Message>& messages,
                                                     const std::vector<MessageThread>& threads, bool threaded) {
    std::vector<ReadingListRow> rows;
    if (!threaded) {
        rows.reserve(messages.size());
        for (const Message& message : messages) {
            store::Uuid id = message.id();
            rows.push_back({ReadingRowID::message(id), id, {id}, !message.isRead()});
        }
        return rows;
    }
    for (const MessageThread& thread : threads) {
        auto shown = representative(thread);
        if (!shown) continue;
        std::unordered_set<store::Uuid> ids;
        for (const Message& message : thread.messages)
            ids.insert(message.id());
        rows.push_back({ReadingRowID::thread(thread.id), shown->id(), std::move(ids), thread.unreadCount > 0});
    }
    return rows;
}

std::optional<std::size_t> ReadingListRow::indexHolding(const std::vector<ReadingListRow>& rows,
                                                        const std::optional<store::Uuid>& messageID) {
    if (!messageID) return std::nullopt;
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].messageIDs.contains(*messageID)) return index;
    }
    return std::nullopt;
}

} // namespace varek::viewmodels
