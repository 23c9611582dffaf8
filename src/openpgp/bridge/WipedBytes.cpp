#include "openpgp/bridge/WipedBytes.h"

#include <openssl/crypto.h>

namespace openpgp::bridge {

void clearBytes(std::string& text) {
    // The small-string buffer and a heap buffer both span capacity() bytes.
    if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

WipedString& WipedString::operator=(const WipedString& other) {
    if (this != &other) {
        clearBytes(*this);
        std::string::operator=(other);
    }
    return *this;
}

WipedString& WipedString::operator=(WipedString&& other) noexcept {
    if (this != &other) {
        clearBytes(*this);
        std::string::operator=(std::move(static_cast<std::string&>(other)));
    }
    return *this;
}

} // namespace openpgp::bridge
