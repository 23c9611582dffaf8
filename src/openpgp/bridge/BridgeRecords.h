#pragma once
// The records of the bridge's JSON wire. An absent request field reads as
// empty, false or zero; keys the bridge does not know are ignored. Every
// base64 field of both records is a WipedString, since it may carry a
// passphrase or a private key.

#include "openpgp/SecureBuffer.h"
#include "openpgp/bridge/WipedBytes.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace openpgp::bridge {

// A large base64 field as the request text carries it. Without escapes, the
// usual case, it is a view into that text, which the request must not
// outlive; with them, its unescaped copy.
class WireText {
public:
    WireText() = default;
    WireText(std::string_view text) : owned_(std::string(text)) {}
    operator std::string_view() const { return owned_.empty() ? borrowed_ : std::string_view(owned_); }
    bool empty() const { return std::string_view(*this).empty(); }
    // A repeated key replaces the value; an earlier copy is wiped first.
    void borrow(std::string_view text) {
        clearBytes(owned_);
        borrowed_ = text;
    }
    WipedString& own() {
        borrowed_ = {};
        return owned_;
    }
    // Drops the text once its bytes are decoded.
    void release() {
        WipedString().swap(owned_);
        borrowed_ = {};
    }

private:
    std::string_view borrowed_;
    WipedString owned_;
};

struct Request {
    std::string operation;
    WireText data;
    WireText signature;
    std::vector<WipedString> keys;
    std::vector<WipedString> privateKeys;
    std::vector<WipedString> passphrases;
    WipedString signerKey;
    WipedString signerPassphrase;
    bool armor = false;
    bool textMode = false;
    std::string signatureKind;
    std::string name;
    std::string email;
    std::int32_t lifetimeSeconds = 0;
    WipedString newPassphrase;
    std::string userID;
    std::string reason;
    std::int64_t reasonCode = 0;
    std::string subkeyKind;
};

struct KeyMetadata {
    std::string fingerprint;
    std::string keyID;
    std::vector<std::string> keyIdentifiers;
    std::vector<std::string> userIDs;
    std::string algorithm;
    std::int64_t keySize = 0;
    std::int64_t createdAt = 0;
    std::optional<std::int64_t> expiresAt;
    bool hasSecretKey = false;
    bool isLocked = false;
    bool isRevoked = false;
    bool isExpired = false;
    bool canEncrypt = false;
    bool canSign = false;
    std::int64_t packetVersion = 0;
};

struct Response {
    bool ok = false;
    std::string error;
    std::string version;
    WipedString data;
    // Bytes sent as `data`, in base64 written straight into the response
    // text, so a large output is never held as a second, encoded copy. Set
    // either this or `data`, not both.
    SecureBuffer binaryData;
    WipedString publicKey;
    WipedString privateKey;
    std::optional<KeyMetadata> key;
    bool wasSigned = false;
    bool signatureValid = false;
    std::string signerKeyID;
    std::int64_t signatureDate = 0;
    std::string signatureState;
};

// `data` and `signature` may point into `text`, which must outlive the
// request. Throws BridgeError "Invalid request: ..." for malformed JSON, a top level
// that is not an object, or a known field of the wrong type or range. A
// null reads like an absent field.
Request parseRequest(std::string_view text);

// The response's JSON text; fields that are empty, false or zero are left
// out, except `ok`. Text that is not UTF-8 is written with replacement
// characters rather than failing the whole response.
WipedString encodeResponse(const Response& response);

// The text encodeResponse returns, measured before it is written, so that it
// can be written once into a buffer the caller allocates at its final size.
// The response must outlive this.
class ResponseText {
public:
    explicit ResponseText(const Response& response);
    std::size_t size() const { return size_; }
    // Writes size() characters, without a terminator.
    void writeTo(char* out) const;

private:
    std::array<std::pair<const char*, const WipedString*>, 3> secrets() const;

    const Response& response_;
    std::string head_;
    std::string tail_;
    std::size_t size_ = 0;
};

} // namespace openpgp::bridge
