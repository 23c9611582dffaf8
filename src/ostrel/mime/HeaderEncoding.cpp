#include "ostrel/mime/HeaderEncoding.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/text/Unicode.h"

namespace ostrel::mime {

namespace {

// A word that no folding could bring under the 998-octet limit of a line,
// with room left for the field's name.
constexpr std::size_t longestPlainWord = 900;

bool holdsOverlongWord(std::string_view text) {
    std::size_t run = 0;
    for (const char c : text) {
        run = c == ' ' || c == '\t' ? 0 : run + 1;
        if (run > longestPlainWord) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string encodeHeaderText(std::string_view text) {
    if (!text::containsNonASCIIScalar(text) && !holdsOverlongWord(text)) {
        return std::string(text);
    }
    return encodedHeaderWords(text);
}

std::string encodedHeaderWords(std::string_view value) {
    constexpr std::size_t wordLimit = 43; // a chunk stays below this many bytes
    // Chunks are cut at character positions, which only a valid text has:
    // every position below is one in this repaired copy.
    const std::string repaired = text::utf8WithReplacement(value);
    const std::string_view text = repaired;
    std::string out;
    std::size_t chunkBegin = 0;
    std::size_t chunkEnd = 0;
    const auto closeChunk = [&] {
        if (!out.empty()) {
            out += ' ';
        }
        out += "=?UTF-8?B?";
        out += base64Encoded(text.substr(chunkBegin, chunkEnd - chunkBegin));
        out += "?=";
    };
    text::forEachGrapheme(text, [&](std::string_view character) {
        const auto begin = static_cast<std::size_t>(character.data() - text.data());
        if (chunkEnd > chunkBegin && (chunkEnd - chunkBegin) + character.size() >= wordLimit) {
            closeChunk();
            chunkBegin = begin;
        }
        chunkEnd = begin + character.size();
    });
    if (chunkEnd > chunkBegin) {
        closeChunk();
    }
    return out;
}

std::string foldHeaderLine(std::string_view line, std::size_t limit) {
    std::string out;
    out.reserve(line.size() + line.size() / limit * 2 + 2);
    std::size_t lineBegin = 0;
    std::size_t width = 0;
    constexpr auto none = std::string_view::npos;
    std::size_t candidate = none;
    bool seenText = false;
    // Folding only breaks at spaces and tabs, so walking bytes keeps every
    // multi-byte character whole.
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            if (seenText) {
                candidate = i;
            }
        } else {
            seenText = true;
        }
        ++width;
        if (width > limit && candidate != none) {
            out.append(line.substr(lineBegin, candidate - lineBegin));
            out += "\r\n";
            lineBegin = candidate;
            candidate = none;
            // The carried-over text counts towards the new line, so that a
            // continuation line is as bounded as the first.
            width = i + 1 - lineBegin;
            seenText = false;
            for (std::size_t j = lineBegin; j <= i; ++j) {
                if (line[j] != ' ' && line[j] != '\t') {
                    seenText = true;
                }
            }
        }
    }
    out.append(line.substr(lineBegin));
    return out;
}

std::string filenameParameter(std::string_view filename) {
    // Repaired before a line break is taken out, which would otherwise join
    // the invalid bytes around it into a character.
    const std::string repaired = text::utf8WithReplacement(filename);
    std::string cleaned;
    cleaned.reserve(repaired.size());
    for (char c : repaired) {
        if (c == '\r' || c == '\n') {
            continue;
        }
        cleaned += c == '"' ? '\'' : c;
    }
    return encodedParameter("filename", cleaned);
}

std::string percentEncodedParameterValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string asciiFallbackFileName(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    text::forEachCodePoint(text,
                           [&](char32_t c, std::size_t, std::size_t) { out += c <= 127 ? static_cast<char>(c) : '_'; });
    return out;
}

} // namespace ostrel::mime
