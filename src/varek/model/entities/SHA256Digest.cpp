#include "varek/model/entities/SHA256Digest.h"

#include "varek/foundation/Hex.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace varek::model {

struct SHA256Hasher::State {
    EVP_MD_CTX* context = nullptr;
};

SHA256Hasher::SHA256Hasher() : state_(std::make_unique<State>()) {
    state_->context = EVP_MD_CTX_new();
    if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(state_->context);
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

SHA256Hasher::~SHA256Hasher() { EVP_MD_CTX_free(state_->context); }

void SHA256Hasher::update(std::string_view data) { update(data.data(), data.size()); }

void SHA256Hasher::update(const void* data, std::size_t size) {
    if (size > 0) EVP_DigestUpdate(state_->context, data, size);
}

SHA256Digest SHA256Hasher::finish() {
    SHA256Digest digest;
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest.bytes.data(), &length);
    return digest;
}

SHA256Digest SHA256Digest::of(std::string_view data) {
    SHA256Hasher hasher;
    hasher.update(data);
    return hasher.finish();
}

std::vector<std::string> SHA256Digest::hexString() const {
    std::vector<std::string> pieces;
    pieces.reserve(bytes.size());
    for (std::uint8_t byte : bytes) {
        std::string piece;
        foundation::hex::append(piece, byte);
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string SHA256Digest::hexText() const { return foundation::hex::encode(bytes); }

} // namespace varek::model
