#include "varek/services/sync/IMAPConnectionPool.h"

#include "varek/services/imap/EmailAccountManager.h"

namespace varek::services {

IMAPConnectionPool::IMAPConnectionPool(std::shared_ptr<EmailAccountManager> accountManager)
    : accountManager_(std::move(accountManager)) {}

asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
IMAPConnectionPool::cachedConnection(model::EmailAccountSnapshot account) {
    auto service = co_await accountManager_->imapService(std::move(account));
    co_return std::make_shared<IMAPMailboxSyncService>(std::move(service));
}

asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
IMAPConnectionPool::transientConnection(model::EmailAccountSnapshot account) {
    auto service = co_await accountManager_->transientIMAPService(std::move(account));
    co_return std::make_shared<IMAPMailboxSyncService>(std::move(service));
}

} // namespace varek::services
