#include "ostrel/mime/HeaderDecoding.h"

#include "ostrel/mime/QuotedPrintable.h"
#include "ostrel/text/Regex.h"
#include "ostrel/text/Unicode.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace ostrel::mime {

namespace {

struct EncodedWord {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::string_view charset;
    char encoding = 'B';
    std::string_view encodedText;
};

// The leftmost match of =\?([^?]+)\?([bBqQ])\?([^?]*)\?= at or after `from`,
// found without a regex engine: headers are decoded for every message
// listed, and the pattern has one way to match at each start.
std::optional<EncodedWord> nextEncodedWord(std::string_view value, std::size_t from) {
    while (true) {
        const auto start = value.find("=?", from);
        if (start == std::string_view::npos) {
            return std::nullopt;
        }
        from = start + 1;
        const auto charsetEnd = value.find('?', start + 2);
        if (charsetEnd == std::string_view::npos) {
            return std::nullopt;
        }
        if (charsetEnd == start + 2 || charsetEnd + 2 >= value.size()) {
            continue;
        }
        const char letter = value[charsetEnd + 1];
        if ((letter != 'B' && letter != 'b' && letter != 'Q' && letter != 'q') || value[charsetEnd + 2] != '?') {
            continue;
        }
        const auto textBegin = charsetEnd + 3;
        const auto textEnd = value.find('?', textBegin);
        if (textEnd == std::string_view::npos || textEnd + 1 >= value.size() || value[textEnd + 1] != '=') {
            continue;
        }
        EncodedWord word;
        word.begin = start;
        word.end = textEnd + 2;
        word.charset = value.substr(start + 2, charsetEnd - start - 2);
        word.encoding = static_cast<char>(letter & ~0x20);
        word.encodedText = value.substr(textBegin, textEnd - textBegin);
        return word;
    }
}

bool onlyWhitespaceAndNewlines(std::string_view text) { return text::trimWhitespaceAndNewlines(text).empty(); }

// The bytes a word carries. Never fails: a broken escape stays as written,
// and base64 keeps every whole byte before a stray or missing character.
void appendWordBytes(std::string& bytes, const EncodedWord& word) {
    if (word.encoding == 'Q') {
        const auto text = word.encodedText;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const int high = c == '=' && i + 2 < text.size() ? ostrel::text::hexDigitValue(text[i + 1]) : -1;
            const int low = high >= 0 ? ostrel::text::hexDigitValue(text[i + 2]) : -1;
            if (low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 2;
            } else {
                bytes += c == '_' ? ' ' : c;
            }
        }
        return;
    }
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char c : word.encodedText) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        } else if (c == '=') {
            break;
        }
        if (value < 0) {
            continue;
        }
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
}

// The charset as a key that compares equal for two spellings of one
// encoding; unknown charsets read as UTF-8.
TextEncoding wordEncoding(const EncodedWord& word) {
    // Nearly every word names UTF-8: skip the shared resolution cache.
    if (text::equalsIgnoringASCIICase(word.charset, "utf-8")) return TextEncoding::utf8();
    return encodingForCharset(word.charset).value_or(TextEncoding::utf8());
}

// The text of the bytes of one run of words: strictly in the charset, else
// strictly as UTF-8 (mail often mislabels it), else in the charset with
// what does not decode replaced. Seven-bit bytes that a stateful charset
// refuses are no mislabelled UTF-8: read so, its escapes would show raw.
std::string decodedRun(std::string_view bytes, const TextEncoding& encoding) {
    if (auto decoded = encoding.decode(bytes)) {
        return std::move(*decoded);
    }
    if (text::containsNonASCIIScalar(bytes) || !encoding.isStateful()) {
        if (auto decoded = TextEncoding::utf8().decode(bytes)) {
            return std::move(*decoded);
        }
    }
    return encoding.decodeReplacing(bytes);
}

} // namespace

std::string decodeEncodedWords(std::string_view value) {
    auto word = nextEncodedWord(value, 0);
    if (!word) {
        return std::string(value);
    }
    std::string out;
    out.reserve(value.size());
    std::size_t previousEnd = 0;
    bool afterWord = false;
    // Adjacent words of one charset are decoded as one run of bytes: senders
    // split a multi-byte character across two words. A stateful charset is
    // the exception: each of its words starts in the initial state and
    // escapes back to it, and joined bytes would hold an escape directly
    // after an escape, which the strict decoder refuses.
    std::string runBytes;
    std::optional<TextEncoding> runEncoding;
    const auto closeRun = [&] {
        if (runEncoding) {
            out += decodedRun(runBytes, *runEncoding);
        }
        runBytes.clear();
        runEncoding.reset();
    };
    while (word) {
        const auto gap = value.substr(previousEnd, word->begin - previousEnd);
        const bool adjacent = afterWord && onlyWhitespaceAndNewlines(gap);
        auto encoding = wordEncoding(*word);
        if (!adjacent || runEncoding != encoding || encoding.isStateful()) {
            closeRun();
        }
        if (!adjacent) {
            out.append(gap);
        }
        runEncoding = std::move(encoding);
        appendWordBytes(runBytes, *word);
        previousEnd = word->end;
        afterWord = true;
        word = nextEncodedWord(value, word->end);
    }
    closeRun();
    out.append(value.substr(previousEnd));
    return out;
}

namespace {

// Value group A: no white space, ";", double quote or apostrophe; group B
// excludes "/" and ">" as well. Either may stand in quotes
// (charset="utf-8"), the usual form in both headers and HTML.
constexpr std::string_view valueA = R"re(["']?([^\s;"']+))re";
constexpr std::string_view valueB = R"re(["']?([^\s;"'/>]+))re";

std::optional<std::string> searchThenValue(std::string_view text, const std::optional<text::Regex>& outer,
                                           const std::optional<text::Regex>& inner) {
    if (!outer || !inner) {
        return std::nullopt;
    }
    const auto range = outer->search(text);
    if (!range) {
        return std::nullopt;
    }
    const auto matched = text.substr(range->begin(), range->end() - range->begin());
    const auto value = inner->search(matched);
    if (!value) {
        return std::nullopt;
    }
    return std::string(value->group(matched, 1));
}

} // namespace

TextEncoding detectCharset(std::string_view text) {
    static const auto contentType = text::Regex::compile("Content-Type:.*?charset=" + std::string(valueA));
    static const auto charsetA = text::Regex::compile("charset=" + std::string(valueA));
    static const auto meta = text::Regex::compile("<meta[^>]*charset=" + std::string(valueB));
    static const auto charsetB = text::Regex::compile("charset=" + std::string(valueB));
    auto name = searchThenValue(text, contentType, charsetA);
    if (!name) {
        name = searchThenValue(text, meta, charsetB);
    }
    if (!name) {
        return TextEncoding::utf8();
    }
    return encodingForCharset(*name).value_or(TextEncoding::utf8());
}

namespace {

std::optional<std::string> decodedInAny(std::string_view text, const TextEncoding& found) {
    for (const auto& encoding : {found, TextEncoding::utf8(), TextEncoding::isoLatin1()}) {
        if (auto decoded = decodeQuotedPrintable(text, encoding)) {
            return decoded;
        }
    }
    return std::nullopt;
}

} // namespace

std::string decodeQuotedPrintableSection(std::string_view text) {
    static const auto charsetPattern = text::Regex::compile("charset=" + std::string(valueA));
    std::vector<std::string_view> lines;
    std::size_t lineBegin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            auto line = text.substr(lineBegin, i - lineBegin);
            // CRLF ends a line as a bare LF does.
            if (!line.empty() && line.back() == '\r') {
                line.remove_suffix(1);
            }
            lines.push_back(line);
            lineBegin = i + 1;
        }
    }
    std::string headers;
    std::string body;
    bool inBody = false;
    auto encoding = TextEncoding::utf8();
    for (const auto line : lines) {
        if (inBody) {
            body.append(line);
            body += '\n';
            continue;
        }
        headers.append(line);
        headers += '\n';
        if (line.empty()) {
            inBody = true;
            continue;
        }
        const auto lowered = text::toLowerASCII(line);
        if (lowered.find("content-type:") == std::string::npos || lowered.find("charset=") == std::string::npos ||
            !charsetPattern) {
            continue;
        }
        if (const auto match = charsetPattern->search(line)) {
            auto name = text::trimWhitespaceAndNewlines(match->group(line, 1));
            std::string cleaned;
            for (char c : name) {
                if (c != '"' && c != '\'') {
                    cleaned += c;
                }
            }
            encoding = encodingForCharset(cleaned).value_or(TextEncoding::utf8());
        }
    }
    if (!body.empty()) {
        if (auto decoded = decodedInAny(body, encoding)) {
            return headers + *decoded;
        }
    }
    if (auto decoded = decodedInAny(text, encoding)) {
        return std::move(*decoded);
    }
    return std::string(text);
}

} // namespace ostrel::mime
