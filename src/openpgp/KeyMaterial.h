#pragma once

#include <vector>

#include "openpgp/KeyPacket.h"

namespace openpgp {

class Hash;

// Feeds a key as fingerprints and key signatures hash it: a tag octet, the
// body length (two octets for version 4, four for version 6) and the body.
void hashKeyPacket(Hash& hash, const KeyPacket& key);

// Native sizes of the fixed-length key algorithms; 0 for MPI-based ones.
std::size_t nativePublicSize(PublicKeyAlgorithm algorithm) noexcept;
std::size_t nativeSecretSize(PublicKeyAlgorithm algorithm) noexcept;

// The secret values of an available secret, as MPI magnitudes or the native
// key; Error(missingSecret) when the secret is locked, a stub or absent.
std::vector<SecureBuffer> secretValues(const KeyPacket& key);
// Serialises secret values into the secret fields of the packet.
SecureBuffer secretFieldsFrom(PublicKeyAlgorithm algorithm, const std::vector<SecureBuffer>& values);

} // namespace openpgp
