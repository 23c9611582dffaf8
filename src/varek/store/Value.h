#pragma once
// The values a stored attribute can hold, one alternative per attribute kind
// of the schema. An absent value (an optional attribute left empty, or "nil"
// in a predicate) is std::monostate.

#include <array>
#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace varek::store {

// A 128-bit identifier in the RFC 9562 layout. Stored as 16 bytes, so byte
// order equals the order of the hyphenated text and keyset paging by id works.
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A new random (version 4) identifier from the system's secure generator.
    static Uuid random();
    // Parses the 36-character hyphenated form, either letter case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;      // lower case
    std::string toUpperString() const; // upper case, the form used in folder names

    auto operator<=>(const Uuid&) const = default;
};

// A point in time with microsecond precision, stored as microseconds since
// the Unix epoch.
using Date = std::chrono::sys_time<std::chrono::microseconds>;
using Bytes = std::vector<std::uint8_t>;
using StringList = std::vector<std::string>;

using Value = std::variant<std::monostate, bool, std::int64_t, std::string, Uuid, Date, Bytes, StringList>;

inline bool isNull(const Value& value) { return std::holds_alternative<std::monostate>(value); }

// The current time at the store's precision.
Date now();

// A short, log-safe description of the kind of a value ("string", "uuid"...).
std::string_view valueKindName(const Value& value);

} // namespace varek::store

template <>
struct std::hash<varek::store::Uuid> {
    std::size_t operator()(const varek::store::Uuid& id) const noexcept {
        std::size_t h = 0;
        for (auto b : id.bytes) {
            h = h * 131 + b;
        }
        return h;
    }
};
