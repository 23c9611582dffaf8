#pragma once

#include "varek/model/entities/ReferenceDate.h"
#include "varek/model/security/EncryptionMethod.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varek::model {

enum class PreparedCryptoCredentialRole;
struct PreparedCryptoCredentialSnapshot;
struct PreparedCryptoPlanReviewRequiredError;

// The encryption credential accepted for one recipient address when the
// message was queued. The address is stored normalised.
struct RecipientCryptoBinding {
    std::string email;
    std::string identifier;

    friend bool operator==(const RecipientCryptoBinding&, const RecipientCryptoBinding&) = default;

    // The order the plan's maker sorts bindings by: the address, or for equal
    // addresses the identifier, compared without regard to letter case under
    // the current locale's collation.
    static bool sortsBefore(const RecipientCryptoBinding& left, const RecipientCryptoBinding& right);
};

// The crypto decisions frozen when a signed or encrypted message is queued.
// Its JSON form (sorted keys, dates as seconds since 2001-01-01 UTC) is
// stored in legacy outbox rows and nested in the sealed outbox payload.
struct PreparedCryptoPlan {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    EncryptionMethod method = EncryptionMethod::none;
    std::string senderEmail;
    std::optional<std::string> senderSigningIdentifier;
    std::vector<RecipientCryptoBinding> recipients;
    Timestamp createdAt{};

    friend bool operator==(const PreparedCryptoPlan&, const PreparedCryptoPlan&) = default;

    // True when every given address, normalised, has a binding. Only the
    // given side is normalised: stored addresses are compared as stored.
    bool coversRecipients(const std::vector<std::string>& addresses) const;
    // The identifier of the first binding of the normalised address.
    std::optional<std::string> binding(std::string_view address) const;
    // One entry per distinct address; the first binding wins.
    std::map<std::string, std::string> bindingsByEmail() const;

    nlohmann::json toJson() const;
    // Throws RecordDecodingError for a missing key, a wrong type or an
    // unknown method.
    static PreparedCryptoPlan fromJson(const nlohmann::json& object);

    // The review against the credentials that exist at send time (with its
    // types in CryptoPlanReview.h).

    // Fingerprints with spaces, colons or lower-case letters compare equal to
    // their compact upper-case form; other identifiers compare trimmed and
    // lower-cased. Under method `none` only trimming applies.
    static std::string normalizedIdentifier(std::string_view identifier, EncryptionMethod method);
    // Returns normally when at least one snapshot carrying the identifier and
    // the (already normalised) address still serves the role at `now`;
    // throws PreparedCryptoPlanReviewRequiredError with the most severe
    // reason found.
    void reviewCredential(PreparedCryptoCredentialRole role, const std::string& address, const std::string& identifier,
                          const std::vector<PreparedCryptoCredentialSnapshot>& snapshots, Timestamp now) const;
    // The error to raise when the key or certificate store cannot be listed,
    // named for the first credential the message depends on.
    PreparedCryptoPlanReviewRequiredError credentialStoreUnavailableError(std::string_view senderAddress,
                                                                          const std::vector<std::string>& recipients,
                                                                          bool signingRequested,
                                                                          bool encryptToSelf) const;
};

// Why a queued message's plan cannot be used as it stands.
struct PreparedCryptoPlanError {
    enum class Kind {
        unsupportedVersion,
        recipientBindingMissing,
        senderBindingMissing,
        signingIdentityMissing,
        acceptedIdentityUnavailable,
        identityChangePending,
        methodMismatch,
    };

    Kind kind = Kind::methodMismatch;
    std::int64_t version = 0; // unsupportedVersion
    std::string address;      // the address cases

    friend bool operator==(const PreparedCryptoPlanError&, const PreparedCryptoPlanError&) = default;

    // The localised text; the version found is not shown.
    std::string errorDescription() const;
};

} // namespace varek::model
