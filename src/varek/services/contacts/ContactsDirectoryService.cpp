#include "varek/services/contacts/ContactsDirectoryService.h"

namespace varek::services {

asio::awaitable<void> ContactsDirectoryService::sync(std::shared_ptr<store::ObjectContext>,
                                                     std::vector<model::EmailAccount>) {
    co_return;
}

} // namespace varek::services
