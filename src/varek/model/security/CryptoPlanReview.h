#pragma once

#include "varek/model/security/PreparedCryptoPlan.h"
#include "varek/model/security/SMIMECertInfo.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

enum class PreparedCryptoCredentialRole { recipient, encryptToSelf, signer };

// Why a credential of a plan no longer serves; declared in this order, with
// a severity rank of its own (1 is the most severe).
enum class PreparedCryptoPlanReviewReason {
    credentialStoreUnavailable,
    credentialUnavailable,
    identityMismatch,
    expired,
    notYetValid,
    revoked,
    disabledOrInvalid,
    privateMaterialUnavailable,
    untrusted,
    revocationStatusUnavailable,
    purposeUnavailable,
};

std::string_view rawValue(PreparedCryptoCredentialRole role);
std::string_view rawValue(PreparedCryptoPlanReviewReason reason);
std::optional<PreparedCryptoCredentialRole> credentialRoleFromRawValue(std::string_view text);
std::optional<PreparedCryptoPlanReviewReason> reviewReasonFromRawValue(std::string_view text);
int severityRank(PreparedCryptoPlanReviewReason reason);

// One credential as it exists at review time.
struct PreparedCryptoCredentialSnapshot {
    std::string identifier;
    std::vector<std::string> emailAddresses; // normalised, unique, sorted
    std::optional<Timestamp> validFrom;
    std::optional<Timestamp> validUntil;
    bool isExpired = false;
    bool isRevoked = false;
    bool isDisabledOrInvalid = false;
    bool hasPrivateMaterial = false;
    std::optional<PreparedCryptoPlanReviewReason> encryptionIssue;
    std::optional<PreparedCryptoPlanReviewReason> signingIssue;

    friend bool operator==(const PreparedCryptoCredentialSnapshot&, const PreparedCryptoCredentialSnapshot&) = default;

    // `status` is what the recipient certificate check reported for the
    // certificate (none: no problem found). The S/MIME dates are left to the
    // review, so the snapshot is never marked expired, disabled or invalid.
    static PreparedCryptoCredentialSnapshot fromSMIMECertificate(const SMIMECertInfo& certificate,
                                                                 std::optional<RecipientCertificateProblem> status);
};

// Addresses normalised, duplicates removed, sorted by plain character order.
std::vector<std::string> normalizedCredentialAddresses(const std::vector<std::string>& addresses);

// The review found no usable credential for a role.
struct PreparedCryptoPlanReviewRequiredError {
    EncryptionMethod method = EncryptionMethod::none;
    PreparedCryptoCredentialRole role = PreparedCryptoCredentialRole::recipient;
    std::string email;
    std::string identifier;
    PreparedCryptoPlanReviewReason reason = PreparedCryptoPlanReviewReason::credentialUnavailable;

    friend bool operator==(const PreparedCryptoPlanReviewRequiredError&,
                           const PreparedCryptoPlanReviewRequiredError&) = default;

    std::string errorDescription() const;
};

} // namespace varek::model
