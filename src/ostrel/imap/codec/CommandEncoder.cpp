#include "ostrel/imap/codec/CommandEncoder.h"

#include "ostrel/mime/Base64.h"

namespace ostrel::imap {

namespace {

bool isAtomByte(char c, bool allowBracket) {
    auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7f) {
        return false;
    }
    switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\': return false;
    case ']': return allowBracket;
    default: return true;
    }
}

bool isQuotable(std::string_view value, const EncoderOptions& options) {
    if (value.size() > options.maximumQuotedLength) {
        return false;
    }
    for (char c : value) {
        auto u = static_cast<unsigned char>(c);
        if (c == '\r' || c == '\n' || c == '\0' || (u >= 0x80 && !options.utf8Accepted)) {
            return false;
        }
    }
    return true;
}

void appendQuoted(std::string& out, std::string_view value) {
    out += '"';
    for (char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    out += '"';
}

} // namespace

bool isAtom(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (char c : text) {
        if (!isAtomByte(c, false)) {
            return false;
        }
    }
    return true;
}

bool isValidFlagKeyword(std::string_view text) { return isAtom(text) && text.find(']') == std::string_view::npos; }

TaggedCommand& TaggedCommand::raw(std::string_view syntax) {
    arguments.push_back({CommandArgument::Kind::raw, std::string(syntax)});
    return *this;
}

TaggedCommand& TaggedCommand::astring(std::string_view value) {
    arguments.push_back({CommandArgument::Kind::astring, std::string(value)});
    return *this;
}

TaggedCommand& TaggedCommand::string(std::string_view value) {
    arguments.push_back({CommandArgument::Kind::string, std::string(value)});
    return *this;
}

TaggedCommand& TaggedCommand::literal(std::string_view value) {
    arguments.push_back({CommandArgument::Kind::literal, std::string(value)});
    return *this;
}

TaggedCommand& TaggedCommand::joinedRaw(std::string_view syntax) {
    arguments.push_back({CommandArgument::Kind::raw, std::string(syntax), true});
    return *this;
}

std::string TaggedCommand::text() const {
    EncoderOptions options;
    options.literalMode = EncoderOptions::LiteralMode::nonSynchronizing;
    options.utf8Accepted = true;
    std::string out;
    try {
        for (auto& segment : CommandEncoder(options).encode(*this).segments) {
            out += segment;
        }
    } catch (const CommandEncodingError&) {
        out = tag + " <unencodable command>\r\n";
    }
    return out;
}

EncodedCommand CommandEncoder::encode(const TaggedCommand& command) const {
    EncodedCommand encoded;
    std::string current = command.tag;
    for (const auto& argument : command.arguments) {
        if (!argument.joined) current += ' ';
        const auto& value = argument.value;
        if (argument.kind == CommandArgument::Kind::raw) {
            for (char c : value) {
                if (c == '\r' || c == '\n' || c == '\0') {
                    throw CommandEncodingError("line break or NUL in command syntax");
                }
            }
            current += value;
            continue;
        }
        if (argument.kind == CommandArgument::Kind::astring && isAtom(value) && value.find(']') == std::string::npos) {
            current += value;
            continue;
        }
        if (argument.kind != CommandArgument::Kind::literal && isQuotable(value, options_)) {
            appendQuoted(current, value);
            continue;
        }
        if (value.find('\0') != std::string::npos) {
            throw CommandEncodingError("NUL byte in a command argument");
        }
        bool nonSynchronizing =
            options_.literalMode == EncoderOptions::LiteralMode::nonSynchronizing ||
            (options_.literalMode == EncoderOptions::LiteralMode::nonSynchronizingSmall && value.size() <= 4096);
        current += '{' + std::to_string(value.size()) + (nonSynchronizing ? "+}\r\n" : "}\r\n");
        if (!nonSynchronizing) {
            encoded.segments.push_back(std::move(current));
            current.clear();
        }
        current += value;
    }
    current += "\r\n";
    encoded.segments.push_back(std::move(current));
    return encoded;
}

TaggedCommand CommandEncoder::authenticate(std::string tag, std::string_view mechanism,
                                           const std::optional<std::string>& initialResponse) {
    if (!isAtom(mechanism)) {
        throw CommandEncodingError("invalid SASL mechanism name");
    }
    TaggedCommand command{std::move(tag), {}};
    command.raw("AUTHENTICATE").raw(mechanism);
    if (initialResponse) {
        command.raw(initialResponse->empty() ? "=" : mime::base64Encoded(*initialResponse));
    }
    return command;
}

std::string CommandEncoder::continuationAnswer(std::string_view bytes) { return mime::base64Encoded(bytes) + "\r\n"; }

TaggedCommand CommandEncoder::idle(std::string tag) {
    TaggedCommand command{std::move(tag), {}};
    command.raw("IDLE");
    return command;
}

} // namespace ostrel::imap
