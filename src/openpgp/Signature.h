#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "openpgp/Algorithms.h"
#include "openpgp/Limits.h"
#include "openpgp/Packet.h"
#include "openpgp/SecureBuffer.h"

namespace openpgp {

enum class SignatureType : std::uint8_t {
    binary = 0x00,
    text = 0x01,
    standalone = 0x02,
    genericCertification = 0x10,
    personaCertification = 0x11,
    casualCertification = 0x12,
    positiveCertification = 0x13,
    subkeyBinding = 0x18,
    primaryKeyBinding = 0x19,
    directKey = 0x1F,
    keyRevocation = 0x20,
    subkeyRevocation = 0x28,
    certificationRevocation = 0x30,
    timestamp = 0x40,
    thirdPartyConfirmation = 0x50,
};

enum class SubpacketType : std::uint8_t {
    creationTime = 2,
    expirationTime = 3,
    exportable = 4,
    trust = 5,
    regularExpression = 6,
    revocable = 7,
    keyExpirationTime = 9,
    preferredSymmetric = 11,
    revocationKey = 12,
    issuerKeyId = 16,
    notation = 20,
    preferredHash = 21,
    preferredCompression = 22,
    keyServerPreferences = 23,
    preferredKeyServer = 24,
    primaryUserId = 25,
    policyUri = 26,
    keyFlags = 27,
    signersUserId = 28,
    revocationReason = 29,
    features = 30,
    signatureTarget = 31,
    embeddedSignature = 32,
    issuerFingerprint = 33,
    intendedRecipient = 35,
    preferredAeadSuites = 39,
};

enum KeyFlag : std::uint8_t {
    keyFlagCertify = 0x01,
    keyFlagSign = 0x02,
    keyFlagEncryptCommunications = 0x04,
    keyFlagEncryptStorage = 0x08,
    keyFlagSplit = 0x10,
    keyFlagAuthenticate = 0x20,
    keyFlagShared = 0x80,
};

enum class RevocationReason : std::uint8_t {
    noReason = 0,
    superseded = 1,
    compromised = 2,
    retired = 3,
    userIdInvalid = 32,
};

struct Subpacket {
    SubpacketType type{};
    bool critical = false;
    Bytes data;
};

struct Signature {
    std::uint8_t version = 4;
    SignatureType type = SignatureType::binary;
    PublicKeyAlgorithm publicKeyAlgorithm = PublicKeyAlgorithm::rsa;
    HashAlgorithm hashAlgorithm = HashAlgorithm::sha256;
    std::vector<Subpacket> hashed;
    std::vector<Subpacket> unhashed;
    std::uint8_t hashPrefix[2] = {0, 0};
    Bytes salt; // version 6 only
    // RSA: one MPI; DSA, ECDSA, legacy EdDSA: r and s as MPI magnitudes;
    // Ed25519, Ed448: one native signature.
    std::vector<Bytes> fields;

    static Signature parse(ByteView body, const Limits& limits = {});
    static Signature parse(const Packet& packet, const Limits& limits = {});
    Bytes serialize() const;
    Packet toPacket() const;

    // Subpacket lookup: hashed first; issuer subpackets may also sit unhashed.
    const Subpacket* find(SubpacketType type, bool hashedOnly = true) const;
    void set(SubpacketType type, Bytes data, bool critical = false);
    void remove(SubpacketType type);

    std::optional<std::uint32_t> creationTime() const;
    std::optional<std::uint32_t> expirationTime() const;    // seconds after creation
    std::optional<std::uint32_t> keyExpirationTime() const; // seconds after key creation
    std::optional<std::uint8_t> keyFlags() const;
    std::optional<bool> primaryUserId() const;
    std::optional<Bytes> issuerKeyId() const;
    std::optional<Bytes> issuerFingerprint() const; // without the version octet
    std::optional<std::pair<RevocationReason, std::string>> revocationReason() const;
    std::optional<Signature> embeddedSignature(const Limits& limits = {}) const;

    // Expired at `now` by its own signature expiration.
    bool isExpiredAt(std::uint32_t now) const;
    bool isRevocation() const noexcept;

    // Cached verification result, set by the key layer.
    mutable std::optional<bool> verified;
};

} // namespace openpgp
