#pragma once
// The sync side's one door to the account connection cache. It keeps no
// connections of its own: a cached connection stays the manager's (its
// borrowers never close it), a transient one belongs to its borrower alone,
// who disconnects it on every exit path. Errors of the manager (refusal,
// connection, TLS, sign-in, cancellation) reach the caller unchanged, and a
// failed transient connection is not retried here.
//
// It pools nothing despite its name: the name is the one the rest of the
// design refers to it by, and the caching it suggests is the account
// manager's.
//
// Stateless, so it needs no strand: callers for different accounts, or for
// transient connections, are never held up behind one another.
#include "varek/services/sync/SyncModel.h"

#include <memory>

namespace varek::services {

class EmailAccountManager;

class IMAPConnectionPool final : public SyncConnectionPooling {
public:
    explicit IMAPConnectionPool(std::shared_ptr<EmailAccountManager> accountManager);

    const std::shared_ptr<EmailAccountManager>& accountManager() const { return accountManager_; }

    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    cachedConnection(model::EmailAccountSnapshot account) override;
    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    transientConnection(model::EmailAccountSnapshot account) override;

private:
    const std::shared_ptr<EmailAccountManager> accountManager_;
};

} // namespace varek::services
