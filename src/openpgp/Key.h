#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "openpgp/KeyPacket.h"
#include "openpgp/Limits.h"
#include "openpgp/Signature.h"

namespace openpgp {

struct UserId {
    Bytes data; // the packet body: UTF-8 text, or a user attribute's subpackets
    bool isAttribute = false;
    std::vector<Signature> selfCertifications;
    std::vector<Signature> revocations; // self-made certification revocations
    std::vector<Signature> otherCertifications;
    std::string text() const { return {data.begin(), data.end()}; }
};

struct Subkey {
    KeyPacket key;
    std::vector<Signature> bindings;
    std::vector<Signature> revocations;
};

// A transferable public or secret key. Queries that take `now` answer at that
// time; signatures are verified on first use and the result is cached in
// them, so even const queries write: one Key belongs to one thread at a time.
class Key {
public:
    KeyPacket primary;
    std::vector<Signature> directSignatures;
    std::vector<Signature> revocations;
    std::vector<UserId> userIds;
    std::vector<Subkey> subkeys;

    std::uint8_t version() const noexcept { return primary.version; }
    bool hasSecret() const noexcept { return primary.hasSecret; }
    bool hasAnySecret() const noexcept;
    // Some secret that is not a GNU stub is protected and has not been
    // unlocked in this object.
    bool isLocked() const noexcept;

    Key publicPart() const;
    void clearSecrets() noexcept;
    // Unlocks every protected component that is not a stub; all or nothing.
    void unlock(ByteView passphrase);
    void protect(ByteView passphrase, const KeyProtection& protection);
    void removeProtection();

    // Self-signatures, verified, ignoring ones from the future at `now`.
    const Signature* latestSelfCertification(const UserId& userId, std::optional<std::uint32_t> now) const;
    bool userIdIsValid(const UserId& userId, std::uint32_t now) const;
    bool userIdIsRevoked(const UserId& userId, std::uint32_t now) const;
    std::vector<const UserId*> validUserIds(std::uint32_t now) const;
    const UserId* primaryUserId(std::optional<std::uint32_t> now) const;
    const UserId* findUserId(std::string_view text) const;
    const Signature* latestDirectKeySignature(std::optional<std::uint32_t> now) const;
    // The primary user ID's self-certification, or for version 6 keys the
    // latest direct-key signature.
    const Signature* primarySelfSignature(std::optional<std::uint32_t> now) const;
    // Absolute expiry from the primary self-signature; none when it never expires.
    std::optional<std::uint32_t> expirationTime() const;

    bool isRevoked(std::uint32_t now) const;
    bool isExpired(std::uint32_t now) const;

    const Signature* latestBinding(const Subkey& subkey, std::optional<std::uint32_t> now) const;
    // The primary has bound the subkey at some time: a subkey appended to a
    // certificate without a valid binding is someone else's key.
    bool subkeyIsBound(const Subkey& subkey) const { return latestBinding(subkey, std::nullopt) != nullptr; }
    bool subkeyIsRevoked(const Subkey& subkey, std::uint32_t now) const;
    bool subkeyIsValid(const Subkey& subkey, std::uint32_t now) const;
    // Flags of the binding or self-signature in force at `now`; without
    // `now`, of the latest one made. None without such a signature.
    std::uint8_t subkeyFlags(const Subkey& subkey, std::optional<std::uint32_t> now) const;
    std::uint8_t primaryFlags(std::optional<std::uint32_t> now) const;

    // Usable keys: valid, unexpired, unrevoked and flagged for the use.
    // DSA and ElGamal keys are inspected only and never usable.
    std::vector<const KeyPacket*> encryptionKeys(std::uint32_t now) const;
    std::vector<const KeyPacket*> signingKeys(std::uint32_t now) const;
    bool canEncrypt(std::uint32_t now) const { return !encryptionKeys(now).empty(); }
    bool canSign(std::uint32_t now) const { return !signingKeys(now).empty(); }
    // Primary or bound subkey by key ID (8 bytes) or fingerprint.
    const KeyPacket* findKey(ByteView keyIdOrFingerprint) const;
    // A data signature that `signer` (the primary or a bound subkey) made at
    // `signedAt` may count at `now`: the key is not revoked, and the signer
    // is flagged to sign; a subkey also by a binding in force now, is not
    // revoked and had not expired when it signed.
    bool maySign(const KeyPacket& signer, std::uint32_t signedAt, std::uint32_t now) const;
    // The packet may open session keys: the primary or a bound subkey whose
    // latest self-signature flags it for encryption. Expiry and revocation
    // do not count here, so that older messages still open.
    bool mayDecrypt(const KeyPacket& packet) const;

    // With secrets, the bytes hold secret material as stored (in the clear
    // for an unprotected key): the caller wipes them.
    Bytes serialize(bool withSecret) const;
    // Private or public block; CRC-24 line for version 4, none for version 6.
    // A private block is secret material as serialize(true) is.
    std::string armored(bool withSecret) const;
};

// Keys of an armored or binary input (a keyring export may hold many).
// Trust, marker, padding and non-critical packets (tags 40 and up) are
// skipped, as are keys and subkeys of versions other than 4 and 6 and
// signatures that cannot be read; any other break of the grammar is an Error.
std::vector<Key> parseKeys(ByteView input, const Limits& limits = {});
// Exactly one key; Error(malformed) otherwise.
Key parseKey(ByteView input, const Limits& limits = {});

} // namespace openpgp
