#include "openpgp/Certification.h"
#include "openpgp/Error.h"
#include "openpgp/bridge/BoundedDecoding.h"
#include "openpgp/bridge/BridgeError.h"
#include "openpgp/bridge/BridgeOperations.h"
#include "openpgp/bridge/KeyHandling.h"
#include "openpgp/bridge/KeyLifecycle.h"

#include <algorithm>
#include <cctype>

namespace openpgp::bridge {

namespace {

constexpr std::size_t maximumUserIdBytes = 1024;
constexpr std::size_t minimumPassphraseBytes = 12;
constexpr std::string_view rotationReason = "Rotated by Varek";

Bytes bigEndian32(std::uint32_t value) {
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

// A new self-signature that keeps what the current one advertises and
// changes only the key lifetime, the time and the flags.
Signature renewedSelfSignature(const Key& key, const Signature& current, SignatureType type,
                               const SignatureConfig& config, std::uint32_t lifetime) {
    Signature renewed;
    renewed.version = key.version();
    renewed.type = type;
    renewed.publicKeyAlgorithm = key.primary.algorithm;
    renewed.hashAlgorithm = config.hash;
    renewed.set(SubpacketType::creationTime, bigEndian32(config.time));
    if (lifetime != 0) renewed.set(SubpacketType::keyExpirationTime, bigEndian32(lifetime));
    if (type == SignatureType::positiveCertification) {
        const auto* mark = current.find(SubpacketType::primaryUserId);
        renewed.set(SubpacketType::primaryUserId, mark != nullptr ? mark->data : Bytes{1});
    }
    for (const auto copied :
         {SubpacketType::preferredSymmetric, SubpacketType::preferredHash, SubpacketType::preferredCompression,
          SubpacketType::preferredAeadSuites, SubpacketType::features, SubpacketType::keyServerPreferences,
          SubpacketType::preferredKeyServer, SubpacketType::policyUri}) {
        if (const auto* subpacket = current.find(copied)) renewed.set(copied, subpacket->data, subpacket->critical);
    }
    renewed.set(SubpacketType::keyFlags, Bytes{keyFlagCertify | keyFlagSign});
    return renewed;
}

// The address of a "name <address>" user ID, or the whole text when it has
// no angle brackets.
std::string_view emailOf(std::string_view userId) {
    const auto open = userId.rfind('<');
    if (open != std::string_view::npos) {
        const auto close = userId.find('>', open);
        if (close != std::string_view::npos) return trimmed(userId.substr(open + 1, close - open - 1));
    }
    return trimmed(userId);
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Identity {
    std::string name;
    std::string email;
};

Identity validatedIdentity(std::string_view rawName, std::string_view rawEmail) {
    const auto name = trimmed(rawName);
    const auto email = trimmed(rawEmail);
    if (name.empty() || email.empty() || email.find('@') == std::string_view::npos) {
        throw BridgeError("A name and valid email address are required");
    }
    constexpr std::string_view forbidden("\0()<>\r\n", 7);
    const auto at = email.find('@');
    const auto local = email.substr(0, at);
    const auto domain = email.substr(at + 1);
    auto dotAtEdge = [](std::string_view part) { return part.front() == '.' || part.back() == '.'; };
    const bool invalid = name.size() > maximumNameBytes || name.find_first_of(forbidden) != std::string_view::npos ||
                         email.size() > maximumEmailBytes || email.find_first_of(forbidden) != std::string_view::npos ||
                         email.find(' ') != std::string_view::npos || domain.find('@') != std::string_view::npos ||
                         local.empty() || domain.empty() || dotAtEdge(local) || dotAtEdge(domain) ||
                         email.find("..") != std::string_view::npos;
    if (invalid) throw BridgeError("OpenPGP identity is invalid or too long");
    return {std::string(name), std::string(email)};
}

} // namespace

Response extendExpirationOperation(Request request) {
    if (request.lifetimeSeconds < 0) throw BridgeError("OpenPGP key lifetime cannot be negative");
    const auto lifetime = static_cast<std::uint32_t>(request.lifetimeSeconds);
    return mutatePrivateKey(
        request,
        [&](Key& key, SignatureConfig& config) {
            const auto now = config.time;
            if (key.isRevoked(now)) throw BridgeError("A revoked OpenPGP key cannot be extended");
            const Signature* current = key.primarySelfSignature(now);
            if (current == nullptr) throw BridgeError("The OpenPGP key has no valid expiration signature");
            const std::uint32_t currentLifetime = current->keyExpirationTime().value_or(0);
            if (currentLifetime == 0) throw BridgeError("This OpenPGP key already has no expiration");
            if (lifetime != 0) {
                if (lifetime <= currentLifetime) {
                    throw BridgeError("The new OpenPGP expiration must extend the current expiration");
                }
                if (std::uint64_t{key.primary.created} + lifetime <= now) {
                    throw BridgeError("The new OpenPGP expiration must be in the future");
                }
            }

            if (key.version() == 6) {
                const Signature* direct = key.latestDirectKeySignature(now);
                if (direct == nullptr) throw BridgeError("The OpenPGP v6 key has no valid direct-key signature");
                try {
                    addDirectKeySignature(
                        key, renewedSelfSignature(key, *direct, SignatureType::directKey, config, lifetime));
                } catch (const Error& error) {
                    failWrapping("Unable to certify the new OpenPGP expiration", error);
                }
                return;
            }
            // Renewals go in after the walk: appending certifications while
            // asking which user IDs are valid would change the answers.
            std::vector<std::pair<std::size_t, Signature>> renewals;
            for (std::size_t i = 0; i < key.userIds.size(); ++i) {
                const auto& userId = key.userIds[i];
                if (userId.isAttribute || !key.userIdIsValid(userId, now)) continue;
                const Signature* certification = key.latestSelfCertification(userId, now);
                if (certification == nullptr) continue;
                renewals.emplace_back(i, renewedSelfSignature(key, *certification, SignatureType::positiveCertification,
                                                              config, lifetime));
            }
            if (renewals.empty()) throw BridgeError("The OpenPGP key has no active identity to certify");
            for (auto& [index, signature] : renewals) {
                try {
                    addUserIdCertification(key, index, std::move(signature));
                } catch (const Error& error) {
                    failWrapping("Unable to certify the new OpenPGP expiration", error);
                }
            }
        },
        request.signerPassphrase);
}

Response rotateSubkeyOperation(Request request) {
    std::string kind(trimmed(request.subkeyKind));
    std::transform(kind.begin(), kind.end(), kind.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (kind != "signing" && kind != "encryption") throw BridgeError("Subkey kind must be signing or encryption");
    if (request.lifetimeSeconds < 0) throw BridgeError("OpenPGP subkey lifetime cannot be negative");
    const bool signing = kind == "signing";
    return mutatePrivateKey(
        request,
        [&](Key& key, SignatureConfig& config) {
            const auto now = config.time;
            if (key.isRevoked(now)) throw BridgeError("A revoked OpenPGP key cannot rotate subkeys");
            config.keyLifetime = static_cast<std::uint32_t>(request.lifetimeSeconds);

            const std::uint8_t wanted = signing ? keyFlagSign : (keyFlagEncryptCommunications | keyFlagEncryptStorage);
            std::vector<std::size_t> superseded;
            for (std::size_t i = 0; i < key.subkeys.size(); ++i) {
                const auto& subkey = key.subkeys[i];
                if (!subkey.key.hasSecret || !key.subkeyIsValid(subkey, now) || key.subkeyIsRevoked(subkey, now)) {
                    continue;
                }
                const Signature* binding = key.latestBinding(subkey, now);
                const auto flags = binding != nullptr ? binding->keyFlags() : std::nullopt;
                if (flags && (*flags & wanted) != 0) superseded.push_back(i);
            }
            for (const auto index : superseded) {
                try {
                    revokeSubkey(key, index, RevocationReason::superseded, rotationReason, config);
                } catch (const Error& error) {
                    failWrapping("Unable to revoke superseded OpenPGP subkey", error);
                }
            }

            const bool modern = key.version() == 6;
            const KeyType type = !modern ? KeyType::rsa : signing ? KeyType::ed25519 : KeyType::x25519;
            try {
                addSubkey(key, type, 3072, signing, config);
            } catch (const Error& error) {
                failWrapping(signing ? "Unable to generate OpenPGP signing subkey"
                                     : "Unable to generate OpenPGP encryption subkey",
                             error);
            }
        },
        request.signerPassphrase);
}

Response addUserIDOperation(Request request) {
    const Identity identity = validatedIdentity(request.name, request.email);
    return mutatePrivateKey(
        request,
        [&](Key& key, SignatureConfig& config) {
            const auto now = config.time;
            if (key.isRevoked(now)) throw BridgeError("A revoked OpenPGP key cannot add identities");
            for (const auto& userId : key.userIds) {
                if (userId.isAttribute || !key.userIdIsValid(userId, now)) continue;
                if (equalIgnoringCase(emailOf(userId.text()), identity.email)) {
                    throw BridgeError("This email address is already an active identity");
                }
            }
            addUserId(key, identity.name + " <" + identity.email + ">", config);
        },
        request.signerPassphrase);
}

Response revokeUserIDOperation(Request request) {
    const std::string userIdText(trimmed(request.userID));
    if (userIdText.empty() || userIdText.size() > maximumUserIdBytes) {
        throw BridgeError("A valid OpenPGP user ID is required");
    }
    return mutatePrivateKey(
        request,
        [&](Key& key, SignatureConfig& config) {
            const auto now = config.time;
            const UserId* userId = key.findUserId(userIdText);
            if (userId == nullptr) throw BridgeError("The selected OpenPGP user ID was not found");
            if (!key.userIdIsValid(*userId, now)) throw BridgeError("The selected OpenPGP user ID is already revoked");
            if (key.validUserIds(now).size() < 2) {
                throw BridgeError("The last active OpenPGP user ID cannot be revoked");
            }
            const auto index = static_cast<std::size_t>(userId - key.userIds.data());
            try {
                revokeUserId(key, index, RevocationReason::userIdInvalid, revocationReasonText(request.reason), config);
            } catch (const Error& error) {
                failWrapping("Unable to revoke OpenPGP user ID", error);
            }
        },
        request.signerPassphrase);
}

Response changePassphraseOperation(Request request) {
    {
        const SecureBuffer newPassphrase =
            decodeBounded(request.newPassphrase, DecodingLimits::passphrase, "new passphrase");
        if (newPassphrase.size() < minimumPassphraseBytes) {
            throw BridgeError("Use an OpenPGP passphrase of at least 12 characters");
        }
    }
    return mutatePrivateKey(
        request, [](Key&, SignatureConfig&) {}, request.newPassphrase, "new passphrase");
}

} // namespace openpgp::bridge
