#pragma once
// The records in which OpenPGP keys that this system generated travel to the
// user's other machines through the synchronised keychain: the backup, which
// carries the whole key with its passphrase (so it is kept only in that
// keychain, never in a file), and the tombstone, which says the key was
// deleted. Keys imported from elsewhere never travel. Immutable values.

#include "varek/model/entities/ReferenceDate.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varek::crypto {

// Keeps only the hexadecimal digits (full-width forms included) and
// upper-cases them. Never fails; a text without digits gives "".
std::string normalizeFingerprint(std::string_view fingerprintOrKeyID);

struct SynchronizedOpenPGPKeyBackup {
    static constexpr std::string_view keyPrefix = "openpgp.generated.v1.";
    static constexpr std::size_t maximumItemSize = 786432;
    static constexpr std::size_t maximumKeyBytes = 262144;

    std::int64_t version = 1;
    model::Uuid recordID;
    std::string fingerprint;
    // The bridge's key metadata in its own JSON form, carried whole so that
    // nothing of it is lost on the way; only its "fingerprint" is read here.
    nlohmann::json metadata = nlohmann::json::object();
    std::vector<std::uint8_t> publicKey;
    std::vector<std::uint8_t> protectedPrivateKey;
    std::vector<std::uint8_t> passphrase;
    model::Timestamp updatedAt{};

    // 32, 40 or 64 characters, each one of "0123456789ABCDEF".
    static bool isValidFingerprint(std::string_view fingerprint);
    bool isValid() const;

    // The prefix and the normalised fingerprint.
    std::string itemKey() const;

    // Compact JSON, the bytes as standard base64.
    std::string encoded() const;
    // Throws model::RecordDecodingError for malformed JSON; validity is the
    // reader's check.
    static SynchronizedOpenPGPKeyBackup decode(std::string_view json);

    bool operator==(const SynchronizedOpenPGPKeyBackup&) const = default;
};

struct SynchronizedOpenPGPKeyTombstone {
    static constexpr std::string_view keyPrefix = "openpgp.deleted.v1.";
    static constexpr std::size_t maximumItemSize = 4096;

    std::int64_t version = 1;
    std::string fingerprint;
    model::Timestamp deletedAt{};

    // Version 1 with the fingerprint normalised.
    static SynchronizedOpenPGPKeyTombstone make(std::string_view fingerprint, model::Timestamp deletedAt);

    bool isValid() const;
    std::string itemKey() const;

    std::string encoded() const;
    static SynchronizedOpenPGPKeyTombstone decode(std::string_view json);

    bool operator==(const SynchronizedOpenPGPKeyTombstone&) const = default;
};

} // namespace varek::crypto
