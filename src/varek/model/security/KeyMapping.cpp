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
    const bool allHex = std::all_of(result.begin(), result.end(),
                                    [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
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
    case KeyMappingTrustLabel::unknown: return Localization::text("key.trust.unknown", "Unknown");
    case KeyMappingTrustLabel::unverified: return Localization::text("key.trust.unverified", "Unverified");
    case KeyMappingTrustLabel::marginal: return Localization::text("key.trust.marginal", "Marginal");
    case KeyMappingTrustLabel::verified: return Localization::text("key.trust.verified", "Verified");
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

void KeyMapping::adoptLegacyAcceptedIdentity(const store::AttributeKey<std::string>& acceptedKey,
                                             const store::AttributeKey<std::string>& currentKey,
                                             std::initializer_list<std::size_t> lengths) {
    if (object_->optional(acceptedKey) || !isVerified()) {
        return;
    }
    if (auto current = normalizeFingerprint(object_->optional(currentKey), lengths)) {
        object_->set(acceptedKey, std::move(current));
    }
}

IdentityObservationResult KeyMapping::observePGPIdentity(std::string_view fingerprint, std::string_view source,
                                                         store::Date date) {
    using namespace identity_observation;
    const auto candidate = normalizeFingerprint(fingerprint, {40, 64});
    if (!candidate) {
        return InvalidIdentifier{};
    }
    adoptLegacyAcceptedIdentity(store::keys::keyMapping::pgpAcceptedFingerprint,
                                store::keys::keyMapping::pgpFingerprint, {40, 64});
    const auto current = pgpNormalized(pgpFingerprint());
    const bool same = identifiersMatch(current, candidate);
    if (!current || same) {
        object_->set(store::keys::keyMapping::pgpFingerprint, *candidate);
        object_->set(store::keys::keyMapping::pgpKeyId, keyIdOf(*candidate));
        object_->set(store::keys::keyMapping::pgpKeySource, std::string(source));
        object_->set(store::keys::keyMapping::pgpKeyDiscoveredAt, date);
        if (same && identifiersMatch(pgpPendingFingerprint(), candidate)) {
            clearPendingPGPIdentity();
        }
        object_->set(store::keys::keyMapping::updatedAt, date);
        if (!current) {
            return FirstSeen{*candidate};
        }
        return Unchanged{*candidate};
    }
    object_->set(store::keys::keyMapping::pgpPreviousFingerprint, *current);
    object_->set(store::keys::keyMapping::pgpKeyRotatedAt, date);
    object_->set(store::keys::keyMapping::pgpKeyRotationSource, std::string(source));
    object_->set(store::keys::keyMapping::pgpPendingFingerprint, *candidate);
    object_->set(store::keys::keyMapping::pgpPendingKeySource, std::string(source));
    object_->set(store::keys::keyMapping::pgpPendingDetectedAt, date);
    object_->set(store::keys::keyMapping::updatedAt, date);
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
    adoptLegacyAcceptedIdentity(store::keys::keyMapping::smimeAcceptedSHA256, store::keys::keyMapping::smimeSHA256,
                                {64});
    const auto current = smimeNormalized(smimeSHA256());
    const bool same = identifiersMatch(current, candidate);
    if (!current || same) {
        object_->set(store::keys::keyMapping::smimeSerialNumber, serial);
        object_->set(store::keys::keyMapping::smimeSHA256, *candidate);
        object_->set(store::keys::keyMapping::smimeCertExpires, expires);
        object_->set(store::keys::keyMapping::smimeCertDiscoveredAt, date);
        if (same && identifiersMatch(smimePendingSHA256(), candidate)) {
            clearPendingSMIMEIdentity();
        }
        object_->set(store::keys::keyMapping::updatedAt, date);
        if (!current) {
            return FirstSeen{*candidate};
        }
        return Unchanged{*candidate};
    }
    object_->set(store::keys::keyMapping::smimePendingSHA256, *candidate);
    object_->set(store::keys::keyMapping::smimePendingSerialNumber, serial);
    object_->set(store::keys::keyMapping::smimePendingExpires, expires);
    object_->set(store::keys::keyMapping::smimePendingDetectedAt, date);
    object_->set(store::keys::keyMapping::updatedAt, date);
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
        const auto source =
            pgpPendingKeySource().value_or(pgpKeyRotationSource().value_or(std::string(acceptedIdentitySource)));
        const auto detected = pgpPendingDetectedAt().value_or(date);
        object_->set(store::keys::keyMapping::pgpFingerprint, *candidate);
        object_->set(store::keys::keyMapping::pgpKeyId, keyIdOf(*candidate));
        object_->set(store::keys::keyMapping::pgpKeySource, source);
        object_->set(store::keys::keyMapping::pgpKeyDiscoveredAt, detected);
        object_->set(store::keys::keyMapping::pgpPreviousFingerprint, old);
        object_->set(store::keys::keyMapping::pgpKeyRotatedAt, detected);
        clearPendingPGPIdentity();
    } else if (!identifiersMatch(pgpNormalized(pgpFingerprint()), candidate)) {
        return false;
    }
    object_->set(store::keys::keyMapping::pgpAcceptedFingerprint, *candidate);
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
        object_->set(store::keys::keyMapping::smimeSerialNumber, serial);
        object_->set(store::keys::keyMapping::smimeSHA256, *candidate);
        object_->set(store::keys::keyMapping::smimeCertExpires, expires);
        object_->set(store::keys::keyMapping::smimeCertDiscoveredAt, detected);
        clearPendingSMIMEIdentity();
    } else if (!identifiersMatch(smimeNormalized(smimeSHA256()), candidate)) {
        return false;
    }
    object_->set(store::keys::keyMapping::smimeAcceptedSHA256, *candidate);
    markVerified(std::move(notes), date);
    return true;
}

void KeyMapping::clearPendingPGPIdentity() {
    for (auto key : {"pgpPendingFingerprint", "pgpPendingKeySource", "pgpPendingDetectedAt"}) {
        object_->set(key, std::monostate{});
    }
}

void KeyMapping::clearPendingSMIMEIdentity() {
    for (auto key :
         {"smimePendingSHA256", "smimePendingSerialNumber", "smimePendingExpires", "smimePendingDetectedAt"}) {
        object_->set(key, std::monostate{});
    }
}

void KeyMapping::markVerified(std::optional<std::string> notes, store::Date date) {
    object_->set(store::keys::keyMapping::verifiedAt, date);
    object_->set(store::keys::keyMapping::verificationNotes, std::move(notes));
    object_->set(store::keys::keyMapping::trustLevelRaw, std::string(rawValue(KeyMappingTrustLabel::verified)));
    object_->set(store::keys::keyMapping::updatedAt, date);
}

} // namespace varek::model
