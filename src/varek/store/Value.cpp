#include "varek/store/Value.h"

#include "varek/foundation/SecureRandom.h"

#include <algorithm>

namespace varek::store {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string format(const Uuid& id, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[id.bytes[i] >> 4]);
        out.push_back(digits[id.bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

Uuid Uuid::random() {
    Uuid id;
    const auto random = foundation::SecureRandom::bytes(id.bytes.size());
    std::copy(random.begin(), random.end(), id.bytes.begin());
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0f) | 0x40);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3f) | 0x80);
    return id;
}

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
        const int high = hexDigit(text[i]);
        const int low = hexDigit(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        id.bytes[byte++] = static_cast<std::uint8_t>(high * 16 + low);
        i += 2;
    }
    return id;
}

std::string Uuid::toString() const { return format(*this, "0123456789abcdef"); }

std::string Uuid::toUpperString() const { return format(*this, "0123456789ABCDEF"); }

Date now() { return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now()); }

std::string_view valueKindName(const Value& value) {
    static constexpr std::string_view names[] = {"nil", "boolean", "integer", "string", "uuid", "date", "data", "string list"};
    return names[value.index()];
}

} // namespace varek::store
