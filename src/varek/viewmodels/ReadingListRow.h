#pragma once

#include "varek/store/Value.h"

#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

namespace varek::model {
class Message;
struct MessageThread;
} // namespace varek::model

namespace varek::viewmodels {

using model::Message;

using model::MessageThread;

// The identity of a reading-list row: one message, or one thread by its key.
class ReadingRowID {
public:
    enum class Kind { message, thread };

    static ReadingRowID message(const store::Uuid& messageID) { return ReadingRowID(messageID); }
    static ReadingRowID thread(std::string threadKey) { return ReadingRowID(std::move(threadKey)); }

    Kind kind() const { return value_.index() == 0 ? Kind::message : Kind::thread; }
    const store::Uuid* messageID() const { return std::get_if<store::Uuid>(&value_); }
    const std::string* threadKey() const { return std::get_if<std::string>(&value_); }

    bool operator==(const ReadingRowID&) const = default;
    // The case number (0 message, 1 thread), then the payload.
    std::size_t hash() const;

private:
    explicit ReadingRowID(store::Uuid id) : value_(id) {}
    explicit ReadingRowID(std::string key) : value_(std::move(key)) {}

    std::variant<store::Uuid, std::string> value_;
};

// One row of the reading list. Plain value: built on the messages' context,
// then used anywhere.
struct ReadingListRow {
    ReadingRowID id;
    // The message the row stands for; navigation and the removal rule hand
    // it on as the message to select.
    store::Uuid representativeMessageID;
    std::unordered_set<store::Uuid> messageIDs;
    bool isUnread = false;

    bool operator==(const ReadingListRow&) const = default;

    // Flat: one row per message, none skipped. Threaded: one row per thread
    // that still has a live message, represented by its live latest message
    // or else its newest live one (equal dates keep the earlier in thread
    // order). The other list is ignored.
    static std::vector<ReadingListRow> makeRows(const std::vector<Message>& messages,
                                                const std::vector<MessageThread>& threads, bool threaded);

    // The first row, in display order, that covers the message: the row a
    // message shown by two rows counts as being on.
    static std::optional<std::size_t> indexHolding(const std::vector<ReadingListRow>& rows,
                                                   const std::optional<store::Uuid>& messageID);
};

} // namespace varek::viewmodels

template <>
struct std::hash<varek::viewmodels::ReadingRowID> {
    std::size_t operator()(const varek::viewmodels::ReadingRowID& id) const noexcept { return id.hash(); }
};
