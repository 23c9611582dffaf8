#include "varek/model/security/PreparedCryptoPlan.h"

#include "varek/foundation/EmailAddress.h"
#include "varek/foundation/Localization.h"
#include "varek/model/entities/RecordJson.h"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include <memory>
#include <set>
#include <string_view>

namespace varek::model {

namespace {

// Case-insensitive comparison under the current locale's collation; plain
// case folding when no collator can be made.
bool collatesBefore(const std::string& left, const std::string& right) {
    UErrorCode status = U_ZERO_ERROR;
    // The POSIX locale (LANG=C) collates by code point, capitals first; the
    // root collation is the neutral order there.
    auto locale = icu::Locale::getDefault();
    if (std::string_view(locale.getName()) == "en_US_POSIX") {
        locale = icu::Locale::getRoot();
    }
    std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
    if (U_SUCCESS(status) && collator) {
        collator->setStrength(icu::Collator::SECONDARY);
        status = U_ZERO_ERROR;
        const auto order = collator->compareUTF8(left, right, status);
        if (U_SUCCESS(status)) {
            return order == UCOL_LESS;
        }
    }
    std::string a = left;
    std::string b = right;
    for (auto& c : a) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (auto& c : b) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return a < b;
}

} // namespace

bool RecipientCryptoBinding::sortsBefore(const RecipientCryptoBinding& left, const RecipientCryptoBinding& right) {
    if (left.email == right.email) {
        return collatesBefore(left.identifier, right.identifier);
    }
    return collatesBefore(left.email, right.email);
}

bool PreparedCryptoPlan::coversRecipients(const std::vector<std::string>& addresses) const {
    std::set<std::string> bound;
    for (const auto& binding : recipients) {
        bound.insert(binding.email);
    }
    for (const auto& address : addresses) {
        if (!bound.contains(foundation::normalizeEmailAddress(address))) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> PreparedCryptoPlan::binding(std::string_view address) const {
    const auto normalized = foundation::normalizeEmailAddress(address);
    for (const auto& candidate : recipients) {
        if (candidate.email == normalized) {
            return candidate.identifier;
        }
    }
    return std::nullopt;
}

std::map<std::string, std::string> PreparedCryptoPlan::bindingsByEmail() const {
    std::map<std::string, std::string> map;
    for (const auto& binding : recipients) {
        map.emplace(binding.email, binding.identifier); // keeps the first
    }
    return map;
}

nlohmann::json PreparedCryptoPlan::toJson() const {
    auto bindings = nlohmann::json::array();
    for (const auto& binding : recipients) {
        bindings.push_back({{"email", binding.email}, {"identifier", binding.identifier}});
    }
    nlohmann::json object = {
        {"version", version},
        {"method", std::string(rawValue(method))},
        {"senderEmail", senderEmail},
        {"recipients", std::move(bindings)},
        {"createdAt", json::timestampValue(createdAt)},
    };
    json::putOptional(object, "senderSigningIdentifier", senderSigningIdentifier);
    return object;
}

PreparedCryptoPlan PreparedCryptoPlan::fromJson(const nlohmann::json& object) {
    PreparedCryptoPlan plan;
    plan.version = json::requiredInteger(object, "version");
    const auto method = encryptionMethodFromRawValue(json::requiredString(object, "method"));
    if (!method) {
        throw RecordDecodingError("The plan's method is not a known method.");
    }
    plan.method = *method;
    plan.senderEmail = json::requiredString(object, "senderEmail");
    plan.senderSigningIdentifier = json::optionalString(object, "senderSigningIdentifier");
    const auto& bindings = json::requiredValue(object, "recipients");
    if (!bindings.is_array()) {
        throw RecordDecodingError("The plan's recipients are not an array.");
    }
    for (const auto& binding : bindings) {
        plan.recipients.push_back(
            {json::requiredString(binding, "email"), json::requiredString(binding, "identifier")});
    }
    plan.createdAt = json::requiredTimestamp(object, "createdAt");
    return plan;
}

std::string PreparedCryptoPlanError::errorDescription() const {
    using foundation::Localization;
    switch (kind) {
    case Kind::unsupportedVersion:
        return Localization::text("crypto.plan.error.unsupported_version",
                                  "This queued message uses an unsupported cryptographic plan. Edit it before "
                                  "sending.");
    case Kind::recipientBindingMissing:
        return Localization::format("crypto.plan.error.recipient_binding_missing",
                                    "No accepted encryption identity is recorded for %@.", {address});
    case Kind::senderBindingMissing:
        return Localization::format("crypto.plan.error.sender_binding_missing",
                                    "The sender does not have an exact encryption identity for %@.", {address});
    case Kind::signingIdentityMissing:
        return Localization::format("crypto.plan.error.signing_identity_missing",
                                    "The selected signing identity is unavailable for %@.", {address});
    case Kind::acceptedIdentityUnavailable:
        return Localization::format("crypto.plan.error.accepted_identity_unavailable",
                                    "The accepted encryption identity for %@ is no longer usable. Review the "
                                    "recipient before sending.",
                                    {address});
    case Kind::identityChangePending:
        return Localization::format("crypto.plan.error.identity_change_pending",
                                    "The encryption identity for %@ changed. Accept or reject the new identity "
                                    "before sending.",
                                    {address});
    case Kind::methodMismatch:
        return Localization::text("crypto.plan.error.method_mismatch",
                                  "The queued message\u2019s encryption method changed. Review it before sending.");
    }
    return {};
}

} // namespace varek::model
