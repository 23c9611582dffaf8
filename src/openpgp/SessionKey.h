#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "openpgp/Algorithms.h"
#include "openpgp/KeyPacket.h"
#include "openpgp/Limits.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

struct SessionKey {
    // Unknown (plaintext) for version 6 key packets, whose cipher is named by
    // the encrypted data packet instead.
    SymmetricAlgorithm cipher = SymmetricAlgorithm::plaintext;
    SecureBuffer key;
};

// A public-key encrypted session key packet, versions 3 and 6.
struct EncryptedSessionKey {
    std::uint8_t version = 3;
    // Version 3: the 8-byte key ID (all zeros for an anonymous recipient).
    // Version 6: the key version and fingerprint, empty when anonymous.
    Bytes keyId;
    std::uint8_t keyVersion = 0;
    Bytes fingerprint;
    PublicKeyAlgorithm algorithm = PublicKeyAlgorithm::rsa;
    // The algorithm's fields as they follow the algorithm octet.
    Bytes fields;

    static EncryptedSessionKey parse(ByteView body, const Limits& limits = {});
    Bytes serialize() const;

    // True when the packet names this key or names no key at all.
    bool mayBeFor(const KeyPacket& key) const;
};

// Wraps the session key for one recipient key in a version 3 packet.
EncryptedSessionKey encryptSessionKey(const SessionKey& sessionKey, const KeyPacket& recipient);
// Opens the packet with the key's available secret; nothing when the key
// does not open it (wrong key, damaged packet or failed check), so that the
// caller can go on with its other keys without learning why.
std::optional<SessionKey> decryptSessionKey(const EncryptedSessionKey& packet, const KeyPacket& key);

} // namespace openpgp
