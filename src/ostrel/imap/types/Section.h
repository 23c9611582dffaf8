#pragma once

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::imap {

// A body part's number (RFC 3501 section-part): {1, 2} is part 1.2. Built
// from numbers or text it is never empty (the whole message's first part,
// 1); a stored empty list is kept as stored.
struct Section {
    std::vector<std::int64_t> numbers;

    Section() : numbers{1} {}
    Section(std::initializer_list<std::int64_t> list) : Section(std::vector<std::int64_t>(list)) {}
    explicit Section(std::vector<std::int64_t> list) : numbers(std::move(list)) {
        if (numbers.empty()) numbers = {1};
    }
    // "1.2.3"; pieces that are not signed decimal numbers are skipped.
    static Section fromString(std::string_view text);

    // The dotted text; empty for an empty list.
    std::string description() const;

    bool operator==(const Section&) const = default;
    // Element by element; a leading part sorts first.
    std::strong_ordering operator<=>(const Section& other) const { return numbers <=> other.numbers; }
};

void to_json(nlohmann::json& json, const Section& section);
void from_json(const nlohmann::json& json, Section& section);

} // namespace ostrel::imap

template <>
struct std::hash<ostrel::imap::Section> {
    std::size_t operator()(const ostrel::imap::Section& section) const;
};
