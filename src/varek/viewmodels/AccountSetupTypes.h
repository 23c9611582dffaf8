#pragma once
// The values of the add-account wizard that carry no behaviour of their own:
// its steps, sign-in methods, verification status and focus targets, the
// snapshot of every input a sign-in test covers, the providers recognised by
// address, and the pure checks of host and port fields.

#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace varek::viewmodels {

enum class AccountSetupStep { account = 0, servers = 1, verification = 2 };

inline constexpr int accountSetupStepCount = 3;

// 0, 1 or 2; anything else is no step.
std::optional<AccountSetupStep> accountSetupStepFromRawValue(int raw);
// "Account", "Servers", "Verify" in the current language.
std::string title(AccountSetupStep step);

enum class AccountSetupAuthenticationMethod { password, oauth2 };

// "password" or "oauth2".
std::string_view rawValue(AccountSetupAuthenticationMethod method);
std::optional<AccountSetupAuthenticationMethod> accountSetupAuthenticationMethodFromRawValue(std::string_view raw);

// The status of the sign-in test, also used for a failed save.
struct ValidationState {
    enum class Kind { idle, validating, success, failure };

    Kind kind = Kind::idle;
    // The text shown under "Connection failed"; failure only.
    std::string message;

    static ValidationState idle() { return {}; }
    static ValidationState validating() { return {Kind::validating, {}}; }
    static ValidationState success() { return {Kind::success, {}}; }
    static ValidationState failure(std::string message) { return {Kind::failure, std::move(message)}; }

    bool operator==(const ValidationState&) const = default;
};

// The wizard's keyboard focus targets, in their visual order.
enum class AccountSetupField {
    displayName,
    email,
    username,
    password,
    imapHost,
    imapPort,
    smtpHost,
    smtpPort,
    smtpUsername,
    smtpPassword,
    oauthConnect,
    verifyConnection,
};

// Every input a sign-in test covers, exactly as typed: one added space makes
// another snapshot. It holds passwords and tokens, so it has no stream
// output; debugDescription() names which fields are set and nothing more.
struct AccountSetupVerificationSnapshot {
    std::string displayName;
    std::string emailAddress;
    std::string username;
    std::string password;
    std::string imapHost;
    std::string imapPort;
    std::string smtpHost;
    std::string smtpPort;
    std::string smtpUsername;
    std::string smtpPassword;
    bool smtpUsesIncomingCredentials = true;
    bool imapUseImplicitTLS = true;
    bool smtpUseImplicitTLS = true;
    AccountSetupAuthenticationMethod authenticationMethod = AccountSetupAuthenticationMethod::password;
    services::OAuth2Provider oauthProvider = services::OAuth2Provider::google;
    std::optional<std::string> oauthCredentialProvider;
    std::optional<std::string> oauthAccessToken;
    std::optional<std::string> oauthRefreshToken;
    std::optional<double> oauthExpirationDate;
    std::optional<std::string> oauthEmail;

    bool operator==(const AccountSetupVerificationSnapshot&) const = default;

    // For logs: the non-secret fields, secrets shown only as "<redacted>"
    // (or "<empty>").
    std::string debugDescription() const;
    // What a test framework prints of a snapshot: the same redacted text,
    // never the raw bytes of the value (short strings live inside it).
    friend void PrintTo(const AccountSetupVerificationSnapshot& snapshot, std::ostream* out) {
        *out << snapshot.debugDescription();
    }
};

// The inputs of the last successful sign-in test.
struct AccountSetupVerificationTracker {
    std::optional<AccountSetupVerificationSnapshot> verifiedSnapshot;

    bool matches(const AccountSetupVerificationSnapshot& snapshot) const {
        return verifiedSnapshot && *verifiedSnapshot == snapshot;
    }
};

// The providers the wizard recognises by the exact domain of the address.
enum class AccountSetupProvider { gmail, outlook, icloud, yahoo };

std::optional<AccountSetupProvider> accountSetupProvider(std::string_view domain);
// The OAuth2 provider that signs in to it; none for iCloud.
std::optional<services::OAuth2Provider> oauthProvider(AccountSetupProvider provider);

// The whole text as a decimal integer (one leading sign, digits only, no
// white space) from 1 through 65535; nothing otherwise.
std::optional<std::int64_t> parsePortNumber(std::string_view text);
// Non-empty once trimmed, and no white space inside.
bool isValidServerHost(std::string_view text);

// The rows of a connection-security picker: "Implicit TLS" (true), then
// "STARTTLS" (false).
struct TLSSecurityPickerRow {
    std::string title;
    bool implicitTLS = true;
};
std::vector<TLSSecurityPickerRow> tlsSecurityPickerContent();

// The standard ports of a protocol's two security modes.
inline constexpr std::int64_t imapImplicitTLSPort = 993;
inline constexpr std::int64_t imapStartTLSPort = 143;
inline constexpr std::int64_t smtpImplicitTLSPort = 465;
inline constexpr std::int64_t smtpStartTLSPort = 587;

} // namespace varek::viewmodels
