// The pool hands out the account's one cached connection however many ask
// at once, and a new connection per transient request.
#include "varek/services/sync/IMAPConnectionPool.h"

#include "varek/services/imap/EmailAccountManager.h"

#include "SyncTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

asio::awaitable<AccountAuthentication> passwordLogin(std::string username, std::string secret) {
    co_return AccountAuthentication::password({std::move(username), std::move(secret)});
}

std::shared_ptr<IMAPService> serviceOf(const std::shared_ptr<MailboxSyncServicing>& connection) {
    return std::dynamic_pointer_cast<IMAPMailboxSyncService>(connection)->service();
}

TEST(IMAPConnectionPool, OneCachedConnectionForAllAndATransientOneForEach) {
    auto& server = accountSyncDovecot();
    auto manager = EmailAccountManager::create(
        network().executor(), pinsFor(server.caCertPath()),
        [secret = server.user("bob").password](model::EmailAccountSnapshot a) { return passwordLogin(a.username, secret); });
    IMAPConnectionPool pool(manager);
    model::EmailAccountSnapshot account;
    account.id = store::Uuid::random();
    account.username = "bob";
    account.emailAddress = server.user("bob").address;
    account.imapHost = server.host();
    account.imapPort = server.imapsPort();
    account.imapUseImplicitTLS = true;

    auto firstCached = start(pool.cachedConnection(account));
    auto secondCached = start(pool.cachedConnection(account));
    const auto cached = serviceOf(finish(firstCached));
    EXPECT_EQ(serviceOf(finish(secondCached)), cached) << "concurrent callers join one connection";

    const auto one = run(pool.transientConnection(account));
    const auto two = run(pool.transientConnection(account));
    EXPECT_NE(serviceOf(one), serviceOf(two));
    EXPECT_NE(serviceOf(one), cached);
    run(one->disconnect());
    EXPECT_NO_THROW(run(two->selectMailbox("INBOX")));
    EXPECT_NO_THROW(run(cached->selectMailbox("INBOX")));
    EXPECT_EQ(serviceOf(run(pool.cachedConnection(account))), cached) << "still the cached one afterwards";
    run(two->disconnect());

    account.imapPort = 1; // nothing listens there
    EXPECT_ANY_THROW(run(pool.transientConnection(account))) << "the manager's failure reaches the caller";
    run(manager->disconnectAccount(account.id));
}

} // namespace
