#pragma once
// What every key operation of the bridge shares: turning request keys into
// parsed and unlocked keys, the key metadata record, and the profiles.

#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"
#include "openpgp/bridge/BridgeRecords.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace openpgp::bridge {

// The most keys one request may carry in a ring.
inline constexpr std::size_t maximumRingSize = 256;

// Clears the secrets of every key it watches when it goes, on success and
// failure alike.
class SecretsGuard {
public:
    SecretsGuard() = default;
    explicit SecretsGuard(Key& key) { watch(key); }
    SecretsGuard(const SecretsGuard&) = delete;
    SecretsGuard& operator=(const SecretsGuard&) = delete;
    ~SecretsGuard() {
        for (auto* key : keys_)
            key->clearSecrets();
    }
    void watch(Key& key) { keys_.push_back(&key); }

private:
    std::vector<Key*> keys_;
};

std::uint32_t currentTime();

// Recipients or verification keys: 1 to 256 base64 keys, private parts
// dropped.
std::vector<Key> publicKeyRing(const std::vector<WipedString>& keys);

// 1 to 256 base64 private keys, unlocked with the passphrases at the same
// positions (or none when `passphrases` is empty). On failure the keys
// unlocked so far are cleared before the error leaves.
std::vector<Key> privateKeyRing(const std::vector<WipedString>& privateKeys,
                                const std::vector<WipedString>& passphrases);

// A base64 private key, unlocked with the base64 passphrase when it is
// locked. The passphrase of a key that is not locked is never decoded.
Key unlockedPrivateKey(std::string_view privateKey, std::string_view passphrase);

// Some secret is kept under a passphrase (GNU stubs never count), whether or
// not this copy has been unlocked or was just protected; the metadata's
// `isLocked` describes the key as it is stored.
bool isPassphraseProtected(const Key& key);

KeyMetadata metadataForKey(const Key& key);
std::string algorithmName(int algorithm);

// Key protection and signature settings of the two profiles: the RFC 9580
// profile for version 6 keys, the RFC 4880 profile for every other version.
KeyProtection protectionForVersion(std::uint8_t version);
SignatureConfig lifecycleConfig(const Key& key);

// Base64 of the key's armored block; the armored text is wiped once encoded.
WipedString armoredBase64(const Key& key, bool withSecret);

// The answer that carries a whole key: its metadata, then the private and
// the public block, each failure named by the caller's sentence ("%w").
Response keyResponse(const Key& key, const std::string& privateFailure, const std::string& publicFailure);

// The longest name and address a new identity may have, in bytes.
inline constexpr std::size_t maximumNameBytes = 256;
inline constexpr std::size_t maximumEmailBytes = 320;

// White space trimmed from both ends.
std::string_view trimmed(std::string_view text);
// A revocation reason text: trimmed and cut to its first 512 code points.
std::string revocationReasonText(std::string_view reason);
RevocationReason revocationReasonFromCode(std::int64_t code);

} // namespace openpgp::bridge
