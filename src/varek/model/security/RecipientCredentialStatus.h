#pragma once
// The per-recipient rows of an encrypted compose: the state of the OpenPGP
// key and S/MIME certificate lookups, the problem that makes a credential
// unusable, and the identities the address's key mapping holds.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/security/CertificateTrustLevel.h"

#include <optional>
#include <string>

namespace varek::model {

enum class RecipientKeyStatus {
    unknown,
    searching,
    foundInKeyring,
    foundViaWKD,
    foundViaKeyserver,
    notFound,
    unusable
};
enum class RecipientSMIMEStatus { unknown, searching, found, notFound, unusable };

std::string displayText(RecipientKeyStatus status);
std::string displayText(RecipientSMIMEStatus status);

// Why a credential that exists must not be used. Made by the factories, so
// values a case does not carry stay empty and equality is by case and
// carried values.
struct RecipientCredentialIssue {
    enum class Kind {
        identityChanged,
        acceptedIdentityUnavailable,
        expired,
        notYetValid,
        untrusted,
        missingCryptographicIdentifier,
        revoked,
        disabled,
        invalid,
        missingEncryptionCapability,
        revocationStatusUnavailable,
        certificateEvaluationFailed,
    };

    Kind kind = Kind::invalid;
    std::string current;                // identityChanged: the identifier in force
    std::string observed;               // identityChanged: the differing one
    std::string identifier;             // acceptedIdentityUnavailable
    std::optional<Timestamp> date;      // expired: expiry, if known; notYetValid: start of validity
    std::optional<std::string> details; // untrusted

    static RecipientCredentialIssue identityChanged(std::string current, std::string observed);
    static RecipientCredentialIssue acceptedIdentityUnavailable(std::string identifier);
    static RecipientCredentialIssue expired(std::optional<Timestamp> expirationDate);
    static RecipientCredentialIssue notYetValid(Timestamp validFrom);
    static RecipientCredentialIssue untrusted(std::optional<std::string> details);
    static RecipientCredentialIssue of(Kind kind) {
        RecipientCredentialIssue issue;
        issue.kind = kind;
        return issue;
    }

    friend bool operator==(const RecipientCredentialIssue&, const RecipientCredentialIssue&) = default;

    // A lower-case phrase without full stop; only `untrusted` shows its value.
    std::string explanation() const;
};

// The OpenPGP row of one recipient. Rows that differ only in id, user ID or
// source are equal.
class RecipientKeyInfo {
public:
    explicit RecipientKeyInfo(std::string email, RecipientKeyStatus status = RecipientKeyStatus::unknown,
                              Uuid id = Uuid::random())
        : status(status), id_(id), email_(std::move(email)) {}

    const Uuid& id() const { return id_; }
    const std::string& email() const { return email_; }

    RecipientKeyStatus status;
    std::optional<std::string> fingerprint;
    std::optional<std::string> userId;
    std::optional<std::string> source;
    std::optional<std::string> unusableReason;
    std::optional<RecipientCredentialIssue> credentialIssue;
    std::optional<std::string> acceptedFingerprint;
    std::optional<std::string> pendingFingerprint;

    std::string statusText() const;

    friend bool operator==(const RecipientKeyInfo& a, const RecipientKeyInfo& b) {
        return a.email_ == b.email_ && a.status == b.status && a.fingerprint == b.fingerprint &&
               a.unusableReason == b.unusableReason && a.credentialIssue == b.credentialIssue &&
               a.acceptedFingerprint == b.acceptedFingerprint && a.pendingFingerprint == b.pendingFingerprint;
    }

private:
    Uuid id_;
    std::string email_;
};

// The S/MIME row of one recipient; equal only when every field is.
class RecipientSMIMEInfo {
public:
    explicit RecipientSMIMEInfo(std::string email, RecipientSMIMEStatus status = RecipientSMIMEStatus::unknown,
                                Uuid id = Uuid::random())
        : status(status), id_(id), email_(std::move(email)) {}

    const Uuid& id() const { return id_; }
    const std::string& email() const { return email_; }

    RecipientSMIMEStatus status;
    std::optional<std::string> serialNumber;
    std::optional<std::string> sha256Fingerprint;
    std::optional<CertificateTrustLevel> trustLevel;
    std::optional<std::string> unusableReason;
    std::optional<RecipientCredentialIssue> credentialIssue;
    std::optional<std::string> acceptedSHA256;
    std::optional<std::string> pendingSHA256;

    std::string statusText() const;

    friend bool operator==(const RecipientSMIMEInfo&, const RecipientSMIMEInfo&) = default;

private:
    Uuid id_;
    std::string email_;
};

} // namespace varek::model
