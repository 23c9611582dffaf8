#pragma once
// What signing and verification of data share: the signature over data and
// the canonical forms text signatures are computed over.

#include "openpgp/Message.h"
#include "openpgp/SignatureCrypto.h"

#include <functional>
#include <optional>
#include <span>

namespace openpgp {

// Feeds data to the hasher, with line endings made CR LF when `text`.
void hashSignedData(SignatureHasher& hasher, ByteView data, bool text);
// Feeds cleartext-signed text: each line without its trailing spaces and
// tabs, lines joined by CR LF.
void hashCleartext(SignatureHasher& hasher, ByteView text);

Signature makeDataSignature(ByteView data, const SigningOptions& options);

// The digest a key signs data with: the one asked for, raised to what the
// key's algorithm requires (Ed448 signatures need a 512-bit hash).
HashAlgorithm hashFor(const KeyPacket& signer, HashAlgorithm requested);
// The hash is strong enough for the key that made the signature.
bool hashFits(const KeyPacket& signer, HashAlgorithm hash);

// Checks one data signature: finds its signer among `keys` by issuer
// fingerprint or key ID and verifies it over what `feed` gives the hasher.
// A signer that is not among the keys, or no keys, leaves it unverified.
SignatureCheck checkSignature(const Signature& signature, const std::vector<Key>* keys, std::uint32_t now,
                              const std::function<void(SignatureHasher&)>& feed);

// Reads a packet in place: partial-length chunks are moved together inside
// `buffer`, so a joined body costs no copy. Advances `offset` past the
// packet; nothing at the end of the buffer.
struct RawPacket {
    PacketTag tag = PacketTag::reserved;
    std::span<std::uint8_t> body;
};
std::optional<RawPacket> nextPacket(std::span<std::uint8_t> buffer, std::size_t& offset);

// Signature packets of a binary input (marker and padding packets skipped).
std::vector<Signature> signaturePackets(ByteView input, const Limits& limits);

// Inflates a compressed data packet's body (algorithm octet first) to at
// most `limit` bytes; beyond it the packet is refused, not cut.
SecureBuffer decompress(ByteView body, std::size_t limit);

} // namespace openpgp
