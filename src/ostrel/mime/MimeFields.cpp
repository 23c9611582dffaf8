#include "ostrel/mime/MimeFields.h"

#include "ostrel/mime/HeaderEncoding.h"
#include "ostrel/text/Unicode.h"

#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <random>

namespace ostrel::mime {

namespace {

constexpr std::size_t maximumParameterCharacters = 255;
constexpr std::size_t maximumQuotedParameterBytes = 70;
constexpr std::size_t maximumSegmentCharacters = 42;
constexpr char hexDigits[] = "0123456789ABCDEF";

bool isFoldSpace(char c) { return c == ' ' || c == '\t'; }

// Appends `value` cleaned for a field. With `keepFolds`, CRLF before a space
// or tab stays; every other CR and LF becomes a space.
void appendCleaned(std::string& out, std::string_view value, bool keepFolds, bool keepTabs) {
    // Invalid bytes become U+FFFD first: kept raw, two of them with a
    // dropped control byte between would join into a C1 control.
    const std::string repaired = text::utf8WithReplacement(value);
    const std::string_view text = repaired;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\r' && keepFolds && i + 2 < text.size() && text[i + 1] == '\n' && isFoldSpace(text[i + 2])) {
            out += "\r\n";
            ++i;
        } else if (byte == '\r' || byte == '\n' || (byte == '\t' && !keepTabs)) {
            out += ' ';
        } else if (byte == '\t') {
            out += '\t';
        } else if (byte < 32 || byte == 127) {
            continue;
        } else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            ++i; // a C1 control
        } else {
            out += static_cast<char>(byte);
        }
    }
}

// Breaks a line that folding could not bring within the limit, never inside
// a UTF-8 sequence. Only a single word of hundreds of octets gets here.
void appendBrokenLine(std::string& out, std::string_view line) {
    constexpr std::size_t piece = maximumHeaderLine - 1; // room for the leading space
    bool first = true;
    while (line.size() > maximumHeaderLine) {
        std::size_t cut = first ? maximumHeaderLine : piece;
        while (cut > 1 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        out.append(line.substr(0, cut));
        out += "\r\n ";
        line.remove_prefix(cut);
        first = false;
    }
    out.append(line);
}

bool isWhitespaceOnly(std::string_view text) {
    for (const char c : text) {
        if (!isFoldSpace(c)) {
            return false;
        }
    }
    return true;
}

// Control (Cc) and format (Cf) characters removed, first 255 characters
// kept. Invalid bytes are U+FFFD from the start, so that dropping a
// character cannot join two of them into a new one and the characters
// counted are the bytes kept.
std::string cleanedParameterValue(std::string_view value) {
    const std::string repaired = text::utf8WithReplacement(value);
    std::string cleaned;
    cleaned.reserve(repaired.size());
    text::forEachCodePoint(repaired, [&](char32_t c, std::size_t begin, std::size_t end) {
        const auto type = u_charType(static_cast<UChar32>(c));
        if (type != U_CONTROL_CHAR && type != U_FORMAT_CHAR) {
            cleaned.append(repaired, begin, end - begin);
        }
    });
    std::size_t characters = 0;
    std::size_t keep = cleaned.size();
    text::forEachGrapheme(cleaned, [&](std::string_view character) {
        if (characters++ == maximumParameterCharacters && keep == cleaned.size()) {
            keep = static_cast<std::size_t>(character.data() - cleaned.data());
        }
    });
    cleaned.resize(keep);
    return cleaned;
}

std::string extendedParameter(std::string_view name, std::string_view value) {
    const std::string encoded = percentEncodedParameterValue(value);
    std::string out;
    out.reserve(encoded.size() + encoded.size() / 2 + 32);
    std::size_t segment = 0;
    for (std::size_t begin = 0; begin < encoded.size() || segment == 0; ++segment) {
        // A segment never ends inside a percent triple.
        std::size_t end = std::min(begin + maximumSegmentCharacters, encoded.size());
        if (end < encoded.size()) {
            if (encoded[end - 1] == '%') {
                end -= 1;
            } else if (end >= 2 && encoded[end - 2] == '%') {
                end -= 2;
            }
        }
        if (segment > 0) {
            out += ";\r\n ";
        }
        out.append(name);
        out += '*';
        out += std::to_string(segment);
        out += "*=";
        if (segment == 0) {
            out += "UTF-8''";
        }
        out.append(encoded, begin, end - begin);
        begin = end;
    }
    return out;
}

} // namespace

std::string headerSafeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendCleaned(out, text, false, false);
    return out;
}

void appendHeaderField(std::string& out, std::string_view name, std::string_view value, std::size_t foldLimit) {
    std::string line;
    line.reserve(name.size() + value.size() + 2);
    for (const char c : name) {
        if (c > 32 && c < 127 && c != ':') {
            line += c;
        }
    }
    line += ": ";
    appendCleaned(line, value, true, true);
    std::string_view rest = line;
    bool first = true;
    while (true) {
        const auto end = rest.find("\r\n");
        const auto physical = rest.substr(0, end);
        // A continuation of white space alone would be an empty-looking line.
        if (first || !isWhitespaceOnly(physical)) {
            if (!first) {
                out += "\r\n";
            }
            const std::string folded =
                physical.size() > foldLimit ? foldHeaderLine(physical, foldLimit) : std::string(physical);
            std::string_view pieces = folded;
            for (bool firstPiece = true;; firstPiece = false) {
                const auto pieceEnd = pieces.find("\r\n");
                if (!firstPiece) {
                    out += "\r\n";
                }
                appendBrokenLine(out, pieces.substr(0, pieceEnd));
                if (pieceEnd == std::string_view::npos) {
                    break;
                }
                pieces.remove_prefix(pieceEnd + 2);
            }
            first = false;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 2);
    }
    out += "\r\n";
}

std::string quotedParameter(std::string_view name, std::string_view value) {
    const auto cleaned = headerSafeText(value);
    std::string out(name);
    out.reserve(name.size() + cleaned.size() + 4);
    out += "=\"";
    for (const char c : cleaned) {
        if (c == '\\' || c == '"') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
    return out;
}

std::string encodedParameter(std::string_view name, std::string_view value) {
    std::string cleaned = cleanedParameterValue(value);
    if (cleaned.empty()) {
        cleaned = "attachment";
    }
    if (!text::containsNonASCIIScalar(cleaned)) {
        auto quoted = quotedParameter(name, cleaned);
        if (quoted.size() <= maximumQuotedParameterBytes) {
            return quoted;
        }
    }
    return extendedParameter(name, cleaned);
}

std::string randomUUIDString() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Boundaries and Message-IDs only need to be unlikely to repeat.
        std::random_device device;
        for (auto& byte : bytes) {
            byte = static_cast<unsigned char>(device());
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += hexDigits[bytes[i] >> 4];
        out += hexDigits[bytes[i] & 15];
    }
    return out;
}

std::string normalizedCRLF(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

} // namespace ostrel::mime
