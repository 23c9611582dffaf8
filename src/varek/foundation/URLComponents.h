#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varek::foundation {

// The parts of a URL reference after RFC 3986, kept percent-encoded as
// written. Parsing fails on characters a URL may not hold (space, controls,
// quotes, angle brackets, backslash and the like); a malformed percent escape
// is kept as written, and non-ASCII characters are accepted as in an IRI.
struct URLComponents {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host; // present when there is an authority; may be empty
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<URLComponents> parse(std::string_view text);

    // The host with percent escapes decoded (left as written when they do
    // not decode) and IPv6 brackets removed.
    std::optional<std::string> decodedHost() const;
};

} // namespace varek::foundation
