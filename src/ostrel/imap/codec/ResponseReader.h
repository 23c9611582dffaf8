#pragma once

#include "ostrel/imap/codec/ParserLimits.h"
#include "ostrel/imap/codec/ResponseParseError.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// A cursor over framed response bytes (lines with their literal data inline)
// for the recursive-descent grammar of ResponseGrammar. Running off the end
// of the bytes throws `Incomplete`, which the parser turns into "need more"
// or a syntax error; grammar faults throw ResponseParseError.
class ResponseReader {
public:
    struct Incomplete {};

    // `data` holds the bytes from `lineOrigin`, the start of the line the
    // reader begins in; errors report offsets from the enclosing line.
    ResponseReader(std::string_view data, std::size_t position, const ParserLimits& limits);

    std::size_t position() const { return position_; }
    void setPosition(std::size_t position) { position_ = position; }
    bool atEnd() const { return position_ >= data_.size(); }
    std::string_view data() const { return data_; }
    const ParserLimits& limits() const { return limits_; }

    // The cursor steps are inline: the grammar takes several per byte.
    char peek() const {
        if (atEnd()) incomplete();
        return data_[position_];
    }
    bool peekIs(char c) const { return !atEnd() && data_[position_] == c; }
    bool tryConsume(char c) {
        if (peek() != c) return false;
        ++position_;
        return true;
    }
    void expect(char c) {
        if (!tryConsume(c)) failExpected(c);
    }
    void expectSpace() { expect(' '); }
    void skipSpaces() {
        while (!atEnd() && data_[position_] == ' ')
            ++position_;
    }
    void expectLineEnd();
    bool atLineEnd() const;
    // Consumes `word` (upper case) when the next atom equals it in any case.
    bool tryKeyword(std::string_view word);

    // 1*ATOM-CHAR; `allowBracket` admits "]" (astring).
    std::string_view atom(bool allowBracket = false);
    std::string upperAtom();
    std::uint64_t number();
    std::uint32_t number32();
    std::int64_t signedNumber();
    bool tryNil();
    std::string quoted();
    // Parses "{N}\r\n" or "{N+}\r\n" (and "~{N}" when `allowBinary`) and
    // returns N without consuming the data.
    std::uint64_t literalHeader(bool allowBinary);
    std::string string(bool allowBinary = false);
    std::optional<std::string> nstring(bool allowBinary = false);
    std::string astring();
    // A flag: "\Seen", "\*", "$Forwarded", "Junk".
    std::string flag();
    std::vector<std::string> flagList();
    // The rest of the line, not including CRLF.
    std::string_view textToLineEnd();
    // Skips one value of any shape (atom, number, string, nested list).
    void skipValue();

    // Guards for nested lists.
    void enter();
    void leave() { --depth_; }
    void countItem(std::size_t& count) const;
    void countSearchResult(std::size_t& count) const;

    [[noreturn]] void fail(std::string reason) const;
    [[noreturn]] void failLimit(ResponseParseError::Kind kind, std::string reason, std::uint64_t size,
                                std::uint64_t limit) const;

private:
    [[noreturn]] static void incomplete();
    [[noreturn]] void failExpected(char c) const;

    std::string_view data_;
    std::size_t position_;
    const ParserLimits& limits_;
    std::size_t depth_ = 0;
};

namespace detail {
// ATOM-CHAR: any CHAR but CTL, SP and "(){%*\"\\]".
struct AtomCharTable {
    bool atom[256] = {};
    constexpr AtomCharTable() {
        for (int c = 0x20; c < 0x7f; ++c)
            atom[c] = true;
        for (unsigned char c : {'(', ')', '{', ' ', '%', '*', '"', '\\', ']'})
            atom[c] = false;
        for (int c = 0x80; c < 0x100; ++c)
            atom[c] = true;
    }
};
inline constexpr AtomCharTable atomChars{};
} // namespace detail

inline bool isAtomChar(char c) { return detail::atomChars.atom[static_cast<unsigned char>(c)]; }

} // namespace ostrel::imap
