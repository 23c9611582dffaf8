#pragma once
// The description of one S/MIME certificate or identity, and the problems the
// recipient certificate check reports. Plain values: the S/MIME service fills
// them, the crypto plan review reads them.

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/security/CertificateTrustLevel.h"

#include <optional>
#include <string>
#include <vector>

namespace varek::model {

struct SMIMECertInfo {
    // SHA-256 of the DER as 64 upper-case hexadecimal digits: the identity of
    // a certificate everywhere.
    std::string certificateIdentifier;
    std::string serialNumber;
    std::string subject;
    std::string issuer;
    std::string emailAddress;                // the primary one, normalised
    std::vector<std::string> emailAddresses; // primary first, normalised, no repeats
    Timestamp validFrom{};
    Timestamp validUntil{};
    bool hasPrivateKey = false;
    CertificateTrustLevel trustLevel = CertificateTrustLevel::unknown;
    std::optional<std::string> sha256Fingerprint;
    bool meetsSigningPolicy = false;

    friend bool operator==(const SMIMECertInfo&, const SMIMECertInfo&) = default;
};

// Why a recipient's certificate cannot be used now, in the order the checks
// find them; no problem found is the absence of a value.
enum class RecipientCertificateProblem {
    unavailable,
    identityChanged,
    invalidMetadata,
    expired,
    notYetValid,
    revoked,
    revocationUnconfirmed,
    unsupportedKey,
    untrusted,
    trustEvaluationFailed,
};

} // namespace varek::model
