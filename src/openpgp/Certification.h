#pragma once

#include <cstdint>
#include <string_view>

#include "openpgp/Key.h"
#include "openpgp/KeyGeneration.h"

namespace openpgp {

// A self-signature of the given type with the config's hash and time and,
// for certifications and direct-key signatures, its key flags, expiry and
// preferences; not yet signed.
Signature selfSignatureTemplate(const Key& key, SignatureType type, const SignatureConfig& config,
                                std::uint8_t keyFlags);

// Signs a prepared self-signature with the primary key and appends it where
// it belongs. The primary secret must be available.
void addUserIdCertification(Key& key, std::size_t userIdIndex, Signature signature);
void addDirectKeySignature(Key& key, Signature signature);

// Adds a user ID with a positive self-certification (certify and sign flags).
void addUserId(Key& key, std::string_view userId, const SignatureConfig& config, bool primary = false);

// Adds a freshly generated subkey with its binding (and, for a signing
// subkey, the primary key binding back-signature). Lifetime from config.
void addSubkey(Key& key, KeyType type, unsigned rsaBits, bool forSigning, const SignatureConfig& config);

// A key revocation signature by the primary key over itself; not appended.
Signature makeKeyRevocation(const Key& key, RevocationReason reason, std::string_view text,
                            const SignatureConfig& config);
void revokeKey(Key& key, RevocationReason reason, std::string_view text, const SignatureConfig& config);
void revokeSubkey(Key& key, std::size_t subkeyIndex, RevocationReason reason, std::string_view text,
                  const SignatureConfig& config);
void revokeUserId(Key& key, std::size_t userIdIndex, RevocationReason reason, std::string_view text,
                  const SignatureConfig& config);

// True when the signature is a valid key revocation of this key's primary.
bool verifyKeyRevocation(const Key& key, const Signature& revocation);

} // namespace openpgp
