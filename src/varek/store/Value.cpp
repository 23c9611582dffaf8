#include "varek/store/Value.h"

#include "varek/foundation/Hex.h"
#include "varek/foundation/SecureRandom.h"

namespace varek::store {

Uuid Uuid::random() { return Uuid{foundation::SecureRandom::uuidBytes()}; }

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Uuid id;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        const int high = foundation::hex::digitValue(text[i]);
        const int low = foundation::hex::digitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string Uuid::toString() const { return foundation::hex::uuidText(bytes, foundation::hex::lowerDigits); }

std::string Uuid::toUpperString() const { return foundation::hex::uuidText(bytes, foundation::hex::upperDigits); }

Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string_view valueKindName(const Value& value) {
    static constexpr std::string_view names[] = {"nil",  "boolean", "integer", "string",
                                                 "uuid", "date",    "data",    "string list"};
    return names[value.index()];
}

} // namespace varek::store
