#pragma once
// The values the IMAP service hands to the rest of the application, and the
// pure helpers that fill them.
#include "varek/model/entities/MailboxType.h"
#include "varek/model/entities/Mailbox.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::services {

struct IMAPMailboxInfo {
    std::string name;
    std::string path;
    // The name exactly as the server sent it; `path` is its decoded text.
    std::optional<std::string> serverName;
    std::string delimiter;
    model::MailboxType specialUse = model::MailboxType::other;
    std::optional<bool> isSubscribed;
    std::int64_t messageCount = 0;
    std::int64_t unreadCount = 0;
    std::optional<std::uint32_t> uidValidity;
    std::optional<std::uint32_t> uidNext;
    bool operator==(const IMAPMailboxInfo&) const = default;
};

// A mailbox as a caller names it to the server: the decoded path, and the
// server's exact name when the caller knows it. Two server names can decode
// to one path, and a decoded path need not encode back to the name it came
// from, so a stored mailbox is named by what the server listed. Without that
// name the path is encoded afresh: right for a name this client makes up and
// for rows stored before names were kept.
struct IMAPMailboxAddress {
    // Implicit: a bare path is a complete address of a name this client chose.
    IMAPMailboxAddress(std::string path) : path(std::move(path)) {}
    IMAPMailboxAddress(const char* path) : path(path) {}
    IMAPMailboxAddress(std::string path, std::optional<std::string> serverName)
        : path(std::move(path)), serverName(std::move(serverName)) {}
    static IMAPMailboxAddress of(const model::Mailbox& mailbox) { return {mailbox.path(), mailbox.serverName()}; }
    static IMAPMailboxAddress of(const IMAPMailboxInfo& info) { return {info.path, info.serverName}; }

    std::string path;
    std::optional<std::string> serverName;
    bool operator==(const IMAPMailboxAddress&) const = default;
};

// An option set over the raw integer the store keeps.
struct IMAPMessageFlags {
    static constexpr int seen = 1;
    static constexpr int flagged = 2;
    static constexpr int deleted = 4;
    static constexpr int draft = 8;
    static constexpr int answered = 16;
    int rawValue = 0;
    bool contains(int option) const { return (rawValue & option) == option; }
    bool operator==(const IMAPMessageFlags&) const = default;
};

struct IMAPMessageHeader {
    std::uint32_t uid = 0;
    std::optional<std::string> messageId;
    std::string subject;
    std::string fromAddress;
    std::optional<std::string> fromName;
    std::vector<std::string> toAddresses;
    std::vector<std::string> ccAddresses;
    std::vector<std::string> bccAddresses;
    std::chrono::system_clock::time_point date;
    IMAPMessageFlags flags;
    bool hasAttachments = false;
    std::string snippet;
    std::optional<std::string> inReplyTo;
    std::vector<std::string> references;
    std::map<std::string, std::string> headers;
    // Set when the identity headers above are incomplete (cut by the server
    // response or left out by the byte budget).
    bool identityHeadersNeedReview = false;
    bool operator==(const IMAPMessageHeader&) const = default;
};

// The value of the first header, in the map's order, whose name equals
// `name` ignoring case (Unicode case folding); an exact-case name is not
// preferred.
std::optional<std::string> caseInsensitiveHeaderValue(std::string_view name,
                                                      const std::map<std::string, std::string>& headers);

// The longest accepted search identifier, and the shared text that takes the
// place of any other: one byte longer, so it matches nothing.
inline constexpr std::size_t maximumSearchIdentifierBytes = 998;
const std::string& searchIdentifierPlaceholder();

// The message identifiers of a References header, in order, at most 2,049.
// When the value has a complete "<...>" pair only bracketed identifiers
// count (brackets kept, text between them ignored, the scan ending at an
// unclosed "<"); otherwise its words between blanks and commas do. An
// identifier that is too long or holds a control character becomes the
// placeholder and ends the list. A header past 256 KiB is not split: its one
// entry is the placeholder.
std::vector<std::string> parseReferenceIDs(const std::optional<std::string>& text);

// Appends `identifier`, or the placeholder when it is too long or holds a
// control character, while `identifiers` has fewer than `limit` entries.
// True while the caller may go on: something valid was appended and the
// list is still short of `limit`.
bool appendSearchIdentifier(std::vector<std::string>& identifiers, std::size_t limit, std::string_view identifier);

// The first valid APPENDLIMIT among `capabilities` (server order): a
// positive decimal of ASCII digits that fits a signed 64-bit integer.
std::optional<std::int64_t> appendLimitFromCapabilities(const std::vector<std::string>& capabilities);

} // namespace varek::services
