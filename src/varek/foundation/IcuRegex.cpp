#include "varek/foundation/IcuRegex.h"

namespace varek::foundation {

std::optional<IcuRegex> IcuRegex::compile(std::string_view pattern, int timeLimit) {
    auto regex = ostrel::text::Regex::compile(pattern, 0, timeLimit);
    if (!regex) {
        return std::nullopt;
    }
    return IcuRegex(std::move(*regex));
}

IcuRegex::Outcome IcuRegex::matches(std::string_view text, bool firstOnly) const {
    auto scan = regex_.scan(text, firstOnly);
    Outcome outcome;
    outcome.timedOut = !scan.complete;
    outcome.matches.reserve(scan.matches.size());
    for (const auto& found : scan.matches) {
        Match match{found.begin(), found.end(), {}};
        for (std::size_t group = 1; group < found.groups.size(); ++group) {
            if (found.matched(group)) {
                match.groups.emplace_back(std::string(found.group(text, group)));
            } else {
                match.groups.emplace_back();
            }
        }
        outcome.matches.push_back(std::move(match));
    }
    return outcome;
}

std::optional<std::string> IcuRegex::replacingAll(std::string_view text, std::string_view replacement) const {
    return regex_.replacingAll(text, replacement);
}

} // namespace varek::foundation
