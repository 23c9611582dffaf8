#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

// A SHA-256 digest and its one text form: 64 lower-case hexadecimal digits,
// two per byte, in byte order. Content hashes and identity fingerprints are
// stored and compared in this form.
struct SHA256Digest {
    std::array<std::uint8_t, 32> bytes{};

    static SHA256Digest of(std::string_view data);

    // The 32 two-digit pieces ("%02x"), in digest order.
    std::vector<std::string> hexString() const;
    // The pieces joined without separator.
    std::string hexText() const;

    bool operator==(const SHA256Digest&) const = default;
};

// Incremental hashing for callers that feed several pieces.
class SHA256Hasher {
public:
    SHA256Hasher();
    ~SHA256Hasher();
    SHA256Hasher(const SHA256Hasher&) = delete;
    SHA256Hasher& operator=(const SHA256Hasher&) = delete;

    void update(std::string_view data);
    void update(const void* data, std::size_t size);
    SHA256Digest finish();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace varek::model
