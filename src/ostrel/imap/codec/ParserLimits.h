#pragma once

#include <cstddef>
#include <cstdint>

namespace ostrel::imap {

// Bounds on what a server may make the response parser hold or walk. Each is
// refused with a ResponseParseError naming the limit; tests lower them to
// reach the error paths.
struct ParserLimits {
    // Bytes of one response line between CRLFs, literal data not counted.
    std::size_t maximumLineLength = 1'048'576;
    // A literal the parser must keep whole (any literal outside a streamed
    // FETCH body section).
    std::uint64_t maximumLiteralSize = 50ull * 1024 * 1024;
    // A FETCH body section (BODY[], BINARY[], RFC822...), which is streamed.
    std::uint64_t maximumBodySize = 50ull * 1024 * 1024;
    // Parenthesised lists inside lists (body structures, extension data).
    std::size_t maximumNestingDepth = 64;
    // Items of one list or attributes of one FETCH response.
    std::size_t maximumAttributeCount = 10'000;
    // Numbers of one SEARCH answer, or ranges of one ESEARCH ALL: a UID
    // SEARCH ALL names every message, so this is sized for the largest
    // mailboxes. Their lines may run to `searchLineLength()` bytes.
    std::size_t maximumSearchResultCount = 10'000'000;

    // Ten digits and a space per number, on top of the ordinary line
    // (saturating: a limit set near the type's maximum means "any").
    std::uint64_t searchLineLength() const {
        constexpr std::uint64_t perNumber = 11;
        const auto numbers = static_cast<std::uint64_t>(maximumSearchResultCount);
        const auto line = static_cast<std::uint64_t>(maximumLineLength);
        if (numbers > (UINT64_MAX - line) / perNumber) return UINT64_MAX;
        return numbers * perNumber + line;
    }

    // The largest literal or body limit a session may configure.
    static constexpr std::uint64_t hardMaximumSize = 100ull * 1024 * 1024;
};

} // namespace ostrel::imap
