#pragma once
// The badges a message-list row shows beside an encrypted or signed
// message: a lock, a seal, and a warning triangle for a bad stored
// signature result. Read from the message's stored crypto columns and its
// in-memory decrypted body only; nothing here decrypts or verifies.

#include <string>
#include <vector>

namespace varek::model {
class Message;
}

namespace varek::viewmodels {

// The hue of a badge in a row that is not selected. A selected row draws
// every badge in its selection text colour instead.
enum class SecurityBadgeTint { secondary, orange, green, blue, red };

struct SecurityBadge {
    enum class Kind { encryption, signature, warning };

    Kind kind = Kind::encryption;
    std::string symbol;
    SecurityBadgeTint tint = SecurityBadgeTint::secondary;
    std::string toolTip;
    std::string accessibilityLabel;

    bool operator==(const SecurityBadge&) const = default;
};

struct SecurityIndicator {
    // In drawing order: encryption, signature, warning; each only when it
    // applies.
    std::vector<SecurityBadge> badges;

    bool operator==(const SecurityIndicator&) const = default;

    // Screen readers take the indicator as one element: its badges' labels.
    std::string accessibilityLabel() const;

    static SecurityIndicator forMessage(const model::Message& message);
};

} // namespace varek::viewmodels
