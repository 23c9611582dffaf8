#include "varek/foundation/UnicodeText.h"
#include "varek/services/accounts/AccountDescriptorSynchronizationError.h"
#include "varek/services/accounts/KeychainServicing.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/services/accounts/OAuth2Provider.h"
#include "varek/services/accounts/SynchronizedAccountDescriptor.h"
#include "varek/store/TransactionalMutation.h"

#include <cmath>

namespace varek::services {

namespace {

using Error = AccountDescriptorSynchronizationError;

constexpr std::size_t maximumOAuth2CredentialBytes = 65536;
constexpr double oauth2ExpiryMarginSeconds = 60;

bool matchesLogin(const EmailCredentials& credentials, const std::string& username) {
    return !credentials.password.empty() && foundation::trimmingWhitespaceAndNewlines(credentials.username) == username;
}

bool hasUsableOAuth2Credentials(const SynchronizedAccountDescriptor& descriptor, KeychainServicing& keychain) {
    const auto data = keychain.loadOAuth2CredentialData(descriptor.accountID);
    if (!data || data->size() > maximumOAuth2CredentialBytes) {
        return false;
    }
    const auto credentials =
        OAuth2Credentials::decode(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    if (!oauth2ProviderFromRawValue(credentials.provider) || credentials.accessToken.empty() ||
        !std::isfinite(credentials.expirationDate)) {
        return false;
    }
    const auto email = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(credentials.email));
    if (email != descriptor.emailAddress && email != foundation::lowercased(descriptor.username)) {
        return false;
    }
    const bool canRefresh = credentials.refreshToken && !credentials.refreshToken->empty();
    const double now = model::secondsSinceReferenceDate(store::now());
    return canRefresh || now < credentials.expirationDate - oauth2ExpiryMarginSeconds;
}

std::vector<SynchronizedAccountDescriptor> describe(const std::vector<model::EmailAccountSnapshot>& snapshots,
                                                    KeychainServicing& keychain, bool oauthEnabled) {
    std::vector<SynchronizedAccountDescriptor> descriptors;
    for (const auto& snapshot : snapshots) {
        const bool hasOAuth2 = keychain.loadOAuth2CredentialData(snapshot.id).has_value();
        const auto kind = hasOAuth2 && oauthEnabled ? SynchronizedAccountAuthenticationKind::oauth2
                                                    : SynchronizedAccountAuthenticationKind::password;
        SynchronizedAccountDescriptor descriptor(snapshot, kind, store::now());
        if (hasOAuth2 && !oauthEnabled &&
            !SynchronizedAccountDescriptor::hasUsableCredentials(descriptor, keychain, false)) {
            continue;
        }
        descriptors.push_back(std::move(descriptor));
    }
    return descriptors;
}

bool conflictsWithExistingAccount(const SynchronizedAccountDescriptor& descriptor, store::ObjectContext& context) {
    const auto rows = context.fetch(store::FetchRequest{std::string(model::EmailAccount::entityName)});
    for (auto* row : rows) {
        const model::EmailAccount account(*row);
        const auto address = foundation::lowercased(foundation::trimmingWhitespaceAndNewlines(account.emailAddress()));
        if (account.id() == descriptor.accountID || address == descriptor.emailAddress) {
            return true;
        }
    }
    return false;
}

} // namespace

bool SynchronizedAccountDescriptor::hasUsableSMTPCredentials(const SynchronizedAccountDescriptor& descriptor,
                                                             KeychainServicing& keychain) {
    if (descriptor.smtpUsesIncomingCredentials) {
        return true;
    }
    try {
        return descriptor.smtpUsername &&
               matchesLogin(keychain.loadSMTPCredentials(descriptor.accountID), *descriptor.smtpUsername);
    } catch (...) {
        return false;
    }
}

bool SynchronizedAccountDescriptor::hasUsableCredentials(const SynchronizedAccountDescriptor& descriptor,
                                                         KeychainServicing& keychain, bool allowOAuth2) {
    try {
        if (descriptor.authenticationKind == SynchronizedAccountAuthenticationKind::oauth2) {
            if (!allowOAuth2 || !hasUsableOAuth2Credentials(descriptor, keychain)) {
                return false;
            }
        } else if (!matchesLogin(keychain.loadCredentials(descriptor.accountID), descriptor.username)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    return hasUsableSMTPCredentials(descriptor, keychain);
}

asio::awaitable<std::vector<SynchronizedAccountDescriptor>>
SynchronizedAccountDescriptor::make(const std::vector<model::EmailAccount>& accounts, KeychainServicing& keychain,
                                    bool oauthEnabled, foundation::BlockingPool& pool) {
    std::vector<model::EmailAccountSnapshot> snapshots;
    for (const auto& account : accounts) {
        if (!account.isLive() || account.isLocalArchive()) {
            continue;
        }
        snapshots.push_back(account.snapshot());
    }
    auto* keychainPointer = &keychain;
    co_return co_await pool.run(
        [keychainPointer, &snapshots, oauthEnabled] { return describe(snapshots, *keychainPointer, oauthEnabled); });
}

asio::awaitable<model::EmailAccount>
SynchronizedAccountDescriptor::restoreAccount(const SynchronizedAccountDescriptor& given, store::ObjectContext& context,
                                              KeychainServicing& keychain, bool allowOAuth2,
                                              foundation::BlockingPool& pool) {
    const auto json = given.encoded();
    const SynchronizedItems single{{given.itemKey(), std::vector<std::uint8_t>(json.begin(), json.end())}};
    const auto readBack = decodeItems(single);
    if (readBack.empty()) {
        throw Error(Error::Case::invalidDescriptor);
    }
    const auto descriptor = readBack.front();
    auto* keychainPointer = &keychain;
    const bool usable = co_await pool.run([keychainPointer, &descriptor, allowOAuth2] {
        return hasUsableCredentials(descriptor, *keychainPointer, allowOAuth2);
    });
    if (!usable) {
        throw Error(Error::Case::credentialsUnavailable);
    }
    if (conflictsWithExistingAccount(descriptor, context)) {
        throw Error(Error::Case::accountAlreadyExists);
    }
    co_return store::saveTransactionally(context, [&] { return insertAccount(descriptor, context); });
}

} // namespace varek::services
