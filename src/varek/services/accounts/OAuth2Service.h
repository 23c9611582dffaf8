#pragma once
// OAuth2 sign-in: whether it is switched on, where client identifiers come
// from, and the valid credentials of an account (refreshed when needed).

#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/services/accounts/ApplicationInfo.h"
#include "varek/services/accounts/OAuth2Credentials.h"
#include "varek/store/Value.h"

#include <optional>
#include <string>
#include <string_view>

namespace varek::services {

class KeychainServicing;

class OAuth2Service {
public:
    static constexpr std::string_view modeKey = "VAREK_OAUTH_MODE";

    // Read afresh on every call: on only when the mode is "enabled", ignoring
    // surrounding white space and letter case.
    static bool isOAuthEnabled(const ApplicationInfo& info = ApplicationInfo::current());

    // The value unchanged when it is a usable client identifier, else empty.
    static std::string configuredClientID(const std::optional<std::string>& value);
    // The information list wins when it holds a usable identifier; the
    // environment fills only a missing or placeholder entry; empty unless the
    // mode is "enabled".
    static std::string resolvedClientID(std::string_view key, const ApplicationInfo& info = ApplicationInfo::current());

    // The account's stored OAuth2 credentials, refreshed and stored again when
    // they are about to expire. Runs on the main thread; the keychain calls
    // and HTTP requests run on `pool`.
    asio::awaitable<OAuth2Credentials> validCredentials(store::Uuid accountID, KeychainServicing& keychain,
                                                        foundation::BlockingPool& pool);
};

} // namespace varek::services
