#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varek::foundation {

// One notion of an e-mail address for the whole system: the address rule
// of ostrel::mime::addressParts, which SMTP submission and the outgoing
// message use too. Neither function throws.
struct EmailAddress {
    std::string localPart; // lowercased
    std::string domain;    // lowercased

    bool operator==(const EmailAddress&) const = default;
};

// The text lowercased and trimmed of white space and line breaks, then split
// when it passes the address rule; nothing when it does not.
std::optional<EmailAddress> parseEmailAddress(std::string_view text);

// The comparison and lookup form of an address as written in a header or a
// key's user id ("Name <Addr>" gives "addr"). It does not judge syntax and
// keeps line breaks; every address comparison in the system goes through it.
std::string normalizeEmailAddress(std::string_view text);

} // namespace varek::foundation
