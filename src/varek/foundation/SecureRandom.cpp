#include "varek/foundation/SecureRandom.h"

#include "varek/foundation/Hex.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>

namespace varek::foundation {

namespace {

std::string describeStatus(std::int32_t status) {
    if (status != 0) {
        if (const char* reason =
                ERR_reason_error_string(static_cast<unsigned long>(static_cast<std::uint32_t>(status)))) {
            return reason;
        }
    }
    return "Secure random generation failed (" + std::to_string(status) + ").";
}

} // namespace

SecureRandomError::SecureRandomError(std::int32_t status)
    : std::runtime_error(describeStatus(status)), status_(status) {}

std::vector<std::uint8_t> SecureRandom::bytes(std::size_t count) {
    std::vector<std::uint8_t> buffer(count, 0);
    std::size_t filled = 0;
    // One call covers every realistic count; the loop only exists because the
    // call takes an int.
    do {
        const auto chunk = static_cast<int>(std::min<std::size_t>(count - filled, INT_MAX));
        ERR_clear_error();
        const int result = RAND_bytes(buffer.data() + filled, chunk);
        if (result != 1) {
            const unsigned long packed = ERR_get_error();
            throw SecureRandomError(packed != 0 ? static_cast<std::int32_t>(packed) : result);
        }
        filled += static_cast<std::size_t>(chunk);
    } while (filled < count);
    return buffer;
}

std::array<std::uint8_t, 16> SecureRandom::uuidBytes() {
    const auto random = bytes(16);
    std::array<std::uint8_t, 16> raw{};
    std::copy(random.begin(), random.end(), raw.begin());
    // Version 4, RFC 9562 variant.
    raw[6] = static_cast<std::uint8_t>((raw[6] & 0x0F) | 0x40);
    raw[8] = static_cast<std::uint8_t>((raw[8] & 0x3F) | 0x80);
    return raw;
}

std::string SecureRandom::uuidText() { return hex::uuidText(uuidBytes(), hex::upperDigits); }

} // namespace varek::foundation
