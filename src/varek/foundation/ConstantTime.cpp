#include "varek/foundation/ConstantTime.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace varek::foundation {

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The common prefix is compared whole; a length difference decides
    // without looking at where the bytes differ.
    const int difference = CRYPTO_memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return (difference == 0) & (a.size() == b.size());
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
    return constantTimeEquals(std::span(reinterpret_cast<const std::uint8_t*>(a.data()), a.size()),
                              std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

} // namespace varek::foundation
