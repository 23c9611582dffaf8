#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace varek::foundation {

// The generator failed; weak or zero bytes are never handed out instead.
class SecureRandomError : public std::runtime_error {
public:
    // `status` is the generator's error code (OpenSSL's packed error, or the
    // call's own result when its error queue is empty).
    explicit SecureRandomError(std::int32_t status);
    std::int32_t status() const noexcept { return status_; }

private:
    std::int32_t status_;
};

class SecureRandom {
public:
    // `count` cryptographically strong bytes from the system generator
    // (OpenSSL's default DRBG, seeded by the kernel). Thread-safe.
    static std::vector<std::uint8_t> bytes(std::size_t count);

    // The sixteen bytes of a new random (version 4) UUID.
    static std::array<std::uint8_t, 16> uuidBytes();

    // A new random (version 4) UUID in its canonical upper-case text form,
    // 36 characters.
    static std::string uuidText();
};

} // namespace varek::foundation
