#pragma once

#include "varek/model/security/PreparedCryptoPlan.h"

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

// Fingerprints with spaces, colons or lower-case letters compare equal to
// their compact upper-case form; other identifiers compare trimmed and
// lower-cased. Under method `none` only trimming applies.
std::string normalizedCredentialIdentifier(std::string_view identifier, EncryptionMethod method);

// Returns normally when at least one snapshot carrying the identifier and
// the (already normalised) address still serves the role at `now`; throws
// PreparedCryptoPlanReviewRequiredError with the most severe reason found.
void reviewCredential(const PreparedCryptoPlan& plan, PreparedCryptoCredentialRole role, const std::string& address,
                      const std::string& identifier, const std::vector<PreparedCryptoCredentialSnapshot>& snapshots,
                      Timestamp now);

// The error to raise when the key or certificate store cannot be listed,
// named for the first credential the message depends on.
PreparedCryptoPlanReviewRequiredError credentialStoreUnavailableError(const PreparedCryptoPlan& plan,
                                                                      std::string_view senderAddress,
                                                                      const std::vector<std::string>& recipients,
                                                                      bool signingRequested, bool encryptToSelf);

} // namespace varek::model
