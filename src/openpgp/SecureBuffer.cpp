#include "openpgp/SecureBuffer.h"

#include "openpgp/Error.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>

namespace openpgp {

void wipe(void* data, std::size_t size) noexcept {
    if (data != nullptr && size > 0) {
        OPENSSL_cleanse(data, size);
    }
}

void wipe(Bytes& bytes) noexcept { wipe(bytes.data(), bytes.size()); }

void wipe(std::string& text) noexcept { wipe(text.data(), text.size()); }

bool constantTimeEqual(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

SecureBuffer::SecureBuffer(std::size_t size) : bytes_(size, 0) {}

SecureBuffer::SecureBuffer(ByteView bytes) : bytes_(bytes.begin(), bytes.end()) {}

SecureBuffer::SecureBuffer(std::initializer_list<std::uint8_t> bytes) : bytes_(bytes) {}

SecureBuffer::SecureBuffer(const SecureBuffer& other) : bytes_(other.bytes_) {}

SecureBuffer::SecureBuffer(SecureBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) { other.bytes_.clear(); }

SecureBuffer& SecureBuffer::operator=(const SecureBuffer& other) {
    if (this != &other) {
        clear();
        bytes_ = other.bytes_;
    }
    return *this;
}

SecureBuffer& SecureBuffer::operator=(SecureBuffer&& other) noexcept {
    if (this != &other) {
        clear();
        bytes_ = std::move(other.bytes_);
        other.bytes_.clear();
    }
    return *this;
}

SecureBuffer::~SecureBuffer() { clear(); }

void SecureBuffer::reserve(std::size_t capacity) {
    if (capacity <= bytes_.capacity()) {
        return;
    }
    // Moving to a new allocation by hand, so the old one is wiped first.
    std::vector<std::uint8_t> grown;
    grown.reserve(capacity);
    grown.assign(bytes_.begin(), bytes_.end());
    wipe(bytes_.data(), bytes_.size());
    bytes_.swap(grown);
}

void SecureBuffer::append(ByteView bytes) {
    if (bytes_.size() + bytes.size() > bytes_.capacity()) {
        reserve(std::max(bytes_.size() + bytes.size(), bytes_.capacity() * 2));
    }
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
}

void SecureBuffer::push_back(std::uint8_t byte) { append(ByteView(&byte, 1)); }

void SecureBuffer::resize(std::size_t size) {
    if (size < bytes_.size()) {
        wipe(bytes_.data() + size, bytes_.size() - size);
    } else {
        reserve(size);
    }
    bytes_.resize(size, 0);
}

void SecureBuffer::clear() noexcept {
    wipe(bytes_.data(), bytes_.size());
    bytes_.clear();
}

SecureBuffer SecureBuffer::random(std::size_t size) {
    SecureBuffer out(size);
    if (size > 0 && RAND_bytes(out.data(), static_cast<int>(size)) != 1) {
        throw Error(ErrorCode::cryptoFailure, "The random number generator failed");
    }
    return out;
}

} // namespace openpgp
