#include "varek/viewmodels/SecurityIndicator.h"

#include "varek/foundation/Localization.h"
#include "varek/model/entities/Message.h"
#include "varek/model/security/SecurityStatus.h"
#include "varek/store/persistence/MailEntityKeys.h"

#include <optional>

namespace varek::viewmodels {

namespace {

using foundation::Localization;
using model::CryptoProtocol;
using model::SignatureVerificationResult;
using Tint = SecurityBadgeTint;

// A protocol stored as "none" names no protocol for a message that is
// encrypted or signed, so it reads like a missing one.
std::optional<CryptoProtocol> knownProtocol(std::optional<CryptoProtocol> protocol) {
    if (protocol == CryptoProtocol::none) return std::nullopt;
    return protocol;
}

std::optional<std::string> storedText(const model::Message& message, const store::AttributeKey<std::string>& key) {
    return message.object().optional(key);
}

SecurityBadge encryptionBadge(const model::Message& message) {
    const auto protocol = knownProtocol(message.encryptionProtocol());
    const std::string helpName =
        protocol ? model::displayName(*protocol) : Localization::text("security.state.encrypted", "Encrypted");
    const std::string labelName = protocol ? model::displayName(*protocol)
                                           : Localization::text("security.state.encrypted_lowercase", "encrypted");
    if (message.memory().decryptedBody) {
        return {SecurityBadge::Kind::encryption, "lock.open.fill", Tint::green,
                Localization::format("security.help.decrypted", "%@ (decrypted)", {helpName}),
                Localization::format("security.accessibility.encrypted_decrypted",
                                     "Message is %@ and has been decrypted", {labelName})};
    }
    return {SecurityBadge::Kind::encryption, "lock.fill", Tint::orange, helpName,
            Localization::format("security.accessibility.encrypted_locked", "Message is %@ and locked", {labelName})};
}

struct SignatureLook {
    const char* symbol;
    Tint tint;
    const char* labelKey;
    const char* labelDefault;
};

SignatureLook signatureLook(std::optional<SignatureVerificationResult> result) {
    using R = SignatureVerificationResult;
    if (!result) {
        return {"seal", Tint::secondary, "security.accessibility.signature_not_verified",
                "Message is %@, signature not yet verified"};
    }
    switch (*result) {
    case R::notSigned: return {"seal", Tint::secondary, "security.accessibility.not_signed", "Message is not signed"};
    case R::notChecked:
        return {"seal", Tint::secondary, "security.accessibility.signature_not_verified",
                "Message is %@, signature not yet verified"};
    case R::valid:
        return {"checkmark.seal.fill", Tint::blue, "security.accessibility.signature_trusted",
                "Message is %@, signature verified and trusted"};
    case R::validUnknownKey:
        return {"checkmark.seal", Tint::orange, "security.accessibility.signature_unknown_key",
                "Message is %@, signature valid but key is unknown"};
    case R::validUntrusted:
        return {"checkmark.seal", Tint::orange, "security.accessibility.signature_untrusted_key",
                "Message is %@, signature valid but key is not trusted"};
    case R::validExpiredKey:
        return {"checkmark.seal", Tint::orange, "security.accessibility.signature_expired_key",
                "Message is %@, signature valid but key has expired"};
    case R::validRevokedKey:
        return {"xmark.seal", Tint::red, "security.accessibility.signature_revoked_key",
                "Warning: Message is %@, but key has been revoked"};
    case R::validIdentityMismatch:
        return {"person.crop.circle.badge.exclamationmark", Tint::red,
                "security.accessibility.signature_sender_mismatch",
                "Warning: Signature is valid, but the signer does not match the From address"};
    case R::invalid:
        return {"xmark.seal.fill", Tint::red, "security.accessibility.signature_invalid",
                "Warning: Message signature is invalid"};
    case R::error:
        return {"exclamationmark.triangle", Tint::orange, "security.accessibility.signature_error",
                "Error verifying message signature"};
    }
    return signatureLook(std::nullopt);
}

SecurityBadge signatureBadge(const model::Message& message, std::optional<SignatureVerificationResult> result) {
    const auto raw = storedText(message, store::keys::message::signatureProtocolRaw);
    const auto protocol = knownProtocol(raw ? model::cryptoProtocolFromRawValue(*raw) : std::nullopt);
    const std::string helpName =
        protocol ? model::displayName(*protocol) : Localization::text("security.state.signed", "Signed");
    const std::string labelName = protocol ? model::displayName(*protocol)
                                           : Localization::text("security.state.digitally_signed", "digitally signed");
    const std::string help =
        result ? Localization::format("security.help.result", "%@: %@", {helpName, model::displayText(*result)})
               : Localization::format("security.help.not_checked", "%@ (not checked)", {helpName});
    const SignatureLook look = signatureLook(result);
    return {SecurityBadge::Kind::signature, look.symbol, look.tint, help,
            Localization::format(look.labelKey, look.labelDefault, {labelName})};
}

} // namespace

std::string SecurityIndicator::accessibilityLabel() const {
    std::string label;
    for (const SecurityBadge& badge : badges) {
        if (!label.empty()) label += ", ";
        label += badge.accessibilityLabel;
    }
    return label;
}

SecurityIndicator SecurityIndicator::forMessage(const model::Message& message) {
    using R = SignatureVerificationResult;
    const auto resultRaw = storedText(message, store::keys::message::signatureResultRaw);
    const auto result = resultRaw ? model::signatureVerificationResultFromRawValue(*resultRaw) : std::nullopt;
    SecurityIndicator indicator;
    if (message.isEncrypted()) indicator.badges.push_back(encryptionBadge(message));
    if (message.isSigned()) indicator.badges.push_back(signatureBadge(message, result));
    // The stored result alone decides: a bad result outlives a cleared
    // signed flag.
    if (result == R::invalid || result == R::validRevokedKey || result == R::validIdentityMismatch) {
        indicator.badges.push_back({SecurityBadge::Kind::warning, "exclamationmark.triangle.fill", Tint::red,
                                    Localization::text("Security warning", "Security warning"),
                                    Localization::text("Security warning present", "Security warning present")});
    }
    return indicator;
}

} // namespace varek::viewmodels
