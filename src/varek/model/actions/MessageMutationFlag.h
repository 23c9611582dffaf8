#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The flag a queued mutation changes on the server: \Seen, \Flagged, or an
// IMAP keyword. Its raw form is stored in `PendingMessageMutation.flagRaw`
// and orders the replay groups.
class MessageMutationFlag {
public:
    enum class Kind { seen, flagged, keyword };

    static MessageMutationFlag seen() { return MessageMutationFlag(Kind::seen, {}); }
    static MessageMutationFlag flagged() { return MessageMutationFlag(Kind::flagged, {}); }
    // The keyword is taken as given; the queue checks isValidKeyword first.
    static MessageMutationFlag keyword(std::string keyword) {
        return MessageMutationFlag(Kind::keyword, std::move(keyword));
    }

    // "seen", "flagged" or "keyword:" + keyword; exact and case-sensitive.
    static std::optional<MessageMutationFlag> fromRawValue(std::string_view raw);
    // 1 to 255 UTF-8 bytes, none of the characters IMAP forbids in an atom.
    static bool isValidKeyword(std::string_view keyword);

    Kind kind() const { return kind_; }
    const std::string& keywordText() const { return keyword_; }
    std::string rawValue() const;
    std::size_t hashValue() const;

    friend bool operator==(const MessageMutationFlag&, const MessageMutationFlag&) = default;

private:
    MessageMutationFlag(Kind kind, std::string keyword) : kind_(kind), keyword_(std::move(keyword)) {}

    Kind kind_;
    std::string keyword_;
};

} // namespace varek::model

template <>
struct std::hash<varek::model::MessageMutationFlag> {
    std::size_t operator()(const varek::model::MessageMutationFlag& flag) const noexcept { return flag.hashValue(); }
};
