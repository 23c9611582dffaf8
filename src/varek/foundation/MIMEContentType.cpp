#include "varek/foundation/MIMEContentType.h"

#include "ostrel/mime/Charset.h"
#include "ostrel/mime/MimeFields.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <optional>
#include <tuple>
#include <vector>

namespace varek::foundation {

namespace {

// RFC 2231 allows any number of continuations; a hostile header must not.
constexpr int maximumContinuations = 256;

std::vector<std::string_view> splitOutsideQuotes(std::string_view value) {
    std::vector<std::string_view> pieces;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ';' && !quoted) {
            pieces.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    pieces.push_back(value.substr(std::min(start, value.size())));
    return pieces;
}

std::string unquoted(std::string value) {
    if (value.size() < 2 || (value.front() != '"' && value.front() != '\'') || value.back() != value.front()) {
        return value;
    }
    std::string result;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) {
            ++i;
        }
        result.push_back(value[i]);
    }
    return result;
}

// Decodes percent escapes to bytes; a malformed escape stays as written.
std::string percentBytes(std::string_view text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const std::string hex(text.substr(i + 1, 2));
            char* end = nullptr;
            const long value = std::strtol(hex.c_str(), &end, 16);
            if (end == hex.c_str() + 2 && std::isxdigit(static_cast<unsigned char>(hex[0]))) {
                bytes.push_back(static_cast<char>(value));
                i += 2;
                continue;
            }
        }
        bytes.push_back(text[i]);
    }
    return bytes;
}

// The protocol library's charset names serve here too: the aliases mail
// uses, and what does not decode is replaced rather than the whole value.
std::string decodeCharset(const std::string& bytes, const std::string& charset) {
    const auto encoding = ostrel::mime::encodingForCharset(charset);
    return encoding ? encoding->decodeReplacing(bytes) : repairedUTF8(bytes);
}

// "charset'language'encoded" of the first extended segment.
std::pair<std::string, std::string> splitCharsetPrefix(const std::string& value) {
    const auto first = value.find('\'');
    const auto second = first == std::string::npos ? std::string::npos : value.find('\'', first + 1);
    if (second == std::string::npos) {
        return {"", value};
    }
    return {value.substr(0, first), value.substr(second + 1)};
}

std::optional<std::string> extendedValue(const std::map<std::string, std::string>& parameters,
                                         const std::string& name) {
    if (const auto single = parameters.find(name + "*"); single != parameters.end()) {
        const auto [charset, encoded] = splitCharsetPrefix(single->second);
        return decodeCharset(percentBytes(encoded), charset);
    }
    std::string charset;
    std::string bytes;
    bool found = false;
    for (int index = 0; index < maximumContinuations; ++index) {
        const std::string base = name + "*" + std::to_string(index);
        if (const auto encoded = parameters.find(base + "*"); encoded != parameters.end()) {
            std::string piece = encoded->second;
            if (index == 0) {
                std::tie(charset, piece) = splitCharsetPrefix(piece);
            }
            bytes += percentBytes(piece);
        } else if (const auto plain = parameters.find(base); plain != parameters.end()) {
            bytes += plain->second;
        } else {
            break;
        }
        found = true;
    }
    if (!found) {
        return std::nullopt;
    }
    return decodeCharset(bytes, charset);
}

constexpr std::string_view octetStream = "application/octet-stream";

bool isTokenCharacter(char c) {
    static constexpr std::string_view specials = "!#$%&'*+-.^_`|~";
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           specials.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter); }

} // namespace

MIMEContentType parseMIMEContentType(std::string_view value) {
    MIMEContentType result;
    const auto pieces = splitOutsideQuotes(value);
    result.mediaType = lowercased(trimmingWhitespaceAndNewlines(pieces.front()));
    if (result.mediaType.empty()) {
        result.mediaType = "text/plain";
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const auto equals = pieces[i].find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string name = lowercased(trimmingWhitespaceAndNewlines(pieces[i].substr(0, equals)));
        if (name.empty()) {
            continue;
        }
        result.parameters.emplace(std::move(name),
                                  unquoted(trimmingWhitespaceAndNewlines(pieces[i].substr(equals + 1))));
    }
    for (const std::string name : {"name", "filename"}) {
        if (auto decoded = extendedValue(result.parameters, name)) {
            result.parameters[name] = std::move(*decoded);
        }
    }
    return result;
}

std::string sanitizedAttachmentContentType(std::string_view mimeType) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(mimeType);
    if (containsControlCharacter(trimmed)) {
        return std::string(octetStream);
    }
    const auto parsed = parseMIMEContentType(trimmed);
    const auto slash = parsed.mediaType.find('/');
    if (slash == std::string::npos || parsed.mediaType.find('/', slash + 1) != std::string::npos ||
        !isToken(std::string_view(parsed.mediaType).substr(0, slash)) ||
        !isToken(std::string_view(parsed.mediaType).substr(slash + 1))) {
        return std::string(octetStream);
    }
    std::string result = parsed.mediaType;
    // std::map keeps the names sorted.
    for (const auto& [name, value] : parsed.parameters) {
        if (name == "boundary" || name == "name" || name.starts_with("name*") || !isToken(name)) {
            continue;
        }
        result += "; " + ostrel::mime::quotedParameter(name, value);
    }
    return result;
}

} // namespace varek::foundation
