#include "ostrel/log/ProtocolRedaction.h"

#include "ostrel/text/Unicode.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

namespace ostrel::log {

std::vector<std::string_view> protocolLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t lineBegin = 0;
    const auto endLine = [&](std::size_t end) {
        const auto line = text::trimWhitespaceAndNewlines(text.substr(lineBegin, end - lineBegin));
        if (!line.empty()) {
            lines.push_back(line);
        }
    };
    text::forEachCodePoint(text, [&](char32_t c, std::size_t begin, std::size_t end) {
        const bool lineBreak =
            c == '\n' || c == 0x0B || c == 0x0C || c == '\r' || c == 0x85 || c == 0x2028 || c == 0x2029;
        if (lineBreak) {
            endLine(begin);
            lineBegin = end;
        }
    });
    endLine(text.size());
    return lines;
}

std::string outboundText(std::string_view bytes) { return text::utf8WithReplacement(bytes); }

namespace {

std::string payload(std::string_view protocol, std::string_view text) {
    return std::string(protocol) + " payload [" + std::to_string(text.size()) + " bytes redacted]";
}

// Splits at runs of white space (Unicode).
std::vector<std::string_view> tokens(std::string_view line) {
    std::vector<std::string_view> result;
    std::size_t tokenBegin = std::string_view::npos;
    text::forEachCodePoint(line, [&](char32_t c, std::size_t begin, std::size_t) {
        const bool space = u_isUWhiteSpace(static_cast<UChar32>(c)) || c == 0x85;
        if (space) {
            if (tokenBegin != std::string_view::npos) {
                result.push_back(line.substr(tokenBegin, begin - tokenBegin));
                tokenBegin = std::string_view::npos;
            }
        } else if (tokenBegin == std::string_view::npos) {
            tokenBegin = begin;
        }
    });
    if (tokenBegin != std::string_view::npos) {
        result.push_back(line.substr(tokenBegin));
    }
    return result;
}

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

std::string redactedSMTPLine(std::string_view text) {
    static constexpr std::array<std::string_view, 5> bareVerbs = {"DATA", "RSET", "NOOP", "QUIT", "STARTTLS"};
    static constexpr std::array<std::string_view, 6> argumentVerbs = {"EHLO", "HELO", "VRFY", "EXPN", "HELP", "ETRN"};
    const auto lines = protocolLines(text);
    if (lines.empty()) {
        return payload("SMTP", text);
    }
    std::string entries;
    for (const auto line : lines) {
        const auto upper = text::toUpperASCII(line);
        std::string entry;
        if (upper.starts_with("MAIL FROM:")) {
            entry = "MAIL FROM [address redacted]";
        } else if (upper.starts_with("RCPT TO:")) {
            entry = "RCPT TO [address redacted]";
        } else {
            const auto words = tokens(line);
            const auto verb = text::toUpperASCII(words.front());
            const bool hasRest = words.size() > 1;
            if (verb == "AUTH") {
                entry = "AUTH [credentials redacted]";
            } else if (contains(bareVerbs, verb)) {
                entry = verb;
            } else if (contains(argumentVerbs, verb)) {
                entry = verb + (hasRest ? " [argument redacted]" : "");
            } else {
                return payload("SMTP", text);
            }
        }
        if (!entries.empty()) {
            entries += "; ";
        }
        entries += entry;
    }
    return "SMTP command: " + entries;
}

std::string redactedIMAPLine(std::string_view text) {
    static constexpr std::array<std::string_view, 37> commands = {
        "APPEND",    "AUTHENTICATE", "CAPABILITY", "CHECK",    "CLOSE",       "COMPRESS", "COPY",         "CREATE",
        "DELETE",    "ENABLE",       "EXAMINE",    "EXPUNGE",  "FETCH",       "GETQUOTA", "GETQUOTAROOT", "ID",
        "IDLE",      "LIST",         "LOGIN",      "LOGOUT",   "LSUB",        "MOVE",     "NAMESPACE",    "NOOP",
        "RENAME",    "SEARCH",       "SELECT",     "SETQUOTA", "SORT",        "STARTTLS", "STATUS",       "STORE",
        "SUBSCRIBE", "THREAD",       "UID",        "UNSELECT", "UNSUBSCRIBE",
    };
    static constexpr std::array<std::string_view, 10> argumentFree = {
        "CAPABILITY", "CHECK", "CLOSE", "EXPUNGE", "IDLE", "LOGOUT", "NAMESPACE", "NOOP", "STARTTLS", "UNSELECT",
    };
    const auto lines = protocolLines(text);
    if (lines.size() != 1) {
        return payload("IMAP", text);
    }
    const auto words = tokens(lines.front());
    if (words.size() == 1 && text::toUpperASCII(words.front()) == "DONE") {
        return "IMAP command: DONE";
    }
    if (words.size() < 2) {
        return payload("IMAP", text);
    }
    const auto tag = words[0];
    bool tagIsAlphanumeric = true;
    text::forEachCodePoint(tag, [&](char32_t c, std::size_t, std::size_t) {
        tagIsAlphanumeric = tagIsAlphanumeric && (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_L_MASK | U_GC_N_MASK));
    });
    if (!tagIsAlphanumeric) {
        return payload("IMAP", text);
    }
    const auto command = text::toUpperASCII(words[1]);
    if (!contains(commands, command)) {
        return payload("IMAP", text);
    }
    const auto prefix = "IMAP " + std::string(tag) + " ";
    if (command == "LOGIN" || command == "AUTHENTICATE") {
        return prefix + command + " [credentials redacted]";
    }
    if (words.size() == 2 && contains(argumentFree, command)) {
        return prefix + command;
    }
    if (command == "UID" && words.size() >= 3) {
        return prefix + "UID " + text::toUpperASCII(words[2]) + " [arguments redacted]";
    }
    return prefix + command + " [arguments redacted]";
}

std::string redactedIMAPPayload(std::string_view text) { return payload("IMAP", text); }

bool announcesIMAPLiteral(std::string_view bytes) {
    if (!bytes.ends_with("}\r\n")) {
        return false;
    }
    auto marker = bytes.substr(0, bytes.size() - 3);
    if (marker.ends_with('+')) {
        marker.remove_suffix(1);
    }
    std::size_t digits = 0;
    while (digits < marker.size() && marker[marker.size() - 1 - digits] >= '0' &&
           marker[marker.size() - 1 - digits] <= '9') {
        ++digits;
    }
    return digits > 0 && digits < marker.size() && marker[marker.size() - 1 - digits] == '{';
}

} // namespace ostrel::log
