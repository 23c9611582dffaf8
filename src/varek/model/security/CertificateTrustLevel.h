#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// The trust in an S/MIME certificate; raw values are the case names.
enum class CertificateTrustLevel { trusted, untrusted, unknown };

std::string_view rawValue(CertificateTrustLevel level);
std::optional<CertificateTrustLevel> certificateTrustLevelFromRawValue(std::string_view text);
std::string displayName(CertificateTrustLevel level);

} // namespace varek::model
