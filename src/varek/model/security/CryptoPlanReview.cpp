#include "varek/model/security/CryptoPlanReview.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RawValueTable.h"

#include <algorithm>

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

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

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
    case Role::recipient:
        return snapshot.encryptionIssue;
    case Role::encryptToSelf:
        return snapshot.hasPrivateMaterial ? snapshot.encryptionIssue : Reason::privateMaterialUnavailable;
    case Role::signer:
        return snapshot.hasPrivateMaterial ? snapshot.signingIssue : Reason::privateMaterialUnavailable;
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
    case Reason::revoked:
        return 1;
    case Reason::expired:
        return 2;
    case Reason::notYetValid:
        return 3;
    case Reason::disabledOrInvalid:
        return 4;
    case Reason::privateMaterialUnavailable:
        return 5;
    case Reason::identityMismatch:
        return 6;
    case Reason::revocationStatusUnavailable:
        return 7;
    case Reason::untrusted:
        return 8;
    case Reason::purposeUnavailable:
        return 9;
    case Reason::credentialStoreUnavailable:
        return 10;
    case Reason::credentialUnavailable:
        return 11;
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

std::string normalizedCredentialIdentifier(std::string_view identifier, EncryptionMethod method) {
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

void reviewCredential(const PreparedCryptoPlan& plan, PreparedCryptoCredentialRole role, const std::string& address,
                      const std::string& identifier, const std::vector<PreparedCryptoCredentialSnapshot>& snapshots,
                      Timestamp now) {
    const auto wanted = normalizedCredentialIdentifier(identifier, plan.method);
    auto fail = [&](Reason reason) {
        throw PreparedCryptoPlanReviewRequiredError{plan.method, role, address, identifier, reason};
    };
    std::vector<const PreparedCryptoCredentialSnapshot*> carrying;
    for (const auto& snapshot : snapshots) {
        if (normalizedCredentialIdentifier(snapshot.identifier, plan.method) == wanted) {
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

PreparedCryptoPlanReviewRequiredError credentialStoreUnavailableError(const PreparedCryptoPlan& plan,
                                                                      std::string_view senderAddress,
                                                                      const std::vector<std::string>& recipients,
                                                                      bool signingRequested, bool encryptToSelf) {
    const auto sender = foundation::normalizeEmailAddress(senderAddress);
    if (signingRequested && plan.senderSigningIdentifier) {
        return {plan.method, Role::signer, sender, *plan.senderSigningIdentifier, Reason::credentialStoreUnavailable};
    }
    std::string chosen = !recipients.empty()       ? foundation::normalizeEmailAddress(recipients.front())
                         : !plan.recipients.empty() ? plan.recipients.front().email
                                                    : sender;
    const auto role = encryptToSelf && chosen == sender ? Role::encryptToSelf : Role::recipient;
    auto identifier = plan.binding(chosen).value_or("");
    return {plan.method, role, std::move(chosen), std::move(identifier), Reason::credentialStoreUnavailable};
}

} // namespace varek::model
