#include "varek/model/security/RecipientCredentialStatus.h"

#include "varek/foundation/Localization.h"

namespace varek::model {

using foundation::Localization;

std::string displayText(RecipientKeyStatus status) {
    switch (status) {
    case RecipientKeyStatus::unknown: return Localization::text("recipient_key.status.unknown", "Key status unknown");
    case RecipientKeyStatus::searching:
        return Localization::text("recipient_key.status.searching", "Looking up PGP key\u2026");
    case RecipientKeyStatus::foundInKeyring:
        return Localization::text("recipient_key.status.keyring", "PGP key found in keyring");
    case RecipientKeyStatus::foundViaWKD:
        return Localization::text("recipient_key.status.wkd", "PGP key discovered via WKD");
    case RecipientKeyStatus::foundViaKeyserver:
        return Localization::text("recipient_key.status.keyserver", "PGP key discovered via keyserver");
    case RecipientKeyStatus::notFound: return Localization::text("recipient_key.status.not_found", "No PGP key found");
    case RecipientKeyStatus::unusable:
        return Localization::text("recipient_key.status.unusable", "PGP key is unusable for encryption");
    }
    return {};
}

std::string displayText(RecipientSMIMEStatus status) {
    switch (status) {
    case RecipientSMIMEStatus::unknown:
        return Localization::text("recipient_smime.status.unknown", "S/MIME certificate status unknown");
    case RecipientSMIMEStatus::searching:
        return Localization::text("recipient_smime.status.searching", "Looking up S/MIME certificate\u2026");
    case RecipientSMIMEStatus::found:
        return Localization::text("recipient_smime.status.found", "S/MIME certificate found");
    case RecipientSMIMEStatus::notFound:
        return Localization::text("recipient_smime.status.not_found", "No S/MIME certificate found");
    case RecipientSMIMEStatus::unusable:
        return Localization::text("recipient_smime.status.unusable", "S/MIME certificate is unusable");
    }
    return {};
}

RecipientCredentialIssue RecipientCredentialIssue::identityChanged(std::string current, std::string observed) {
    RecipientCredentialIssue issue;
    issue.kind = Kind::identityChanged;
    issue.current = std::move(current);
    issue.observed = std::move(observed);
    return issue;
}

RecipientCredentialIssue RecipientCredentialIssue::acceptedIdentityUnavailable(std::string identifier) {
    RecipientCredentialIssue issue;
    issue.kind = Kind::acceptedIdentityUnavailable;
    issue.identifier = std::move(identifier);
    return issue;
}

RecipientCredentialIssue RecipientCredentialIssue::expired(std::optional<Timestamp> expirationDate) {
    RecipientCredentialIssue issue;
    issue.kind = Kind::expired;
    issue.date = expirationDate;
    return issue;
}

RecipientCredentialIssue RecipientCredentialIssue::notYetValid(Timestamp validFrom) {
    RecipientCredentialIssue issue;
    issue.kind = Kind::notYetValid;
    issue.date = validFrom;
    return issue;
}

RecipientCredentialIssue RecipientCredentialIssue::untrusted(std::optional<std::string> details) {
    RecipientCredentialIssue issue;
    issue.kind = Kind::untrusted;
    issue.details = std::move(details);
    return issue;
}

std::string RecipientCredentialIssue::explanation() const {
    switch (kind) {
    case Kind::identityChanged:
        return Localization::text("recipient_crypto.issue.identity_changed",
                                  "identity changed; review the new fingerprint before encrypting");
    case Kind::acceptedIdentityUnavailable:
        return Localization::text("recipient_crypto.issue.accepted_identity_unavailable",
                                  "the accepted identity is not available locally");
    case Kind::expired: return Localization::text("recipient_crypto.issue.expired", "expired credential");
    case Kind::notYetValid:
        return Localization::text("recipient_crypto.issue.not_yet_valid", "credential is not yet valid");
    case Kind::untrusted:
        if (details && !details->empty()) {
            return Localization::format("recipient_crypto.issue.untrusted_details", "untrusted credential (%@)",
                                        {*details});
        }
        return Localization::text("recipient_crypto.issue.untrusted", "untrusted credential");
    case Kind::missingCryptographicIdentifier:
        return Localization::text("recipient_crypto.issue.missing_identifier",
                                  "the credential has no verifiable fingerprint");
    case Kind::revoked: return Localization::text("recipient_crypto.issue.revoked", "revoked credential");
    case Kind::disabled: return Localization::text("recipient_crypto.issue.disabled", "disabled credential");
    case Kind::invalid: return Localization::text("recipient_crypto.issue.invalid", "invalid credential");
    case Kind::missingEncryptionCapability:
        return Localization::text("recipient_crypto.issue.cannot_encrypt", "credential cannot encrypt");
    case Kind::revocationStatusUnavailable:
        return Localization::text("recipient_crypto.issue.revocation_unavailable",
                                  "revocation status could not be confirmed");
    case Kind::certificateEvaluationFailed:
        return Localization::text("recipient_crypto.issue.certificate_evaluation_failed",
                                  "certificate trust could not be evaluated");
    }
    return {};
}

std::string RecipientKeyInfo::statusText() const {
    if (status == RecipientKeyStatus::unusable && unusableReason && !unusableReason->empty()) {
        return Localization::format("recipient_key.status.unusable_reason", "PGP key is unusable: %@",
                                    {*unusableReason});
    }
    return displayText(status);
}

std::string RecipientSMIMEInfo::statusText() const {
    if (status == RecipientSMIMEStatus::unusable && unusableReason && !unusableReason->empty()) {
        return Localization::format("recipient_smime.status.unusable_reason", "S/MIME certificate is unusable: %@",
                                    {*unusableReason});
    }
    if (trustLevel == CertificateTrustLevel::untrusted) {
        return Localization::text("recipient_smime.status.untrusted", "S/MIME certificate is untrusted");
    }
    return displayText(status);
}

} // namespace varek::model
