#include "ostrel/imap/types/MessageIdentifier.h"

#include <algorithm>
#include <charconv>

namespace ostrel::imap {

namespace {

std::string_view trimHorizontal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<std::int64_t> decimal(std::string_view text) {
    text = trimHorizontal(text);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Whether `later` starts at most one past `earlier` ends, so the two ranges
// merge; written without `earlier + 1`, which overflows at the largest value.
bool touches(std::int64_t earlier, std::int64_t later) {
    return later <= earlier || static_cast<std::uint64_t>(later) - static_cast<std::uint64_t>(earlier) == 1;
}

} // namespace

void NumberRangeSet::insert(std::int64_t first, std::int64_t last) {
    if (last < first) std::swap(first, last);
    // First range that could touch [first, last]: its end reaches first - 1.
    auto begin = std::lower_bound(ranges_.begin(), ranges_.end(), first,
                                  [](const Range& range, std::int64_t value) { return !touches(range.second, value); });
    auto end = begin;
    while (end != ranges_.end() && touches(last, end->first)) {
        first = std::min(first, end->first);
        last = std::max(last, end->second);
        ++end;
    }
    begin = ranges_.erase(begin, end);
    ranges_.insert(begin, Range{first, last});
}

bool NumberRangeSet::contains(std::int64_t number) const {
    auto found = std::lower_bound(ranges_.begin(), ranges_.end(), number,
                                  [](const Range& range, std::int64_t value) { return range.second < value; });
    return found != ranges_.end() && found->first <= number;
}

std::uint64_t NumberRangeSet::count() const {
    // Saturates: the full 64-bit span holds one more number than a count can.
    std::uint64_t total = 0;
    for (auto [first, last] : ranges_) {
        auto span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
        if (span == UINT64_MAX || total > UINT64_MAX - span - 1) return UINT64_MAX;
        total += span + 1;
    }
    return total;
}

std::optional<NumberRangeSet> NumberRangeSet::parse(std::string_view text) {
    NumberRangeSet set;
    while (true) {
        auto comma = text.find(',');
        auto piece = text.substr(0, comma);
        auto dash = piece.find('-');
        if (dash == std::string_view::npos) {
            auto number = decimal(piece);
            if (!number) return std::nullopt;
            set.insert(*number, *number);
        } else {
            if (piece.find('-', dash + 1) != std::string_view::npos) return std::nullopt;
            auto first = decimal(piece.substr(0, dash));
            auto last = decimal(piece.substr(dash + 1));
            if (!first || !last) return std::nullopt;
            set.insert(*first, *last);
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return set;
}

} // namespace ostrel::imap
