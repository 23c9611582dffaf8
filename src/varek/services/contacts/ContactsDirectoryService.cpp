#include "varek/services/contacts/ContactsDirectoryService.h"

#include "varek/services/accounts/KeychainService.h"

namespace varek::services {

ContactsDirectoryService& ContactsDirectoryService::shared() {
    static ContactsDirectoryService service(KeychainService::shared());
    return service;
}

asio::awaitable<void> ContactsDirectoryService::sync(std::shared_ptr<store::ObjectContext>,
                                                     std::vector<model::EmailAccount>) {
    co_return;
}

} // namespace varek::services
