#include "varek/foundation/MailtoParser.h"

#include "varek/foundation/URLComponents.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>

namespace varek::foundation {

namespace {

bool breaksAHeader(char c) { return c == '\r' || c == '\n' || c == '\0'; }

// The subject becomes a header field: each run of line breaks (the link's own
// or the ones that join repeated subjects) becomes one space, and NUL goes.
std::string singleLine(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' || text[i] == '\n') {
            if (i == 0 || (text[i - 1] != '\r' && text[i - 1] != '\n')) {
                out += ' ';
            }
        } else if (text[i] != '\0') {
            out += text[i];
        }
    }
    return out;
}

} // namespace

MailtoData MailtoParser::parse(std::string_view url) {
    MailtoData data;
    if (url.size() > maximumURLBytes) {
        return data;
    }
    const auto components = URLComponents::parse(url);
    if (!components || !components->scheme || asciiLowercased(*components->scheme) != "mailto") {
        return data;
    }
    std::string_view path = components->path;
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    if (!path.empty()) {
        auto recipients = parseRecipients(percentDecoded(path).value_or(std::string(path)));
        if (recipients.size() > maximumRecipients) {
            recipients.resize(maximumRecipients);
        }
        data.to = std::move(recipients);
    }
    if (!components->query || components->query->empty()) {
        return data;
    }
    std::string_view query = *components->query;
    for (std::size_t start = 0; start <= query.size();) {
        auto end = query.find('&', start);
        if (end == std::string_view::npos) {
            end = query.size();
        }
        const auto item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        const auto equals = item.find('=');
        const auto rawName = item.substr(0, equals);
        const auto rawValue = equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1);
        const std::string name = lowercased(percentDecoded(rawName).value_or(std::string(rawName)));
        const std::string value = percentDecoded(rawValue).value_or(std::string(rawValue));
        if (name == "subject") {
            data.subject = appendLimited(std::move(data.subject), value, maximumSubjectCharacters);
        } else if (name == "body") {
            data.body = appendLimited(std::move(data.body), value, maximumBodyCharacters);
        } else if (name == "to" || name == "cc" || name == "bcc") {
            const std::size_t used = data.to.size() + data.cc.size() + data.bcc.size();
            if (used >= maximumRecipients) {
                continue;
            }
            auto& field = name == "to" ? data.to : name == "cc" ? data.cc : data.bcc;
            auto recipients = parseRecipients(value);
            const std::size_t room = maximumRecipients - used;
            for (std::size_t i = 0; i < recipients.size() && i < room; ++i) {
                field.push_back(std::move(recipients[i]));
            }
        }
    }
    data.subject = singleLine(data.subject);
    return data;
}

std::vector<std::string> MailtoParser::parseRecipients(std::string_view text) {
    std::vector<std::string> recipients;
    for (const auto& piece : splitAddressList(text)) {
        std::string trimmed = trimmingWhitespaceAndNewlines(piece);
        // A line break inside a recipient would start another header field
        // of the link's choosing: such a recipient is dropped.
        if (!trimmed.empty() && std::none_of(trimmed.begin(), trimmed.end(), breaksAHeader) &&
            graphemeCount(trimmed) <= maximumRecipientCharacters) {
            recipients.push_back(std::move(trimmed));
        }
    }
    return recipients;
}

std::vector<std::string> MailtoParser::splitAddressList(std::string_view text) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == ',' || text[i] == ';') {
            if (i > start) {
                pieces.emplace_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    return pieces;
}

std::string MailtoParser::appendLimited(std::string current, std::string_view value, std::size_t maximum) {
    const std::string trimmed = trimmingWhitespaceAndNewlines(value);
    if (trimmed.empty()) {
        return current;
    }
    if (!current.empty()) {
        if (graphemeCount(current) >= maximum) {
            return current;
        }
        current += "\n" + trimmed;
    } else {
        current = trimmed;
    }
    return graphemePrefix(current, maximum);
}

} // namespace varek::foundation
