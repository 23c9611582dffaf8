#pragma once
// One correspondent's address bound to the OpenPGP key and S/MIME
// certificate seen for it and to the identity the user accepted (entity
// "KeyMapping", unique by `email`). Trust on first use: the first identity
// seen becomes current, a different one waits as a pending change until the
// user accepts it, and acceptance pins it. Nothing here saves.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/entities/StoredEntity.h"
#include "varek/store/persistence/ConfigEntityKeys.h"

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace varek::model {

// The fingerprint or certificate hash as stored: white space, line breaks
// and colons removed, upper-cased, one of the allowed lengths and all
// hexadecimal; none otherwise.
std::optional<std::string> normalizeFingerprint(std::optional<std::string_view> text,
                                                std::initializer_list<std::size_t> allowedLengths);

enum class KeyMappingTrustLabel { unknown, unverified, marginal, verified };
std::string_view rawValue(KeyMappingTrustLabel label);
// Exact and case-sensitive.
std::optional<KeyMappingTrustLabel> keyMappingTrustLabelFromRawValue(std::string_view text);
// A missing label reads as `unknown`.
std::string displayName(std::optional<KeyMappingTrustLabel> label);

// What one observation of an identity did.
namespace identity_observation {
struct FirstSeen {
    std::string identifier;
    friend bool operator==(const FirstSeen&, const FirstSeen&) = default;
};
struct Unchanged {
    std::string identifier;
    friend bool operator==(const Unchanged&, const Unchanged&) = default;
};
struct ChangePending {
    std::string current;
    std::string observed;
    bool isPinned = false;
    friend bool operator==(const ChangePending&, const ChangePending&) = default;
};
struct InvalidIdentifier {
    friend bool operator==(const InvalidIdentifier&, const InvalidIdentifier&) = default;
};
struct StorageUnavailable {
    friend bool operator==(const StorageUnavailable&, const StorageUnavailable&) = default;
};
} // namespace identity_observation

using IdentityObservationResult =
    std::variant<identity_observation::FirstSeen, identity_observation::Unchanged, identity_observation::ChangePending,
                 identity_observation::InvalidIdentifier, identity_observation::StorageUnavailable>;

class KeyMapping {
public:
    static constexpr std::string_view entityName = "KeyMapping";

    explicit KeyMapping(store::ManagedObject& object) : object_(object) {}
    // Address lower-cased, trust "Unknown", encryption "Auto", created now.
    static KeyMapping insertNew(store::ObjectContext& context, std::string_view address);

    // Upper-cased in groups of four characters, for display; no validation.
    static std::string groupedIdentifierText(std::string_view text);
    // Both present and equal once upper-cased, compared in constant time.
    static bool identifiersMatch(const std::optional<std::string>& a, const std::optional<std::string>& b);

    store::ManagedObject& object() const { return *object_; }

    std::string email() const { return requiredText(*object_, store::keys::keyMapping::email); }
    std::optional<std::string> displayName() const { return object_->optional(store::keys::keyMapping::displayName); }
    void setDisplayName(std::optional<std::string> value) {
        object_->set(store::keys::keyMapping::displayName, std::move(value));
    }
    std::optional<std::string> pgpFingerprint() const {
        return object_->optional(store::keys::keyMapping::pgpFingerprint);
    }
    std::optional<std::string> pgpKeyId() const { return object_->optional(store::keys::keyMapping::pgpKeyId); }
    std::optional<std::string> pgpKeySource() const { return object_->optional(store::keys::keyMapping::pgpKeySource); }
    std::optional<store::Date> pgpKeyDiscoveredAt() const {
        return object_->optional(store::keys::keyMapping::pgpKeyDiscoveredAt);
    }
    std::optional<std::string> pgpPreviousFingerprint() const {
        return object_->optional(store::keys::keyMapping::pgpPreviousFingerprint);
    }
    std::optional<store::Date> pgpKeyRotatedAt() const {
        return object_->optional(store::keys::keyMapping::pgpKeyRotatedAt);
    }
    std::optional<std::string> pgpKeyRotationSource() const {
        return object_->optional(store::keys::keyMapping::pgpKeyRotationSource);
    }
    std::optional<std::string> pgpAcceptedFingerprint() const {
        return object_->optional(store::keys::keyMapping::pgpAcceptedFingerprint);
    }
    std::optional<std::string> pgpPendingFingerprint() const {
        return object_->optional(store::keys::keyMapping::pgpPendingFingerprint);
    }
    std::optional<std::string> pgpPendingKeySource() const {
        return object_->optional(store::keys::keyMapping::pgpPendingKeySource);
    }
    std::optional<store::Date> pgpPendingDetectedAt() const {
        return object_->optional(store::keys::keyMapping::pgpPendingDetectedAt);
    }
    std::optional<std::string> smimeSerialNumber() const {
        return object_->optional(store::keys::keyMapping::smimeSerialNumber);
    }
    std::optional<std::string> smimeSHA256() const { return object_->optional(store::keys::keyMapping::smimeSHA256); }
    std::optional<store::Date> smimeCertDiscoveredAt() const {
        return object_->optional(store::keys::keyMapping::smimeCertDiscoveredAt);
    }
    std::optional<store::Date> smimeCertExpires() const {
        return object_->optional(store::keys::keyMapping::smimeCertExpires);
    }
    std::optional<std::string> smimeAcceptedSHA256() const {
        return object_->optional(store::keys::keyMapping::smimeAcceptedSHA256);
    }
    std::optional<std::string> smimePendingSHA256() const {
        return object_->optional(store::keys::keyMapping::smimePendingSHA256);
    }
    std::optional<std::string> smimePendingSerialNumber() const {
        return object_->optional(store::keys::keyMapping::smimePendingSerialNumber);
    }
    std::optional<store::Date> smimePendingExpires() const {
        return object_->optional(store::keys::keyMapping::smimePendingExpires);
    }
    std::optional<store::Date> smimePendingDetectedAt() const {
        return object_->optional(store::keys::keyMapping::smimePendingDetectedAt);
    }
    std::string trustLevelRaw() const { return requiredText(*object_, store::keys::keyMapping::trustLevelRaw); }
    void setTrustLevelRaw(std::string value) { object_->set(store::keys::keyMapping::trustLevelRaw, std::move(value)); }
    std::optional<store::Date> verifiedAt() const { return object_->optional(store::keys::keyMapping::verifiedAt); }
    std::optional<std::string> verificationNotes() const {
        return object_->optional(store::keys::keyMapping::verificationNotes);
    }
    std::string preferredEncryptionRaw() const {
        return requiredText(*object_, store::keys::keyMapping::preferredEncryptionRaw);
    }
    bool alwaysEncrypt() const { return object_->get(store::keys::keyMapping::alwaysEncrypt); }
    bool alwaysSign() const { return object_->get(store::keys::keyMapping::alwaysSign); }
    store::Date createdAt() const { return object_->get(store::keys::keyMapping::createdAt); }
    store::Date updatedAt() const { return object_->get(store::keys::keyMapping::updatedAt); }
    std::int64_t emailsSentCount() const { return object_->get(store::keys::keyMapping::emailsSentCount); }
    std::int64_t emailsReceivedCount() const { return object_->get(store::keys::keyMapping::emailsReceivedCount); }

    // The pinned identity, normalised; a mapping verified before accepted
    // identities were kept apart counts as having accepted its current one.
    std::optional<std::string> acceptedPGPFingerprint() const;
    std::optional<std::string> acceptedSMIMESHA256() const;
    bool hasPendingPGPChange() const;
    bool hasPendingSMIMEChange() const;
    std::optional<std::string> displayPGPFingerprint() const;

    IdentityObservationResult observePGPIdentity(std::string_view fingerprint, std::string_view source,
                                                 store::Date date);
    IdentityObservationResult observeSMIMEIdentity(std::string_view serialNumber, std::string_view sha256,
                                                   std::optional<store::Date> expires, store::Date date);

    // True when the candidate (pending or current) is now accepted; false,
    // changing nothing, otherwise.
    bool acceptPendingPGPIdentity(std::string_view fingerprint, std::optional<std::string> notes, store::Date date);
    bool acceptPendingSMIMEIdentity(std::string_view sha256, std::optional<std::string> notes, store::Date date);

private:
    bool isVerified() const;
    void adoptLegacyAcceptedIdentity(const store::AttributeKey<std::string>& acceptedKey,
                                     const store::AttributeKey<std::string>& currentKey,
                                     std::initializer_list<std::size_t> lengths);
    void clearPendingPGPIdentity();
    void clearPendingSMIMEIdentity();
    void markVerified(std::optional<std::string> notes, store::Date date);

    store::ObjectHandle object_;
};

} // namespace varek::model
