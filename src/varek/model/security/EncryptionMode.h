#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace varek::model {

// An account's default, and compose's choice, between no encryption, OpenPGP
// and S/MIME. Raw values equal the case names.
enum class EncryptionMode { none, pgp, smime };

inline constexpr std::array<EncryptionMode, 3> allEncryptionModes{EncryptionMode::none, EncryptionMode::pgp,
                                                                  EncryptionMode::smime};

std::string_view rawValue(EncryptionMode mode);
std::optional<EncryptionMode> encryptionModeFromRawValue(std::string_view text);
std::string displayName(EncryptionMode mode);

} // namespace varek::model
