#include "varek/model/security/KeyMapping.h"

#include "varek/foundation/ConstantTime.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/model/entities/RawValueTable.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace varek::model {

namespace {

using foundation::Localization;

constexpr RawValueTable<KeyMappingTrustLabel, 4> trustLabels{{
    {KeyMappingTrustLabel::unknown, "Unknown"},
    {KeyMappingTrustLabel::unverified, "Unverified"},
    {KeyMappingTrustLabel::marginal, "Marginal"},
    {KeyMappingTrustLabel::verified, "Verified"},
}};

// The source recorded for an accepted key whose discovery left none.
constexpr std::string_view acceptedIdentitySource = "Accepted identity";

std::optional<std::string> pgpNormalized(const std::optional<std::string>& text) {
    return normalizeFingerprint(text, {40, 64});
}

std::optional<std::string> smimeNormalized(const std::optional<std::string>& text) {
    return normalizeFingerprint(text, {64});
}

// Full Unicode upper-casing of the root locale.
std::string uppercased(std::string_view text) {
    auto unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toUpper(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::string keyIdOf(const std::string& fingerprint) { return fingerprint.substr(fingerprint.size() - 16); }

} // namespace

std::optional<std::string> normalizeFingerprint(std::optional<std::string_view> text,
                                                std::initializer_list<std::size_t> allowedLengths) {
    if (!text) {
        return std::nullopt;
    }
    std::string stripped;
    std::size_t offset = 0;
    while (offset < text->size()) {
        const auto start = offset;
        const auto scalar = foundation::nextScalar(*text, offset);
        if (scalar != ':' && !foundation::isWhitespaceOrNewline(scalar)) {
            stripped.append(*text, start, offset - start);
        }
    }
    auto result = uppercased(stripped);
    const bool allHex = std::all_of(result.begin(), result.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
    });
    if (!allHex) {
        return std::nullopt;
    }
    if (std::find(allowedLengths.begin(), allowedLengths.end(), result.size()) == allowedLengths.end()) {
        return std::nullopt;
    }
    return result;
}

std::string_view rawValue(KeyMappingTrustLabel label) { return trustLabels.rawValue(label); }

std::optional<KeyMappingTrustLabel> keyMappingTrustLabelFromRawValue(std::string_view text) {
    return trustLabels.fromRawValue(text);
}

std::string displayName(std::optional<KeyMappingTrustLabel> label) {
    switch (label.value_or(KeyMappingTrustLabel::unknown)) {
    case KeyMappingTrustLabel::unknown:
        return Localization::text("key.trust.unknown", "Unknown");
    case KeyMappingTrustLabel::unverified:
        return Localization::text("key.trust.unverified", "Unverified");
    case KeyMappingTrustLabel::marginal:
        return Localization::text("key.trust.marginal", "Marginal");
    case KeyMappingTrustLabel::verified:
        return Localization::text("key.trust.verified", "Verified");
    }
    return {};
}

KeyMapping KeyMapping::insertNew(store::ObjectContext& context, std::string_view address) {
    KeyMapping mapping(context.insert(entityName));
    auto& object = mapping.object();
    object.set(store::keys::keyMapping::email, foundation::lowercased(address));
    object.set(store::keys::keyMapping::trustLevelRaw, std::string(rawValue(KeyMappingTrustLabel::unknown)));
    object.set(store::keys::keyMapping::preferredEncryptionRaw, std::string("Auto"));
    object.set(store::keys::keyMapping::alwaysEncrypt, false);
    object.set(store::keys::keyMapping::alwaysSign, false);
    object.set(store::keys::keyMapping::createdAt, store::now());
    object.set(store::keys::keyMapping::updatedAt, store::now());
    object.set(store::keys::keyMapping::emailsSentCount, std::int64_t{0});
    object.set(store::keys::keyMapping::emailsReceivedCount, std::int64_t{0});
    return mapping;
}

std::string KeyMapping::groupedIdentifierText(std::string_view text) {
    const auto upper = uppercased(text);
    const auto boundaries = foundation::graphemeBoundaries(upper);
    std::string out;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        if (i > 0 && i % 4 == 0) {
            out += ' ';
        }
        out.append(upper, boundaries[i], boundaries[i + 1] - boundaries[i]);
    }
    return out;
}

bool KeyMapping::identifiersMatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    if (!a || !b) {
        return false;
    }
    return foundation::constantTimeEquals(uppercased(*a), uppercased(*b));
}

bool KeyMapping::isVerified() const {
    return keyMappingTrustLabelFromRawValue(trustLevelRaw()) == KeyMappingTrustLabel::verified;
}

std::optional<std::string> KeyMapping::acceptedPGPFingerprint() const {
    if (auto accepted = pgpNormalized(pgpAcceptedFingerprint())) {
        return accepted;
    }
    return isVerified() ? pgpNormalized(pgpFingerprint()) : std::nullopt;
}

std::optional<std::string> KeyMapping::acceptedSMIMESHA256() const {
    if (auto accepted = smimeNormalized(smimeAcceptedSHA256())) {
        return accepted;
    }
    return isVerified() ? smimeNormalized(smimeSHA256()) : std::nullopt;
}

bool KeyMapping::hasPendingPGPChange() const {
    const auto pending = pgpNormalized(pgpPendingFingerprint());
    if (!pending) {
        return false;
    }
    const auto current = pgpNormalized(pgpFingerprint());
    return !current || *current != *pending;
}

bool KeyMapping::hasPendingSMIMEChange() const {
    const auto pending = smimeNormalized(smimePendingSHA256());
    if (!pending) {
        return false;
    }
    const auto current = smimeNormalized(smimeSHA256());
    return !current || *current != *pending;
}

std::optional<std::string> KeyMapping::displayPGPFingerprint() const {
    const auto fingerprint = pgpFingerprint();
    return fingerprint ? std::optional(groupedIdentifierText(*fingerprint)) : std::nullopt;
}

void KeyMapping::adoptLegacyAcceptedIdentity(std::string_view acceptedKey, std::string_view currentKey,
                                             std::initializer_list<std::size_t> lengths) {
    if (text(acceptedKey) || !isVerified()) {
        return;
    }
    if (auto current = normalizeFingerprint(text(currentKey), lengths)) {
        setText(acceptedKey, std::move(current));
    }
}

IdentityObservationResult KeyMapping::observePGPIdentity(std::string_view fingerprint, std::string_view source,
                                                         store::Date date) {
    using namespace identity_observation;
    const auto candidate = normalizeFingerprint(fingerprint, {40, 64});
    if (!candidate) {
        return InvalidIdentifier{};
    }
    adoptLegacyAcceptedIdentity("pgpAcceptedFingerprint", "pgpFingerprint", {40, 64});
    const auto current = pgpNormalized(pgpFingerprint());
    const bool same = identifiersMatch(current, candidate);
    if (!current || same) {
        setText("pgpFingerprint", *candidate);
        setText("pgpKeyId", keyIdOf(*candidate));
        setText("pgpKeySource", std::string(source));
        setDate("pgpKeyDiscoveredAt", date);
        if (same && identifiersMatch(pgpPendingFingerprint(), candidate)) {
            clearPendingPGPIdentity();
        }
        setDate("updatedAt", date);
        if (!current) {
            return FirstSeen{*candidate};
        }
        return Unchanged{*candidate};
    }
    setText("pgpPreviousFingerprint", *current);
    setDate("pgpKeyRotatedAt", date);
    setText("pgpKeyRotationSource", std::string(source));
    setText("pgpPendingFingerprint", *candidate);
    setText("pgpPendingKeySource", std::string(source));
    setDate("pgpPendingDetectedAt", date);
    setDate("updatedAt", date);
    return ChangePending{*current, *candidate, acceptedPGPFingerprint().has_value()};
}

IdentityObservationResult KeyMapping::observeSMIMEIdentity(std::string_view serialNumber, std::string_view sha256,
                                                           std::optional<store::Date> expires, store::Date date) {
    using namespace identity_observation;
    const auto serial = foundation::trimmingWhitespaceAndNewlines(serialNumber);
    const auto candidate = normalizeFingerprint(sha256, {64});
    if (serial.empty() || !candidate) {
        return InvalidIdentifier{};
    }
    adoptLegacyAcceptedIdentity("smimeAcceptedSHA256", "smimeSHA256", {64});
    const auto current = smimeNormalized(smimeSHA256());
    const bool same = identifiersMatch(current, candidate);
    if (!current || same) {
        setText("smimeSerialNumber", serial);
        setText("smimeSHA256", *candidate);
        setDate("smimeCertExpires", expires);
        setDate("smimeCertDiscoveredAt", date);
        if (same && identifiersMatch(smimePendingSHA256(), candidate)) {
            clearPendingSMIMEIdentity();
        }
        setDate("updatedAt", date);
        if (!current) {
            return FirstSeen{*candidate};
        }
        return Unchanged{*candidate};
    }
    setText("smimePendingSHA256", *candidate);
    setText("smimePendingSerialNumber", serial);
    setDate("smimePendingExpires", expires);
    setDate("smimePendingDetectedAt", date);
    setDate("updatedAt", date);
    return ChangePending{*current, *candidate, acceptedSMIMESHA256().has_value()};
}

bool KeyMapping::acceptPendingPGPIdentity(std::string_view fingerprint, std::optional<std::string> notes,
                                          store::Date date) {
    const auto candidate = normalizeFingerprint(fingerprint, {40, 64});
    if (!candidate) {
        return false;
    }
    if (identifiersMatch(pgpPendingFingerprint(), candidate)) {
        const auto old = pgpNormalized(pgpFingerprint());
        const auto source = pgpPendingKeySource().value_or(
            pgpKeyRotationSource().value_or(std::string(acceptedIdentitySource)));
        const auto detected = pgpPendingDetectedAt().value_or(date);
        setText("pgpFingerprint", *candidate);
        setText("pgpKeyId", keyIdOf(*candidate));
        setText("pgpKeySource", source);
        setDate("pgpKeyDiscoveredAt", detected);
        setText("pgpPreviousFingerprint", old);
        setDate("pgpKeyRotatedAt", detected);
        clearPendingPGPIdentity();
    } else if (!identifiersMatch(pgpNormalized(pgpFingerprint()), candidate)) {
        return false;
    }
    setText("pgpAcceptedFingerprint", *candidate);
    markVerified(std::move(notes), date);
    return true;
}

bool KeyMapping::acceptPendingSMIMEIdentity(std::string_view sha256, std::optional<std::string> notes,
                                            store::Date date) {
    const auto candidate = normalizeFingerprint(sha256, {64});
    if (!candidate) {
        return false;
    }
    if (identifiersMatch(smimePendingSHA256(), candidate)) {
        const auto serial = smimePendingSerialNumber();
        if (!serial) {
            return false;
        }
        const auto expires = smimePendingExpires();
        const auto detected = smimePendingDetectedAt().value_or(date);
        setText("smimeSerialNumber", serial);
        setText("smimeSHA256", *candidate);
        setDate("smimeCertExpires", expires);
        setDate("smimeCertDiscoveredAt", detected);
        clearPendingSMIMEIdentity();
    } else if (!identifiersMatch(smimeNormalized(smimeSHA256()), candidate)) {
        return false;
    }
    setText("smimeAcceptedSHA256", *candidate);
    markVerified(std::move(notes), date);
    return true;
}

void KeyMapping::clearPendingPGPIdentity() {
    for (auto key : {"pgpPendingFingerprint", "pgpPendingKeySource", "pgpPendingDetectedAt"}) {
        object_->set(key, std::monostate{});
    }
}

void KeyMapping::clearPendingSMIMEIdentity() {
    for (auto key : {"smimePendingSHA256", "smimePendingSerialNumber", "smimePendingExpires", "smimePendingDetectedAt"}) {
        object_->set(key, std::monostate{});
    }
}

void KeyMapping::markVerified(std::optional<std::string> notes, store::Date date) {
    setDate("verifiedAt", date);
    setText("verificationNotes", std::move(notes));
    setText("trustLevelRaw", std::string(rawValue(KeyMappingTrustLabel::verified)));
    setDate("updatedAt", date);
}

} // namespace varek::model
