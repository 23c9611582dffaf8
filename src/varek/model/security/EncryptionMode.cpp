#include "varek/model/security/EncryptionMode.h"

#include "varek/foundation/Localization.h"

namespace varek::model {

std::string_view rawValue(EncryptionMode mode) {
    switch (mode) {
    case EncryptionMode::none: return "none";
    case EncryptionMode::pgp: return "pgp";
    case EncryptionMode::smime: return "smime";
    }
    return "none";
}

std::optional<EncryptionMode> encryptionModeFromRawValue(std::string_view text) {
    for (EncryptionMode mode : allEncryptionModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

std::string displayName(EncryptionMode mode) {
    using foundation::Localization;
    switch (mode) {
    case EncryptionMode::none: return Localization::text("encryption.mode.none", "None");
    case EncryptionMode::pgp: return Localization::text("encryption.mode.pgp", "PGP");
    case EncryptionMode::smime: return Localization::text("encryption.mode.smime", "S/MIME");
    }
    return {};
}

} // namespace varek::model
