#include "openpgp/Error.h"
#include "openpgp/Library.h"
#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"
#include "openpgp/bridge/KeyHandling.h"

namespace openpgp::bridge {

namespace {

// Characters that would end or nest the name or the address inside a
// "name <address>" user ID.
bool breaksUserId(std::string_view text) {
    return text.find_first_of(std::string_view("\0()<>", 5)) != std::string_view::npos;
}

} // namespace

std::string libraryVersionText() { return std::string(libraryName) + " " + std::string(libraryVersion); }

Response generateOperation(Request request) {
    const auto name = trimmed(request.name);
    const auto email = trimmed(request.email);
    if (name.empty() || email.empty() || email.find('@') == std::string_view::npos) {
        throw BridgeError("A name and valid email address are required");
    }
    if (name.size() > maximumNameBytes || email.size() > maximumEmailBytes) {
        throw BridgeError("OpenPGP identity is too long");
    }
    if (request.lifetimeSeconds < 0) throw BridgeError("Key lifetime cannot be negative");
    SecureBuffer passphrase;
    if (!request.signerPassphrase.empty()) {
        passphrase = decodeBounded(request.signerPassphrase, DecodingLimits::passphrase, "passphrase");
    }

    KeyGenerationOptions options;
    options.version = 4;
    options.primaryType = KeyType::eddsaLegacy;
    options.subkeyType = KeyType::ecdhCurve25519Legacy;
    options.userId = std::string(name) + " <" + std::string(email) + ">";
    options.config.hash = HashAlgorithm::sha256;
    options.config.preferences = Preferences::rfc4880();
    options.config.time = currentTime();
    options.config.keyLifetime = static_cast<std::uint32_t>(request.lifetimeSeconds);

    Key key;
    SecretsGuard guard(key);
    try {
        if (breaksUserId(name) || breaksUserId(email)) {
            throw Error(ErrorCode::invalidArgument, "the user ID contains characters it cannot hold");
        }
        key = generateKey(options);
    } catch (const Error& error) {
        failWrapping("Unable to generate OpenPGP key", error);
    }
    if (!passphrase.empty()) {
        try {
            key.protect(passphrase.view(), KeyProtection::rfc4880());
        } catch (const Error& error) {
            failWrapping("Unable to protect private key", error);
        }
    }

    return keyResponse(key, "Unable to export private key", "Unable to export public key");
}

Response inspectOperation(Request request) {
    if (request.keys.size() != 1) throw BridgeError("Inspect requires exactly one key");
    Key key;
    SecretsGuard guard(key);
    {
        const SecureBuffer bytes = decodeBounded(request.keys.front(), DecodingLimits::key, "key");
        try {
            key = parseKey(bytes.view());
        } catch (const Error& error) {
            failWrapping("Unable to parse OpenPGP key", error);
        }
    }

    Response response;
    response.key = metadataForKey(key);
    try {
        response.publicKey = armoredBase64(key, false);
    } catch (const Error& error) {
        failWrapping("Unable to export public key", error);
    }
    // The key leaves as it came: protected secrets stay protected.
    if (key.hasAnySecret()) {
        try {
            response.privateKey = armoredBase64(key, true);
        } catch (const Error& error) {
            failWrapping("Unable to serialize private key", error);
        }
    }
    return response;
}

Response validatePrivateKeyOperation(Request request) {
    if (request.signerKey.empty()) throw BridgeError("A private key is required");
    Key key = unlockedPrivateKey(request.signerKey, request.signerPassphrase);
    key.clearSecrets();
    return Response{};
}

} // namespace openpgp::bridge
