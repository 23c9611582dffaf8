#pragma once

#include <optional>
#include <string_view>

namespace varek::model {

// The method with which an outgoing message was actually prepared; stored
// as "none", "pgp" or "smime".
enum class EncryptionMethod { none, pgp, smime };

std::string_view rawValue(EncryptionMethod method);
std::optional<EncryptionMethod> encryptionMethodFromRawValue(std::string_view text);

} // namespace varek::model
