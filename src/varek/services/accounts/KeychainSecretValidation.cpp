#include "ostrel/text/Unicode.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"

#include <cmath>

namespace varek::services {

namespace {

bool isBlank(std::string_view text) { return foundation::trimmingWhitespaceAndNewlines(text).empty(); }

std::string_view asText(const SecretBytes& data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

bool isValidOAuth2(const SecretBytes& data) {
    try {
        const auto credentials = OAuth2Credentials::decode(asText(data));
        return oauth2ProviderFromRawValue(credentials.provider).has_value() && !credentials.accessToken.empty() &&
               (!credentials.refreshToken || !credentials.refreshToken->empty()) &&
               std::isfinite(credentials.expirationDate) && !isBlank(credentials.email);
    } catch (const OAuth2DecodingError&) {
        return false;
    }
}

} // namespace

std::optional<KeychainService::SynchronizedSecretKind> KeychainService::secretKind(std::string_view key) {
    static constexpr std::pair<const char*, SynchronizedSecretKind> prefixes[] = {
        {accountPrefix, SynchronizedSecretKind::account},
        {smtpAccountPrefix, SynchronizedSecretKind::smtpAccount},
        {oauth2Prefix, SynchronizedSecretKind::oauth2},
        {ldapPrefix, SynchronizedSecretKind::ldap},
    };
    for (const auto& [prefix, kind] : prefixes) {
        if (!key.starts_with(prefix)) {
            continue;
        }
        const auto rest = key.substr(std::string_view(prefix).size());
        const auto id = store::Uuid::parse(rest);
        if (id && id->toUpperString() == rest) {
            return kind;
        }
        return std::nullopt;
    }
    return std::nullopt;
}

bool KeychainService::isValidSecret(const SecretBytes& data, std::string_view key) {
    const auto kind = secretKind(key);
    if (!kind || data.size() > maximumSecretSize) {
        return false;
    }
    switch (*kind) {
    case SynchronizedSecretKind::account:
    case SynchronizedSecretKind::smtpAccount: {
        const auto credentials = EmailCredentials::decode(data);
        return credentials && !isBlank(credentials->username) && !credentials->password.empty();
    }
    case SynchronizedSecretKind::oauth2: return isValidOAuth2(data);
    case SynchronizedSecretKind::ldap: return !data.empty() && ostrel::text::isValidUTF8(asText(data));
    }
    return false;
}

void KeychainService::validateSecret(const SecretBytes& data, std::string_view key) {
    if (!isValidSecret(data, key)) {
        throw KeychainSynchronizationError::invalidSynchronizedSecret();
    }
}

} // namespace varek::services
