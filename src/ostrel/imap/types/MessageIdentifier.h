#pragma once

#include "ostrel/imap/codec/SequenceSet.h"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::imap {

// A message's UID (stable while the mailbox's UIDVALIDITY holds).
struct UID {
    std::uint32_t value = 0;
    static constexpr std::uint32_t maxValue = UINT32_MAX;
    static UID max() { return UID{maxValue}; }
    auto operator<=>(const UID&) const = default;
};

// A message's position in the selected mailbox.
struct SequenceNumber {
    std::uint32_t value = 0;
    static constexpr std::uint32_t maxValue = UINT32_MAX;
    static SequenceNumber max() { return SequenceNumber{maxValue}; }
    auto operator<=>(const SequenceNumber&) const = default;
};

// Ordered ranges of plain numbers; inserting merges overlapping and touching
// ranges, so a span costs one range however long it is.
class NumberRangeSet {
public:
    using Range = std::pair<std::int64_t, std::int64_t>; // closed

    void insert(std::int64_t first, std::int64_t last);
    bool contains(std::int64_t number) const;
    std::uint64_t count() const;
    bool isEmpty() const { return ranges_.empty(); }
    const std::vector<Range>& ranges() const { return ranges_; }

    // "1-3, 7": pieces split at "," then "-", horizontal white space trimmed;
    // nullopt for any malformed piece. A range written backwards ("5-3")
    // holds the same numbers as written forwards.
    static std::optional<NumberRangeSet> parse(std::string_view text);

private:
    std::vector<Range> ranges_;
};

// A set of identifiers of one kind (UID or SequenceNumber); the kind picks
// the UID or the plain form of the commands built from it.
template <class Identifier>
class MessageIdentifierSet {
public:
    static constexpr bool isUID = std::is_same_v<Identifier, UID>;

    MessageIdentifierSet() = default;
    explicit MessageIdentifierSet(Identifier identifier) { insert(identifier); }
    explicit MessageIdentifierSet(const std::vector<Identifier>& identifiers) {
        for (auto identifier : identifiers)
            insert(identifier);
    }
    MessageIdentifierSet(Identifier first, Identifier last) { insert(first, last); }
    static MessageIdentifierSet startingAt(Identifier first) {
        MessageIdentifierSet set;
        set.insert(first, Identifier::max());
        return set;
    }
    static std::optional<MessageIdentifierSet> parse(std::string_view text) {
        auto numbers = NumberRangeSet::parse(text);
        if (!numbers) return std::nullopt;
        MessageIdentifierSet set;
        set.numbers_ = std::move(*numbers);
        return set;
    }

    void insert(Identifier identifier) { numbers_.insert(identifier.value, identifier.value); }
    void insert(Identifier first, Identifier last) { numbers_.insert(first.value, last.value); }
    void insertNumbers(std::int64_t first, std::int64_t last) { numbers_.insert(first, last); }
    bool contains(Identifier identifier) const { return numbers_.contains(identifier.value); }
    std::uint64_t count() const { return numbers_.count(); }
    bool isEmpty() const { return numbers_.isEmpty(); }
    const std::vector<NumberRangeSet::Range>& ranges() const { return numbers_.ranges(); }
    const NumberRangeSet& numbers() const { return numbers_; }

    // Members outside 0...2^32-1 (only the plain-number forms and parse()
    // can make them) are left out, as wireSet() leaves them out.
    std::vector<Identifier> toArray() const {
        std::vector<Identifier> out;
        for (auto [first, last] : numbers_.ranges()) {
            if (last < 0 || first > UINT32_MAX) continue;
            auto low = std::max<std::int64_t>(first, 0);
            auto high = std::min<std::int64_t>(last, UINT32_MAX);
            for (auto value = low; value <= high; ++value)
                out.push_back(Identifier{static_cast<std::uint32_t>(value)});
        }
        return out;
    }

    // The codec's set; nullopt when empty. Members outside 0...2^32-1 are
    // clamped away (no caller makes them).
    std::optional<SequenceSet> wireSet() const {
        std::vector<SequenceSet::Range> ranges;
        for (auto [first, last] : numbers_.ranges()) {
            if (last < 0 || first > UINT32_MAX) continue;
            ranges.push_back({static_cast<std::uint32_t>(std::max<std::int64_t>(first, 0)),
                              static_cast<std::uint32_t>(std::min<std::int64_t>(last, UINT32_MAX))});
        }
        if (ranges.empty()) return std::nullopt;
        return SequenceSet(std::move(ranges));
    }
    SequenceSet nonEmptyWireSet() const { return wireSet().value_or(SequenceSet{}); }

private:
    NumberRangeSet numbers_;
};

using UIDSet = MessageIdentifierSet<UID>;
using SequenceNumberSet = MessageIdentifierSet<SequenceNumber>;

} // namespace ostrel::imap
