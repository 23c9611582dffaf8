#include "varek/model/security/CertificateTrustLevel.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/RawValueTable.h"

namespace varek::model {

namespace {

constexpr RawValueTable<CertificateTrustLevel, 3> trustLevels{{
    {CertificateTrustLevel::trusted, "trusted"},
    {CertificateTrustLevel::untrusted, "untrusted"},
    {CertificateTrustLevel::unknown, "unknown"},
}};

} // namespace

std::string_view rawValue(CertificateTrustLevel level) { return trustLevels.rawValue(level); }

std::optional<CertificateTrustLevel> certificateTrustLevelFromRawValue(std::string_view text) {
    return trustLevels.fromRawValue(text);
}

std::string displayName(CertificateTrustLevel level) {
    using foundation::Localization;
    switch (level) {
    case CertificateTrustLevel::trusted: return Localization::text("certificate.trust.trusted", "Trusted");
    case CertificateTrustLevel::untrusted: return Localization::text("certificate.trust.not_trusted", "Not Trusted");
    case CertificateTrustLevel::unknown: return Localization::text("certificate.trust.unknown", "Unknown");
    }
    return {};
}

} // namespace varek::model
