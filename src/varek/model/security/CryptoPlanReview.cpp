#include "varek/model/security/CryptoPlanReview.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RawValueTable.h"

#include <algorithm>
#include <array>
#include <utility>

namespace varek::model {

namespace {

using Reason = PreparedCryptoPlanReviewReason;
using Role = PreparedCryptoCredentialRole;

constexpr RawValueTable<Role, 3> roles{{
    {Role::recipient, "recipient"},
    {Role::encryptToSelf, "encryptToSelf"},
    {Role::signer, "signer"},
}};

constexpr RawValueTable<Reason, 11> reasons{{
    {Reason::credentialStoreUnavailable, "credentialStoreUnavailable"},
    {Reason::credentialUnavailable, "credentialUnavailable"},
    {Reason::identityMismatch, "identityMismatch"},
    {Reason::expired, "expired"},
    {Reason::notYetValid, "notYetValid"},
    {Reason::revoked, "revoked"},
    {Reason::disabledOrInvalid, "disabledOrInvalid"},
    {Reason::privateMaterialUnavailable, "privateMaterialUnavailable"},
    {Reason::untrusted, "untrusted"},
    {Reason::revocationStatusUnavailable, "revocationStatusUnavailable"},
    {Reason::purposeUnavailable, "purposeUnavailable"},
}};

// What a problem of the recipient certificate check means for encryption.
constexpr std::array<std::pair<RecipientCertificateProblem, Reason>, 10> problemReasons{{
    {RecipientCertificateProblem::unavailable, Reason::credentialUnavailable},
    {RecipientCertificateProblem::identityChanged, Reason::identityMismatch},
    {RecipientCertificateProblem::invalidMetadata, Reason::purposeUnavailable},
    {RecipientCertificateProblem::expired, Reason::expired},
    {RecipientCertificateProblem::notYetValid, Reason::notYetValid},
    {RecipientCertificateProblem::revoked, Reason::revoked},
    {RecipientCertificateProblem::revocationUnconfirmed, Reason::revocationStatusUnavailable},
    {RecipientCertificateProblem::unsupportedKey, Reason::purposeUnavailable},
    {RecipientCertificateProblem::untrusted, Reason::untrusted},
    {RecipientCertificateProblem::trustEvaluationFailed, Reason::purposeUnavailable},
}};

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The reason a snapshot fails the role, or none when it serves.
std::optional<Reason> judge(const PreparedCryptoCredentialSnapshot& snapshot, Role role, Timestamp now) {
    if (snapshot.isRevoked) {
        return Reason::revoked;
    }
    if (snapshot.isExpired || (snapshot.validUntil && *snapshot.validUntil < now)) {
        return Reason::expired;
    }
    if (snapshot.validFrom && *snapshot.validFrom > now) {
        return Reason::notYetValid;
    }
    if (snapshot.isDisabledOrInvalid) {
        return Reason::disabledOrInvalid;
    }
    switch (role) {
    case Role::recipient: return snapshot.encryptionIssue;
    case Role::encryptToSelf:
        return snapshot.hasPrivateMaterial ? snapshot.encryptionIssue : Reason::privateMaterialUnavailable;
    case Role::signer: return snapshot.hasPrivateMaterial ? snapshot.signingIssue : Reason::privateMaterialUnavailable;
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(PreparedCryptoCredentialRole role) { return roles.rawValue(role); }
std::string_view rawValue(PreparedCryptoPlanReviewReason reason) { return reasons.rawValue(reason); }
std::optional<PreparedCryptoCredentialRole> credentialRoleFromRawValue(std::string_view text) {
    return roles.fromRawValue(text);
}
std::optional<PreparedCryptoPlanReviewReason> reviewReasonFromRawValue(std::string_view text) {
    return reasons.fromRawValue(text);
}

int severityRank(PreparedCryptoPlanReviewReason reason) {
    switch (reason) {
    case Reason::revoked: return 1;
    case Reason::expired: return 2;
    case Reason::notYetValid: return 3;
    case Reason::disabledOrInvalid: return 4;
    case Reason::privateMaterialUnavailable: return 5;
    case Reason::identityMismatch: return 6;
    case Reason::revocationStatusUnavailable: return 7;
    case Reason::untrusted: return 8;
    case Reason::purposeUnavailable: return 9;
    case Reason::credentialStoreUnavailable: return 10;
    case Reason::credentialUnavailable: return 11;
    }
    return 11;
}

std::vector<std::string> normalizedCredentialAddresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> normalized;
    for (const auto& address : addresses) {
        normalized.push_back(foundation::normalizeEmailAddress(address));
    }
    std::sort(normalized.begin(), normalized.end());
    normalized.erase(std::unique(normalized.begin(), normalized.end()), normalized.end());
    return normalized;
}

std::string PreparedCryptoPlan::normalizedIdentifier(std::string_view identifier, EncryptionMethod method) {
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(identifier);
    if (method == EncryptionMethod::none) {
        return trimmed;
    }
    std::string compact;
    std::size_t offset = 0;
    while (offset < trimmed.size()) {
        const auto start = offset;
        const auto scalar = foundation::nextScalar(trimmed, offset);
        if (scalar == ':' || foundation::isWhitespaceOrNewline(scalar)) {
            continue;
        }
        compact.append(trimmed, start, offset - start);
    }
    if (!compact.empty() && std::all_of(compact.begin(), compact.end(), isHexDigit)) {
        std::transform(compact.begin(), compact.end(), compact.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return compact;
    }
    return foundation::lowercased(trimmed);
}

std::string PreparedCryptoPlanReviewRequiredError::errorDescription() const {
    using foundation::Localization;
    if (role == Role::signer) {
        return Localization::format("crypto.plan.error.signing_identity_missing",
                                    "The selected signing identity is unavailable for %@.", {email});
    }
    return Localization::format("crypto.plan.error.accepted_identity_unavailable",
                                "The accepted encryption identity for %@ is no longer usable. Review the recipient "
                                "before sending.",
                                {email});
}

void PreparedCryptoPlan::reviewCredential(PreparedCryptoCredentialRole role, const std::string& address,
                                          const std::string& identifier,
                                          const std::vector<PreparedCryptoCredentialSnapshot>& snapshots,
                                          Timestamp now) const {
    const auto wanted = normalizedIdentifier(identifier, method);
    auto fail = [&](Reason reason) {
        throw PreparedCryptoPlanReviewRequiredError{method, role, address, identifier, reason};
    };
    std::vector<const PreparedCryptoCredentialSnapshot*> carrying;
    for (const auto& snapshot : snapshots) {
        if (normalizedIdentifier(snapshot.identifier, method) == wanted) {
            carrying.push_back(&snapshot);
        }
    }
    if (carrying.empty()) {
        fail(Reason::credentialUnavailable);
    }
    std::vector<const PreparedCryptoCredentialSnapshot*> listing;
    for (const auto* snapshot : carrying) {
        const auto& addresses = snapshot->emailAddresses;
        if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
            listing.push_back(snapshot);
        }
    }
    if (listing.empty()) {
        fail(Reason::identityMismatch);
    }
    std::optional<Reason> worst;
    for (const auto* snapshot : listing) {
        const auto reason = judge(*snapshot, role, now);
        if (!reason) {
            return;
        }
        if (!worst || severityRank(*reason) < severityRank(*worst)) {
            worst = reason;
        }
    }
    fail(*worst);
}

PreparedCryptoPlanReviewRequiredError
PreparedCryptoPlan::credentialStoreUnavailableError(std::string_view senderAddress,
                                                    const std::vector<std::string>& recipientAddresses,
                                                    bool signingRequested, bool encryptToSelf) const {
    const auto sender = foundation::normalizeEmailAddress(senderAddress);
    if (signingRequested && senderSigningIdentifier) {
        return {method, Role::signer, sender, *senderSigningIdentifier, Reason::credentialStoreUnavailable};
    }
    std::string chosen = !recipientAddresses.empty() ? foundation::normalizeEmailAddress(recipientAddresses.front())
                         : !recipients.empty()       ? recipients.front().email
                                                     : sender;
    const auto role = encryptToSelf && chosen == sender ? Role::encryptToSelf : Role::recipient;
    auto identifier = binding(chosen).value_or("");
    return {method, role, std::move(chosen), std::move(identifier), Reason::credentialStoreUnavailable};
}

PreparedCryptoCredentialSnapshot
PreparedCryptoCredentialSnapshot::fromSMIMECertificate(const SMIMECertInfo& certificate,
                                                       std::optional<RecipientCertificateProblem> status) {
    const bool trusted = certificate.trustLevel == CertificateTrustLevel::trusted;
    PreparedCryptoCredentialSnapshot snapshot;
    snapshot.identifier = certificate.sha256Fingerprint.value_or(certificate.certificateIdentifier);
    snapshot.emailAddresses = normalizedCredentialAddresses(certificate.emailAddresses);
    snapshot.validFrom = certificate.validFrom;
    snapshot.validUntil = certificate.validUntil;
    snapshot.isRevoked = status == RecipientCertificateProblem::revoked;
    snapshot.hasPrivateMaterial = certificate.hasPrivateKey;
    if (!status) {
        snapshot.encryptionIssue = trusted ? std::nullopt : std::optional(Reason::untrusted);
    } else {
        snapshot.encryptionIssue = std::find_if(problemReasons.begin(), problemReasons.end(), [&](const auto& entry) {
                                       return entry.first == *status;
                                   })->second;
    }
    // Signing is judged by the certificate's own trust and policy; the
    // recipient check's status plays no part in it.
    if (!trusted) {
        snapshot.signingIssue = Reason::untrusted;
    } else if (!certificate.meetsSigningPolicy) {
        snapshot.signingIssue = Reason::purposeUnavailable;
    }
    return snapshot;
}

} // namespace varek::model
