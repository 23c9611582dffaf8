#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// The wire form of a sequence set or UID set (RFC 3501 sequence-set, RFC 4315
// uid-set): ranges in the order written. `*` is kept as `star`.
class SequenceSet {
public:
    static constexpr std::uint32_t star = UINT32_MAX;

    struct Range {
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        bool operator==(const Range&) const = default;
    };

    SequenceSet() = default;
    explicit SequenceSet(std::vector<Range> ranges) : ranges_(std::move(ranges)) {}

    // Reads "1,3:5,7:*"; nullopt when the text is not a sequence set (a zero,
    // an empty element, a stray character).
    static std::optional<SequenceSet> parse(std::string_view text);

    const std::vector<Range>& ranges() const { return ranges_; }
    bool empty() const { return ranges_.empty(); }

    // Every number of the set, ascending and without repeats; `star` is not
    // expanded and sets over `limit` numbers give nullopt.
    std::optional<std::vector<std::uint32_t>> expanded(std::size_t limit = 1'000'000) const;

    // "1,3:5"; ranges written as given (first before last when they differ).
    std::string text() const;

    bool operator==(const SequenceSet&) const = default;

private:
    std::vector<Range> ranges_;
};

} // namespace ostrel::imap
