#pragma once

#include <optional>
#include <string_view>
#include <utility>

namespace varek::model {

// The stored text forms of an enumeration: exact, case-sensitive matching
// both ways; a text that is no raw value gives no case.
template <class Enum, std::size_t N>
struct RawValueTable {
    std::pair<Enum, std::string_view> entries[N];

    constexpr std::string_view rawValue(Enum value) const {
        for (const auto& entry : entries) {
            if (entry.first == value) {
                return entry.second;
            }
        }
        return {};
    }

    constexpr std::optional<Enum> fromRawValue(std::string_view text) const {
        for (const auto& entry : entries) {
            if (entry.second == text) {
                return entry.first;
            }
        }
        return std::nullopt;
    }
};

template <class Enum, class... Entries>
RawValueTable(Entries...) -> RawValueTable<Enum, sizeof...(Entries)>;

} // namespace varek::model
