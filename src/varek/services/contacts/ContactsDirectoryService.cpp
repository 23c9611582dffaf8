#include "varek/services/contacts/ContactsDirectoryService.h"

#include "varek/services/accounts/KeychainService.h"

namespace varek::services {

ContactsDirectoryService& ContactsDirectoryService::shared() {
    static ContactsDirectoryService service(KeychainService::shared());
    return service;
}

} // namespace varek::services
