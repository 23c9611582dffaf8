#pragma once
// The records of the bridge's JSON wire. An absent request field reads as
// empty, false or zero; keys the bridge does not know are ignored. Every
// base64 field of both records is a WipedString, since it may carry a
// passphrase or a private key.

#include "openpgp/bridge/WipedBytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace openpgp::bridge {

struct Request {
    std::string operation;
    WipedString data;
    WipedString signature;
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
    WipedString publicKey;
    WipedString privateKey;
    std::optional<KeyMetadata> key;
    bool wasSigned = false;
    bool signatureValid = false;
    std::string signerKeyID;
    std::int64_t signatureDate = 0;
    std::string signatureState;
};

// Throws BridgeError "Invalid request: ..." for malformed JSON, a top level
// that is not an object, or a known field of the wrong type or range. A
// null reads like an absent field.
Request parseRequest(std::string_view text);

// The response's JSON text; fields that are empty, false or zero are left
// out, except `ok`. Text that is not UTF-8 is written with replacement
// characters rather than failing the whole response.
WipedString encodeResponse(const Response& response);

} // namespace openpgp::bridge
