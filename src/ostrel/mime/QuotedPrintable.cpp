#include "ostrel/mime/QuotedPrintable.h"

#include "ostrel/text/Unicode.h"

namespace ostrel::mime {

namespace {

constexpr char quotedHexDigits[] = "0123456789ABCDEF";

void encodeLine(std::string& out, std::string_view line) {
    constexpr std::size_t maximumLine = 76;
    std::size_t width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto byte = static_cast<unsigned char>(line[i]);
        const bool last = i + 1 == line.size();
        const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !last);
        const std::size_t length = literal ? 1 : 3;
        // A soft break takes one column ("="); a line holds at most 75
        // characters before one, its last piece included.
        if (width + length > maximumLine - 1) {
            out += "=\r\n";
            width = 0;
        }
        if (literal) {
            out += static_cast<char>(byte);
        } else {
            out += '=';
            out += quotedHexDigits[byte >> 4];
            out += quotedHexDigits[byte & 15];
        }
        width += length;
    }
}

enum class Mode { strict, lenient };

// Collects the bytes of a quoted-printable text; nothing when strict
// decoding meets a broken escape.
std::string withoutSoftBreaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
        } else if (text[i] == '=' && i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::optional<std::string> collectBytes(std::string_view original, const TextEncoding& encoding, Mode mode) {
    // Soft breaks go first, so that an escape split by one still decodes.
    const bool hasSoftBreaks =
        original.find("=\n") != std::string_view::npos || original.find("=\r\n") != std::string_view::npos;
    const std::string cleaned = hasSoftBreaks ? withoutSoftBreaks(original) : std::string();
    const std::string_view text = hasSoftBreaks ? std::string_view(cleaned) : original;
    std::string bytes;
    bytes.reserve(text.size());
    const bool passThrough = encoding == TextEncoding::utf8();
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '=') {
            const int high = i + 1 < text.size() ? ostrel::text::hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? ostrel::text::hexDigitValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                bytes += static_cast<char>(high * 16 + low);
                i += 3;
                continue;
            }
            if (mode == Mode::strict) {
                return std::nullopt;
            }
            bytes += '=';
            ++i;
            continue;
        }
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            bytes += '\n';
            i += 2;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            bytes += c;
            ++i;
            continue;
        }
        // A character that is not ASCII was never encoded; it is carried
        // over in the target encoding, or dropped when that cannot hold it.
        std::size_t end = i + 1;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
            ++end;
        }
        const auto character = text.substr(i, end - i);
        if (passThrough) {
            bytes.append(character);
        } else if (auto encoded = encoding.encode(character)) {
            bytes.append(*encoded);
        }
        i = end;
    }
    return bytes;
}

} // namespace

std::string quotedPrintableEncoded(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    std::size_t lineBegin = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size()) {
            encodeLine(out, text.substr(lineBegin));
            break;
        }
        if (text[i] == '\r' || text[i] == '\n') {
            encodeLine(out, text.substr(lineBegin, i - lineBegin));
            out += "\r\n";
            if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            lineBegin = i + 1;
        }
    }
    return out;
}

std::optional<std::string> decodeQuotedPrintable(std::string_view text, const TextEncoding& encoding) {
    const auto bytes = collectBytes(text, encoding, Mode::strict);
    if (!bytes) {
        return std::nullopt;
    }
    return encoding.decode(*bytes);
}

std::optional<std::string> decodeQuotedPrintableText(std::string_view text) {
    if (auto decoded = decodeQuotedPrintable(text, TextEncoding::utf8())) {
        return decoded;
    }
    return decodeQuotedPrintable(text, TextEncoding::isoLatin1());
}

std::string decodeQuotedPrintableLenient(std::string_view text, const TextEncoding& encoding) {
    auto bytes = collectBytes(text, encoding, Mode::lenient);
    if (auto decoded = encoding.decode(*bytes)) {
        return std::move(*decoded);
    }
    return text::utf8WithReplacement(*bytes);
}

std::string decodeQuotedPrintableLenient(std::string_view text) {
    return decodeQuotedPrintableLenient(text, TextEncoding::utf8());
}

} // namespace ostrel::mime
