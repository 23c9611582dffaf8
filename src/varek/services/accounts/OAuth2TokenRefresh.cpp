#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/OAuth2Service.h"

namespace varek::services {

asio::awaitable<OAuth2Credentials> OAuth2Service::validCredentials(store::Uuid, KeychainServicing&,
                                                                   foundation::BlockingPool&) {
    throw foundation::VarekError(foundation::VarekError::Domain::configuration,
                                 foundation::VarekError::Code::missingConfiguration,
                                 "OAuth2 token refresh is not available in this build");
    co_return OAuth2Credentials{};
}

} // namespace varek::services
