#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/IcuRegex.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/compose/ComposeValueTypes.h"

#include <vector>

namespace varek::model {
namespace {

bool isValidAddress(std::string_view text) { return foundation::parseEmailAddress(text).has_value(); }

const std::optional<foundation::IcuRegex>& nameAndAddressPattern() {
    static const auto pattern = foundation::IcuRegex::compile(R"re(^(?:"?([^"<]*)"?\s*)?<([^>]+)>$)re");
    return pattern;
}

EmailRecipient newRecipient(std::optional<std::string> name, std::string address) {
    return EmailRecipient{store::Uuid::random(), std::move(name), std::move(address)};
}

} // namespace

std::optional<EmailRecipient> EmailRecipient::parse(std::string_view text) {
    const std::string trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    if (trimmed.empty() || trimmed.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
        return std::nullopt;
    if (const auto& pattern = nameAndAddressPattern()) {
        auto outcome = pattern->matches(trimmed, true);
        if (!outcome.timedOut && !outcome.matches.empty()) {
            const auto& groups = outcome.matches.front().groups;
            std::string address = foundation::trimmingWhitespace(groups.size() > 1 && groups[1] ? *groups[1] : "");
            if (!isValidAddress(address)) return std::nullopt;
            std::optional<std::string> name;
            if (!groups.empty() && groups[0]) {
                std::string trimmedName = foundation::trimmingWhitespace(*groups[0]);
                if (!trimmedName.empty()) name = std::move(trimmedName);
            }
            return newRecipient(std::move(name), std::move(address));
        }
    }
    if (isValidAddress(trimmed)) return newRecipient(std::nullopt, trimmed);
    return std::nullopt;
}

std::optional<std::string>
EmailRecipient::takeCompletedEntries(std::string_view text, const std::function<bool(const std::string&)>& handler) {
    std::vector<std::string> completed;
    std::string current;
    bool insideQuotes = false;
    bool insideAngleBrackets = false;
    bool escapeNext = false;
    const auto boundaries = foundation::graphemeBoundaries(text);
    for (std::size_t index = 0; index + 1 < boundaries.size(); ++index) {
        const std::string_view character = text.substr(boundaries[index], boundaries[index + 1] - boundaries[index]);
        if (escapeNext) {
            current += character;
            escapeNext = false;
        } else if (character == "\"") {
            current += character;
            insideQuotes = !insideQuotes;
        } else if (insideQuotes) {
            current += character;
            if (character == "\\") escapeNext = true;
        } else if (character == "<") {
            current += character;
            insideAngleBrackets = true;
        } else if (character == ">") {
            current += character;
            insideAngleBrackets = false;
        } else if ((character == "," || character == ";") && !insideAngleBrackets) {
            completed.push_back(std::move(current));
            current.clear();
            insideQuotes = insideAngleBrackets = escapeNext = false;
        } else {
            current += character;
        }
    }
    if (completed.empty()) return std::nullopt;

    std::vector<std::string> leftOver;
    for (const std::string& entry : completed) {
        std::string trimmed = foundation::trimmingWhitespaceAndNewlines(entry);
        if (!trimmed.empty() && !handler(trimmed)) leftOver.push_back(std::move(trimmed));
    }
    if (std::string rest = foundation::trimmingWhitespaceAndNewlines(current); !rest.empty())
        leftOver.push_back(std::move(rest));

    std::string result;
    for (const std::string& entry : leftOver) {
        if (!result.empty()) result += "; ";
        result += entry;
    }
    return result;
}

} // namespace varek::model
