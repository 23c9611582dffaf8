#pragma once
// Byte and text buffers that overwrite themselves with zeros when they go,
// for everything decoded from a request (passphrases, keys, payloads) and
// every text that carried a secret.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace openpgp::bridge {

// Overwrites the whole allocation of `bytes`, not only its current length.
void clearBytes(std::vector<std::uint8_t>& bytes);
void clearBytes(std::string& text);

class WipedBytes {
public:
    WipedBytes() = default;
    explicit WipedBytes(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    WipedBytes(const WipedBytes&) = delete;
    WipedBytes& operator=(const WipedBytes&) = delete;
    WipedBytes(WipedBytes&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }
    WipedBytes& operator=(WipedBytes&& other) noexcept;
    ~WipedBytes() { clearBytes(bytes_); }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }
    std::vector<std::uint8_t>& bytes() { return bytes_; }
    std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }
    std::size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }

private:
    std::vector<std::uint8_t> bytes_;
};

// A std::string that is wiped when it goes; the request and response records
// keep their base64 fields in these.
class WipedString : public std::string {
public:
    using std::string::string;
    WipedString() = default;
    WipedString(std::string text) : std::string(std::move(text)) {}
    WipedString(const WipedString&) = default;
    WipedString(WipedString&& other) noexcept : std::string(std::move(static_cast<std::string&>(other))) {}
    WipedString& operator=(const WipedString& other);
    WipedString& operator=(WipedString&& other) noexcept;
    ~WipedString() { clearBytes(*this); }
};

} // namespace openpgp::bridge
