#include "varek/viewmodels/AccountSetupTypes.h"

#include "varek/foundation/Localization.h"
#include "varek/foundation/UnicodeText.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace varek::viewmodels {

using foundation::Localization;

std::optional<AccountSetupStep> accountSetupStepFromRawValue(int raw) {
    if (raw < 0 || raw >= accountSetupStepCount) return std::nullopt;
    return static_cast<AccountSetupStep>(raw);
}

std::string title(AccountSetupStep step) {
    switch (step) {
    case AccountSetupStep::account: return Localization::text("account_setup.step.account", "Account");
    case AccountSetupStep::servers: return Localization::text("account_setup.step.servers", "Servers");
    case AccountSetupStep::verification: return Localization::text("account_setup.step.verify", "Verify");
    }
    return {};
}

std::string_view rawValue(AccountSetupAuthenticationMethod method) {
    return method == AccountSetupAuthenticationMethod::oauth2 ? "oauth2" : "password";
}

std::optional<AccountSetupAuthenticationMethod> accountSetupAuthenticationMethodFromRawValue(std::string_view raw) {
    if (raw == "password") return AccountSetupAuthenticationMethod::password;
    if (raw == "oauth2") return AccountSetupAuthenticationMethod::oauth2;
    return std::nullopt;
}

namespace {

std::string secretState(const std::string& secret) { return secret.empty() ? "<empty>" : "<redacted>"; }

std::string secretState(const std::optional<std::string>& secret) {
    return secret ? secretState(*secret) : std::string("none");
}

} // namespace

std::string AccountSetupVerificationSnapshot::debugDescription() const {
    std::string text = "AccountSetupVerificationSnapshot[";
    text += "displayName=\"" + displayName + "\"";
    text += " emailAddress=\"" + emailAddress + "\"";
    text += " username=\"" + username + "\"";
    text += " password=" + secretState(password);
    text += " imap=\"" + imapHost + "\":\"" + imapPort + "\"" + (imapUseImplicitTLS ? " tls" : " starttls");
    text += " smtp=\"" + smtpHost + "\":\"" + smtpPort + "\"" + (smtpUseImplicitTLS ? " tls" : " starttls");
    text += " smtpUsesIncomingCredentials=" + std::string(smtpUsesIncomingCredentials ? "true" : "false");
    text += " smtpUsername=\"" + smtpUsername + "\"";
    text += " smtpPassword=" + secretState(smtpPassword);
    text += " method=" + std::string(rawValue(authenticationMethod));
    text += " oauthProvider=" + std::string(services::rawValue(oauthProvider));
    text += " oauthAccessToken=" + secretState(oauthAccessToken);
    text += " oauthRefreshToken=" + secretState(oauthRefreshToken);
    text += "]";
    return text;
}

namespace {

struct RecognisedProvider {
    AccountSetupProvider provider;
    std::array<std::string_view, 3> domains;
};

// The providers' own consumer mail domains; a subdomain or a country domain
// is another domain.
constexpr std::array<RecognisedProvider, 4> recognisedProviders{{
    {AccountSetupProvider::gmail, {"gmail.com", "googlemail.com", ""}},
    {AccountSetupProvider::outlook, {"outlook.com", "hotmail.com", "live.com"}},
    {AccountSetupProvider::icloud, {"icloud.com", "me.com", "mac.com"}},
    {AccountSetupProvider::yahoo, {"yahoo.com", "", ""}},
}};

} // namespace

std::optional<AccountSetupProvider> accountSetupProvider(std::string_view domain) {
    if (domain.empty()) return std::nullopt;
    for (const auto& entry : recognisedProviders) {
        if (std::find(entry.domains.begin(), entry.domains.end(), domain) != entry.domains.end()) return entry.provider;
    }
    return std::nullopt;
}

std::optional<services::OAuth2Provider> oauthProvider(AccountSetupProvider provider) {
    switch (provider) {
    case AccountSetupProvider::gmail: return services::OAuth2Provider::google;
    case AccountSetupProvider::outlook: return services::OAuth2Provider::microsoft;
    case AccountSetupProvider::yahoo: return services::OAuth2Provider::yahoo;
    case AccountSetupProvider::icloud: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> parsePortNumber(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t magnitude = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // An overflow of a signed 64-bit value gives nothing, as any value
    // outside the range does; a negative value is never a port.
    if (negative || magnitude < 1 || magnitude > 65535) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

bool isValidServerHost(std::string_view text) {
    const auto trimmed = foundation::trimmingWhitespaceAndNewlines(text);
    return !trimmed.empty() && !foundation::containsWhitespaceOrNewline(trimmed);
}

std::vector<TLSSecurityPickerRow> tlsSecurityPickerContent() {
    return {{Localization::text("Implicit TLS", "Implicit TLS"), true},
            {Localization::text("STARTTLS", "STARTTLS"), false}};
}

} // namespace varek::viewmodels
