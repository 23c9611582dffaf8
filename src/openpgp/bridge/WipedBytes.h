#pragma once
// Texts that overwrite themselves with zeros when they go, for every request
// and response field that may carry a passphrase or a private key. Decoded
// bytes live in the library's SecureBuffer.

#include <string>

namespace openpgp::bridge {

// Overwrites the whole allocation of `text`, not only its current length,
// and empties it.
void clearBytes(std::string& text);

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
