#include "ostrel/imap/codec/ResponseReader.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace ostrel::imap {

namespace {

constexpr std::size_t errorLineCut = 300;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

} // namespace

ResponseReader::ResponseReader(std::string_view data, std::size_t position, const ParserLimits& limits)
    : data_(data), position_(position), limits_(limits) {}

void ResponseReader::incomplete() { throw Incomplete{}; }

void ResponseReader::failExpected(char c) const {
    fail(c == ' ' ? "expected a space" : std::string("expected '") + c + "'");
}

bool ResponseReader::atLineEnd() const { return peek() == '\r'; }

void ResponseReader::expectLineEnd() {
    if (!tryConsume('\r') || !tryConsume('\n')) {
        fail("expected the end of the line");
    }
}

bool ResponseReader::tryKeyword(std::string_view word) {
    std::size_t end = position_ + word.size();
    if (end > data_.size()) {
        // A prefix of the keyword may still complete it.
        for (std::size_t i = position_; i < data_.size(); ++i) {
            if (upper(data_[i]) != word[i - position_]) {
                return false;
            }
        }
        throw Incomplete{};
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (upper(data_[position_ + i]) != word[i]) {
            return false;
        }
    }
    if (end == data_.size()) {
        throw Incomplete{};
    }
    if (isAtomChar(data_[end]) && data_[end] != '[') {
        return false;
    }
    position_ = end;
    return true;
}

std::string_view ResponseReader::atom(bool allowBracket) {
    std::size_t start = position_;
    while (true) {
        char c = peek();
        if (!(isAtomChar(c) || (allowBracket && c == ']'))) {
            break;
        }
        ++position_;
    }
    if (position_ == start) {
        fail("expected an atom");
    }
    return data_.substr(start, position_ - start);
}

std::string ResponseReader::upperAtom() {
    std::string text(atom());
    std::transform(text.begin(), text.end(), text.begin(), upper);
    return text;
}

std::uint64_t ResponseReader::number() {
    std::size_t start = position_;
    std::uint64_t value = 0;
    while (std::isdigit(static_cast<unsigned char>(peek()))) {
        if (position_ - start >= 19) {
            fail("number too large");
        }
        value = value * 10 + static_cast<std::uint64_t>(data_[position_] - '0');
        ++position_;
    }
    if (position_ == start) {
        fail("expected a number");
    }
    return value;
}

std::uint32_t ResponseReader::number32() {
    auto value = number();
    if (value > UINT32_MAX) {
        fail("number out of range");
    }
    return static_cast<std::uint32_t>(value);
}

std::int64_t ResponseReader::signedNumber() {
    bool negative = tryConsume('-');
    auto value = number();
    if (value > static_cast<std::uint64_t>(INT64_MAX)) {
        fail("number out of range");
    }
    return negative ? -static_cast<std::int64_t>(value) : static_cast<std::int64_t>(value);
}

bool ResponseReader::tryNil() { return tryKeyword("NIL"); }

std::string ResponseReader::quoted() {
    // The characters that end a run of plain ones.
    static constexpr auto stops = [] {
        std::array<bool, 256> table{};
        for (unsigned char c : {'"', '\\', '\r', '\n', '\0'})
            table[c] = true;
        return table;
    }();
    auto plainRun = [&] {
        auto start = position_;
        while (position_ < data_.size() && !stops[static_cast<unsigned char>(data_[position_])])
            ++position_;
        return data_.substr(start, position_ - start);
    };
    expect('"');
    auto first = plainRun();
    // Most strings have no escapes: one copy, sized once.
    if (peek() == '"') {
        ++position_;
        return std::string(first);
    }
    std::string text(first);
    while (true) {
        char c = peek();
        ++position_;
        if (c == '"') {
            return text;
        }
        if (c == '\\') {
            c = peek();
            ++position_;
        }
        if (c == '\r' || c == '\n' || c == '\0') {
            --position_;
            fail("line break or NUL in a quoted string");
        }
        text += c;
        text.append(plainRun());
    }
}

std::uint64_t ResponseReader::literalHeader(bool allowBinary) {
    if (allowBinary) {
        tryConsume('~');
    }
    expect('{');
    auto size = number();
    tryConsume('+');
    expect('}');
    expectLineEnd();
    return size;
}

std::string ResponseReader::string(bool allowBinary) {
    char c = peek();
    if (c == '"') {
        return quoted();
    }
    if (c == '{' || (allowBinary && c == '~')) {
        auto size = literalHeader(allowBinary);
        if (size > data_.size() - position_) {
            throw Incomplete{};
        }
        std::string text(data_.substr(position_, size));
        position_ += size;
        return text;
    }
    fail("expected a string");
}

std::optional<std::string> ResponseReader::nstring(bool allowBinary) {
    if (tryNil()) {
        return std::nullopt;
    }
    return string(allowBinary);
}

std::string ResponseReader::astring() {
    char c = peek();
    if (c == '"' || c == '{') {
        return string();
    }
    return std::string(atom(true));
}

std::string ResponseReader::flag() {
    std::string text;
    if (tryConsume('\\')) {
        text = "\\";
        if (tryConsume('*')) {
            return "\\*";
        }
    }
    text += atom();
    return text;
}

std::vector<std::string> ResponseReader::flagList() {
    expect('(');
    std::vector<std::string> flags;
    std::size_t count = 0;
    skipSpaces();
    while (!tryConsume(')')) {
        countItem(count);
        flags.push_back(flag());
        skipSpaces();
    }
    return flags;
}

std::string_view ResponseReader::textToLineEnd() {
    std::size_t start = position_;
    while (peek() != '\r') {
        if (data_[position_] == '\n') {
            fail("bare line feed");
        }
        ++position_;
    }
    return data_.substr(start, position_ - start);
}

void ResponseReader::skipValue() {
    char c = peek();
    if (c == '(') {
        enter();
        ++position_;
        std::size_t count = 0;
        skipSpaces();
        while (!tryConsume(')')) {
            countItem(count);
            skipValue();
            skipSpaces();
        }
        leave();
    } else if (c == '"' || c == '{' || c == '~') {
        string(true);
    } else if (c == '\\') {
        flag();
    } else if (c == '[') {
        // A section or similar bracketed token: skip to the matching "]".
        while (peek() != ']') {
            if (data_[position_] == '\r' || data_[position_] == '\n') {
                fail("unterminated bracket");
            }
            ++position_;
        }
        ++position_;
    } else {
        atom(true);
        if (peekIs('[')) {
            skipValue();
        }
    }
}

void ResponseReader::enter() {
    if (++depth_ > limits_.maximumNestingDepth) {
        failLimit(ResponseParseError::Kind::nestingTooDeep, "lists nested too deep", depth_,
                  limits_.maximumNestingDepth);
    }
}

void ResponseReader::countItem(std::size_t& count) const {
    if (++count > limits_.maximumAttributeCount) {
        failLimit(ResponseParseError::Kind::tooManyAttributes, "too many list items or attributes", count,
                  limits_.maximumAttributeCount);
    }
}

void ResponseReader::countSearchResult(std::size_t& count) const {
    if (++count > limits_.maximumSearchResultCount) {
        failLimit(ResponseParseError::Kind::tooManySearchResults, "too many search results", count,
                  limits_.maximumSearchResultCount);
    }
}

void ResponseReader::fail(std::string reason) const {
    failLimit(ResponseParseError::Kind::syntax, std::move(reason), 0, 0);
}

void ResponseReader::failLimit(ResponseParseError::Kind kind, std::string reason, std::uint64_t size,
                               std::uint64_t limit) const {
    std::size_t at = std::min(position_, data_.size());
    std::size_t lineStart = 0;
    if (at > 0) {
        auto previous = data_.rfind('\n', at - 1);
        lineStart = previous == std::string_view::npos ? 0 : previous + 1;
    }
    auto lineEnd = data_.find("\r\n", lineStart);
    if (lineEnd == std::string_view::npos) {
        lineEnd = data_.size();
    }
    lineEnd = std::min(lineEnd, lineStart + errorLineCut);
    throw ResponseParseError(kind, std::move(reason), std::string(data_.substr(lineStart, lineEnd - lineStart)),
                             at - lineStart, size, limit);
}

} // namespace ostrel::imap
