#pragma once
// The application's side of the OpenPGP bridge: its JSON records and the one
// call that crosses into it.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace varek::crypto {

class EmbeddedOpenPGPBridge {
public:
    // Every field but `operation` is left out of the JSON when absent. Byte
    // values are standard padded base64; times are seconds since 1970.
    struct Request {
        std::string operation;
        std::optional<std::string> data;
        std::optional<std::string> signature;
        std::optional<std::vector<std::string>> keys;
        std::optional<std::vector<std::string>> privateKeys;
        std::optional<std::vector<std::string>> passphrases;
        std::optional<std::string> signerKey;
        std::optional<std::string> signerPassphrase;
        std::optional<bool> armor;
        std::optional<bool> textMode;
        std::optional<std::string> signatureKind;
        std::optional<std::string> name;
        std::optional<std::string> email;
        std::optional<std::int32_t> lifetimeSeconds;
        std::optional<std::string> newPassphrase;
        std::optional<std::string> userID;
        std::optional<std::string> reason;
        std::optional<std::int64_t> reasonCode;
        std::optional<std::string> subkeyKind;

        Request() = default;
        explicit Request(std::string operationName) : operation(std::move(operationName)) {}
    };

    // Stored inside key vault records too, so it both decodes and encodes.
    struct KeyMetadata {
        std::string fingerprint;
        std::string keyID;
        std::optional<std::vector<std::string>> keyIdentifiers;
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

        bool operator==(const KeyMetadata&) const = default;
    };

    struct Response {
        bool ok = false;
        std::optional<std::string> error;
        std::optional<std::string> version;
        std::optional<std::string> data;
        std::optional<std::string> publicKey;
        std::optional<std::string> privateKey;
        std::optional<KeyMetadata> key;
        std::optional<bool> wasSigned;
        std::optional<bool> signatureValid;
        std::optional<std::string> signerKeyID;
        std::optional<std::int64_t> signatureDate;
        std::optional<std::string> signatureState;
    };

    static constexpr std::size_t maximumRequestSize = 96 * 1024 * 1024;

    // Runs one bridge call on the calling thread and blocks it for the call's
    // length. Throws OpenPGPEngineError: operationFailed for an oversized
    // request or a response with `ok` false, malformedResponse for a missing
    // or undecodable response. The request and response texts are wiped once
    // read, since they carry passphrases and private keys.
    static Response execute(const Request& request);

    // The two C functions a call goes through; tests put a scripted bridge
    // in their place to reach the answers the real one never gives.
    struct CInterface {
        char* (*execute)(const char*);
        void (*release)(char*);
    };
    static Response execute(const Request& request, const CInterface& bridge);
};

void to_json(nlohmann::json& json, const EmbeddedOpenPGPBridge::Request& request);
void to_json(nlohmann::json& json, const EmbeddedOpenPGPBridge::KeyMetadata& key);
// Throws nlohmann::json::exception for a missing required field or a wrong type.
void from_json(const nlohmann::json& json, EmbeddedOpenPGPBridge::KeyMetadata& key);
void from_json(const nlohmann::json& json, EmbeddedOpenPGPBridge::Response& response);

} // namespace varek::crypto
