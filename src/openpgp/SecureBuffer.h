#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace openpgp {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Overwrites memory in a way the optimiser cannot drop.
void wipe(void* data, std::size_t size) noexcept;
void wipe(Bytes& bytes) noexcept;
void wipe(std::string& text) noexcept;

// Compares in time that depends only on the lengths, so a check value or tag
// never leaks how many of its leading bytes were right.
bool constantTimeEqual(ByteView a, ByteView b) noexcept;

inline ByteView view(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A byte buffer for key material and passphrases: every copy it makes or
// drops is wiped, so no secret outlives the object that owned it.
class SecureBuffer {
public:
    SecureBuffer() = default;
    explicit SecureBuffer(std::size_t size);
    explicit SecureBuffer(ByteView bytes);
    // Takes the bytes over without a copy; from here on they are wiped.
    explicit SecureBuffer(Bytes&& bytes) noexcept : bytes_(std::move(bytes)) { bytes.clear(); }
    SecureBuffer(std::initializer_list<std::uint8_t> bytes);
    SecureBuffer(const SecureBuffer& other);
    SecureBuffer(SecureBuffer&& other) noexcept;
    SecureBuffer& operator=(const SecureBuffer& other);
    SecureBuffer& operator=(SecureBuffer&& other) noexcept;
    ~SecureBuffer();

    std::uint8_t* data() noexcept { return bytes_.data(); }
    const std::uint8_t* data() const noexcept { return bytes_.data(); }
    std::size_t size() const noexcept { return bytes_.size(); }
    bool empty() const noexcept { return bytes_.empty(); }
    std::uint8_t& operator[](std::size_t i) noexcept { return bytes_[i]; }
    std::uint8_t operator[](std::size_t i) const noexcept { return bytes_[i]; }
    ByteView view() const noexcept { return {bytes_.data(), bytes_.size()}; }
    std::span<std::uint8_t> span() noexcept { return {bytes_.data(), bytes_.size()}; }
    operator ByteView() const noexcept { return view(); }

    // Growth never leaves an unwiped old allocation behind.
    void append(ByteView bytes);
    void push_back(std::uint8_t byte);
    void resize(std::size_t size);
    void reserve(std::size_t capacity);
    void clear() noexcept;

    static SecureBuffer random(std::size_t size);

private:
    std::vector<std::uint8_t> bytes_;
};

} // namespace openpgp
