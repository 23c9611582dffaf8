#include "ostrel/imap/codec/SequenceSet.h"

#include <algorithm>
#include <charconv>

namespace ostrel::imap {

namespace {

std::optional<std::uint32_t> parseNumber(std::string_view text) {
    if (text == "*") {
        return SequenceSet::star;
    }
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > UINT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

void appendNumber(std::string& out, std::uint32_t value) {
    if (value == SequenceSet::star) {
        out += '*';
    } else {
        out += std::to_string(value);
    }
}

} // namespace

std::optional<SequenceSet> SequenceSet::parse(std::string_view text) {
    std::vector<Range> ranges;
    while (true) {
        auto comma = text.find(',');
        auto element = text.substr(0, comma);
        auto colon = element.find(':');
        auto first = parseNumber(element.substr(0, colon));
        auto last = colon == std::string_view::npos ? first : parseNumber(element.substr(colon + 1));
        if (!first || !last) {
            return std::nullopt;
        }
        ranges.push_back({std::min(*first, *last), std::max(*first, *last)});
        if (comma == std::string_view::npos) {
            break;
        }
        text.remove_prefix(comma + 1);
    }
    return SequenceSet(std::move(ranges));
}

std::optional<std::vector<std::uint32_t>> SequenceSet::expanded(std::size_t limit) const {
    std::vector<std::uint32_t> values;
    for (const auto& range : ranges_) {
        if (range.last == star && range.first != star) {
            return std::nullopt;
        }
        if (range.last - range.first >= limit || values.size() + (range.last - range.first) >= limit) {
            return std::nullopt;
        }
        for (std::uint64_t value = range.first; value <= range.last; ++value) {
            values.push_back(static_cast<std::uint32_t>(value));
        }
    }
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

std::string SequenceSet::text() const {
    std::string out;
    for (const auto& range : ranges_) {
        if (!out.empty()) {
            out += ',';
        }
        appendNumber(out, range.first);
        if (range.last != range.first) {
            out += ':';
            appendNumber(out, range.last);
        }
    }
    return out;
}

} // namespace ostrel::imap
