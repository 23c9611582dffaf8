#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// The pure half of the conversation identity index: which normalized message
// identifiers tie a message into a conversation, and the digest that lets an
// unchanged message be recognised without reading its rows. No store access;
// safe on any thread.
struct ConversationIdentity {
    // Distinct normalized identifiers, ascending.
    std::vector<std::string> identifiers;
    // 64 lower-case hexadecimal digits.
    std::string digest;

    bool operator==(const ConversationIdentity&) const = default;
};

struct ConversationIdentityLimits {
    static constexpr std::size_t maximumReferences = 2048;
    static constexpr std::size_t maximumRawBytes = 262144;
    static constexpr std::size_t maximumIdentifierBytes = 998;
    static constexpr std::size_t maximumIdentifiers = 2048;
};

// Hands each identifier token of a header value to `handler` in order:
// bracketed "<...>" tokens, or, when the value holds none, the runs between
// white space and commas. Returns false when the handler stopped the scan.
bool forEachIdentifierToken(std::string_view text, const std::function<bool(std::string_view)>& handler);

// Trimmed, one pair of angle brackets removed, trimmed again, lower-cased;
// none when nothing is left.
std::optional<std::string> normalizedMessageID(const std::optional<std::string>& value);

// The first token of a header value (as forEachIdentifierToken finds them)
// that can name a message: not blank inside its brackets, at most
// maximumIdentifierBytes long once normalized, free of control characters.
// So a comment after an identifier, a second identifier or a placeholder
// that stands for an overlong one never becomes part of a key.
std::optional<std::string_view> firstMessageIdentifierToken(std::string_view text);

// Stored thread keys made from a subject begin with this; they name no
// message, and unrelated messages may share one.
inline constexpr std::string_view subjectThreadKeyPrefix = "thread:";

// Whether every message stored with this thread key belongs to one
// conversation: true for a key made from a message identifier, false for a
// subject key, an empty key and any text no valid identifier can equal.
bool threadKeyNamesMessage(std::string_view key);

// The identity of a message's Message-ID, In-Reply-To and References; none
// when a limit is broken, a value holds a control character or a token
// normalizes to nothing. A message without any of the three has the empty
// identity (the digest of the domain label alone).
std::optional<ConversationIdentity> computeConversationIdentity(const std::optional<std::string>& messageId,
                                                                const std::optional<std::string>& inReplyTo,
                                                                const std::vector<std::string>& references);

// The stored fingerprint: the account UUID's lower-case text, ":", the digest.
std::string conversationFingerprint(std::string_view accountIDText, std::string_view digest);

} // namespace varek::model
