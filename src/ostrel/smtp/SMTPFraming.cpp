#include "ostrel/smtp/SMTPFraming.h"

#include <cctype>

namespace ostrel::smtp {

namespace {

bool isValidUtf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = 0;
        std::uint32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            point = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            point = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            point = lead & 0x07;
        } else {
            return false;
        }
        if (i + length > bytes.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        // Over-long forms, surrogates and values beyond U+10FFFF.
        if ((length == 2 && point < 0x80) || (length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
            point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Characters (code points) of `line`, counted up to `limit`.
std::size_t characterCount(std::string_view line, std::size_t limit) {
    std::size_t count = 0;
    for (char byte : line) {
        if ((static_cast<unsigned char>(byte) & 0xC0) != 0x80 && ++count >= limit) return count;
    }
    return count;
}

// Byte offset of the fourth character; the line has at least four.
std::size_t fourthCharacterOffset(std::string_view line) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && ++seen == 4) return i;
    }
    return line.size() - 1;
}

std::string_view trimmed(std::string_view text) {
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::optional<std::string> SMTPLineBasedFrameDecoder::decode(std::string& buffer) const {
    const auto limit = static_cast<std::size_t>(maxLength);
    const auto lineFeed = buffer.find('\n');
    if (lineFeed == std::string::npos) {
        // Waiting for an LF that a line within the limit would already have
        // sent only buffers a hostile or broken server's bytes.
        if (buffer.size() > limit) {
            buffer.clear();
            throw SMTPError(SMTPError::Case::invalidResponse,
                            "SMTP response line exceeds " + std::to_string(maxLength) + " bytes");
        }
        return std::nullopt;
    }
    if (lineFeed > limit) {
        buffer.erase(0, lineFeed + 1);
        throw SMTPError(SMTPError::Case::invalidResponse,
                        "SMTP response line exceeds " + std::to_string(maxLength) + " bytes");
    }
    std::string_view bytes(buffer.data(), lineFeed);
    if (!isValidUtf8(bytes)) {
        buffer.erase(0, lineFeed);
        throw SMTPError(SMTPError::Case::invalidResponse, "SMTP response is not valid UTF-8");
    }
    std::string line(bytes);
    buffer.erase(0, lineFeed + 1);
    if (stripDelimiter && !line.empty() && line.back() == '\r') line.pop_back();
    if (!stripDelimiter) line.push_back('\n');
    return line;
}

void SMTPResponseHandler::clear() {
    currentResponse.clear();
    currentCode = 0;
    lineCount_ = 0;
}

std::optional<SMTPResponse> SMTPResponseHandler::receive(std::string_view line) {
    currentResponse.append(line);
    currentResponse.push_back('\n');
    if (++lineCount_ > maxLinesPerReply) {
        clear();
        throw SMTPError(SMTPError::Case::invalidResponse,
                        "SMTP response exceeds " + std::to_string(maxLinesPerReply) + " lines");
    }
    const std::size_t characters = characterCount(line, 4);
    const bool final = characters == 3 || (characters >= 4 && line[fourthCharacterOffset(line)] == ' ');
    if (characters >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) && std::isdigit(static_cast<unsigned char>(line[2]))) {
        const int value = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
        if (value < 200 || value > 599) {
            // No command waits for such a reply: ignoring it would leave the
            // command waiting until its time-out.
            clear();
            throw SMTPError(SMTPError::Case::invalidResponse,
                            "SMTP reply code " + std::string(line.substr(0, 3)) + " is not between 200 and 599");
        }
        currentCode = value;
    }
    if (!final) return std::nullopt;
    if (currentCode == 0) {
        const auto start = line.substr(0, characters >= 4 ? fourthCharacterOffset(line) : line.size());
        clear();
        throw SMTPError(SMTPError::Case::invalidResponse,
                        "SMTP reply without a reply code: \"" + std::string(start) + "\"");
    }
    SMTPResponse response{currentCode, std::string(trimmed(currentResponse))};
    clear();
    return response;
}

std::string makeDataTransferText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32 + 8);
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            out += "\r\n";
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.') out.push_back('.');
        out.push_back(c);
        lineStart = false;
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
    out.push_back('.');
    return out;
}

} // namespace ostrel::smtp
