// The request's JSON reader. It is our own rather than a general JSON
// library's because the text carries passphrases and private keys: every
// string is decoded straight into a buffer reserved at its final size, so no
// growing buffer leaves an unwiped copy of a secret behind on the heap. The
// large base64 fields are not copied at all while they need no unescaping.

#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeRecords.h"

#include <cstdint>
#include <cstring>
#include <limits>

namespace openpgp::bridge {

namespace {

constexpr std::size_t maximumNesting = 512;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Request read() {
        skipSpace();
        if (peek() != '{') fail("the request must be a JSON object");
        Request request;
        ++at_;
        skipSpace();
        if (peek() == '}') {
            ++at_;
        } else {
            for (;;) {
                skipSpace();
                WipedString key;
                readString(key);
                skipSpace();
                expect(':');
                skipSpace();
                readField(request, key);
                skipSpace();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect('}');
                break;
            }
        }
        skipSpace();
        if (at_ != text_.size()) fail("unexpected text after the request object");
        return request;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw BridgeError("Invalid request: " + what + " at offset " + std::to_string(at_));
    }

    char peek() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    void expect(char c) {
        if (peek() != c) fail(std::string("expected '") + c + "'");
        ++at_;
    }

    void skipSpace() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }

    bool literal(std::string_view word) {
        if (text_.substr(at_, word.size()) != word) return false;
        at_ += word.size();
        return true;
    }

    unsigned hex4() {
        if (at_ + 4 > text_.size()) fail("truncated \\u escape");
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text_[at_++];
            value <<= 4;
            if (c >= '0' && c <= '9')
                value |= unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                value |= unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                value |= unsigned(c - 'A' + 10);
            else
                fail("invalid \\u escape");
        }
        return value;
    }

    static void appendUtf8(std::string& out, std::uint32_t codePoint) {
        if (codePoint < 0x80) {
            out.push_back(char(codePoint));
        } else if (codePoint < 0x800) {
            out.push_back(char(0xC0 | codePoint >> 6));
            out.push_back(char(0x80 | (codePoint & 0x3F)));
        } else if (codePoint < 0x10000) {
            out.push_back(char(0xE0 | codePoint >> 12));
            out.push_back(char(0x80 | (codePoint >> 6 & 0x3F)));
            out.push_back(char(0x80 | (codePoint & 0x3F)));
        } else {
            out.push_back(char(0xF0 | codePoint >> 18));
            out.push_back(char(0x80 | (codePoint >> 12 & 0x3F)));
            out.push_back(char(0x80 | (codePoint >> 6 & 0x3F)));
            out.push_back(char(0x80 | (codePoint & 0x3F)));
        }
    }

    // The string at the cursor into `out`. The decoded text is never longer
    // than its JSON form, so reserving that length once means no regrowth.
    // Runs without escapes, all of a base64 field, are copied whole.
    template <typename Text>
    void readString(Text& out) {
        if (peek() != '"') fail("expected a string");
        ++at_;
        bool plain = false;
        const std::size_t end = stringEnd(plain);
        // A repeated key overwrites: its earlier value is wiped before the
        // buffer is reused.
        clearBytes(out);
        out.reserve(end - at_);
        for (;;) {
            const std::size_t run = plainRunEnd(at_);
            out.append(text_.data() + at_, run - at_);
            at_ = run;
            const char c = text_[at_++];
            if (c == '"') break;
            if (c != '\\') fail("control character in a string");
            const char escaped = text_[at_++];
            switch (escaped) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t codePoint = hex4();
                if (codePoint >= 0xD800 && codePoint <= 0xDBFF && text_.substr(at_, 2) == "\\u") {
                    const auto mark = at_;
                    at_ += 2;
                    const auto low = hex4();
                    if (low >= 0xDC00 && low <= 0xDFFF) {
                        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        at_ = mark;
                    }
                }
                // A lone surrogate has no UTF-8 form; it reads as U+FFFD.
                if (codePoint >= 0xD800 && codePoint <= 0xDFFF) codePoint = 0xFFFD;
                appendUtf8(out, codePoint);
                break;
            }
            default: fail("invalid escape in a string");
            }
        }
    }

    // The closing quote of the string whose text starts at the cursor;
    // `plain` tells whether that text holds neither escapes nor control
    // characters, and so stands for itself.
    std::size_t stringEnd(bool& plain) const {
        plain = true;
        std::size_t end = at_;
        for (;;) {
            end = plainRunEnd(end);
            if (end >= text_.size()) fail("unterminated string");
            if (text_[end] == '"') return end;
            plain = false;
            end += text_[end] == '\\' ? 2 : 1;
        }
    }

    // A large base64 field: a view of the request text when it can be, so a
    // 90 MB field is never copied before it is decoded.
    void readWire(std::string_view key, WireText& target) {
        if (peek() != '"') fail("field \"" + std::string(key) + "\" must be a string");
        ++at_;
        bool plain = false;
        const std::size_t end = stringEnd(plain);
        if (plain) {
            target.borrow(text_.substr(at_, end - at_));
            at_ = end + 1;
            return;
        }
        --at_;
        readString(target.own());
    }

    // The end of the plain run from `from`: the first quote, backslash or
    // control character, or the end of the text. Eight bytes are tested at a
    // time, since a base64 field may run to 90 MB without one.
    std::size_t plainRunEnd(std::size_t from) const {
        constexpr std::uint64_t ones = 0x0101010101010101u;
        constexpr std::uint64_t highs = 0x8080808080808080u;
        auto anyZero = [](std::uint64_t word) { return (word - ones) & ~word & highs; };
        while (from + 8 <= text_.size()) {
            std::uint64_t word;
            std::memcpy(&word, text_.data() + from, 8);
            const std::uint64_t special =
                anyZero(word ^ ones * '"') | anyZero(word ^ ones * '\\') | ((word - ones * 0x20) & ~word & highs);
            if (special != 0) break;
            from += 8;
        }
        while (from < text_.size() && !endsRun(text_[from]))
            ++from;
        return from;
    }

    // Where a plain run inside a string stops: its closing quote, an escape
    // or a control character.
    static bool endsRun(char c) { return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20; }

    // A JSON number; integers only are wanted, but any number is skipped.
    struct Number {
        bool integer = true;
        bool negative = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
    };

    Number readNumber() {
        Number number;
        if (peek() == '-') {
            number.negative = true;
            ++at_;
        }
        if (peek() == '0') {
            ++at_;
        } else if (peek() >= '1' && peek() <= '9') {
            while (peek() >= '0' && peek() <= '9') {
                const auto digit = std::uint64_t(peek() - '0');
                if (number.magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                    number.overflow = true;
                else
                    number.magnitude = number.magnitude * 10 + digit;
                ++at_;
            }
        } else {
            fail("invalid number");
        }
        if (peek() == '.') {
            number.integer = false;
            ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        if (peek() == 'e' || peek() == 'E') {
            number.integer = false;
            ++at_;
            if (peek() == '+' || peek() == '-') ++at_;
            if (!(peek() >= '0' && peek() <= '9')) fail("invalid number");
            while (peek() >= '0' && peek() <= '9')
                ++at_;
        }
        return number;
    }

    template <typename Integer>
    void readInteger(std::string_view key, Integer& target) {
        const char c = peek();
        if (c != '-' && !(c >= '0' && c <= '9')) fail("field \"" + std::string(key) + "\" must be an integer");
        const auto start = at_;
        const Number number = readNumber();
        const auto limit = number.negative ? std::uint64_t(std::numeric_limits<Integer>::max()) + 1
                                           : std::uint64_t(std::numeric_limits<Integer>::max());
        if (!number.integer || number.overflow || number.magnitude > limit) {
            at_ = start;
            fail("field \"" + std::string(key) + "\" must be an integer in range");
        }
        target = number.negative ? Integer(-std::int64_t(number.magnitude - 1) - 1) : Integer(number.magnitude);
    }

    void readBool(std::string_view key, bool& target) {
        if (literal("true"))
            target = true;
        else if (literal("false"))
            target = false;
        else
            fail("field \"" + std::string(key) + "\" must be a boolean");
    }

    template <typename Text>
    void readText(std::string_view key, Text& target) {
        if (peek() != '"') fail("field \"" + std::string(key) + "\" must be a string");
        readString(target);
    }

    void readTexts(std::string_view key, std::vector<WipedString>& target) {
        if (peek() != '[') fail("field \"" + std::string(key) + "\" must be a list of strings");
        ++at_;
        target.clear();
        skipSpace();
        if (peek() == ']') {
            ++at_;
            return;
        }
        for (;;) {
            skipSpace();
            target.emplace_back();
            readText(key, target.back());
            skipSpace();
            if (peek() == ',') {
                ++at_;
                continue;
            }
            expect(']');
            return;
        }
    }

    // Any JSON value, read and dropped: the value of a key we do not know.
    void skipValue(std::size_t depth) {
        if (depth > maximumNesting) fail("nesting too deep");
        const char c = peek();
        if (c == '"') {
            WipedString ignored;
            readString(ignored);
        } else if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at_;
            skipSpace();
            if (peek() == close) {
                ++at_;
                return;
            }
            for (;;) {
                skipSpace();
                if (close == '}') {
                    WipedString key;
                    readString(key);
                    skipSpace();
                    expect(':');
                    skipSpace();
                }
                skipValue(depth + 1);
                skipSpace();
                if (peek() == ',') {
                    ++at_;
                    continue;
                }
                expect(close);
                return;
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            readNumber();
        } else if (!literal("true") && !literal("false") && !literal("null")) {
            fail("invalid value");
        }
    }

    void readField(Request& request, std::string_view key) {
        if (literal("null")) return; // a null reads like an absent field
        if (key == "operation")
            readText(key, request.operation);
        else if (key == "data")
            readWire(key, request.data);
        else if (key == "signature")
            readWire(key, request.signature);
        else if (key == "keys")
            readTexts(key, request.keys);
        else if (key == "privateKeys")
            readTexts(key, request.privateKeys);
        else if (key == "passphrases")
            readTexts(key, request.passphrases);
        else if (key == "signerKey")
            readText(key, request.signerKey);
        else if (key == "signerPassphrase")
            readText(key, request.signerPassphrase);
        else if (key == "armor")
            readBool(key, request.armor);
        else if (key == "textMode")
            readBool(key, request.textMode);
        else if (key == "signatureKind")
            readText(key, request.signatureKind);
        else if (key == "name")
            readText(key, request.name);
        else if (key == "email")
            readText(key, request.email);
        else if (key == "lifetimeSeconds")
            readInteger(key, request.lifetimeSeconds);
        else if (key == "newPassphrase")
            readText(key, request.newPassphrase);
        else if (key == "userID")
            readText(key, request.userID);
        else if (key == "reason")
            readText(key, request.reason);
        else if (key == "reasonCode")
            readInteger(key, request.reasonCode);
        else if (key == "subkeyKind")
            readText(key, request.subkeyKind);
        else
            skipValue(1);
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

Request parseRequest(std::string_view text) { return Reader(text).read(); }

} // namespace openpgp::bridge
