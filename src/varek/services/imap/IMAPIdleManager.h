#pragma once
// Keeps at most one IDLE session per account on a mailbox the caller picks,
// and turns what the servers report into IMAPIdleEvents on one stream. Each
// session is an IMAPServer of the manager's own, apart from the account
// connection cache, kept going across IDLE time-outs and lost connections
// until monitoring of the account stops.
//
// Thread: the main thread. Every public coroutine hops there first, and all
// fields are read and written there; the published fields must be read
// there too. The event stream may be read from anywhere.
//
// Ownership: the manager owns the sessions, their monitoring tasks and the
// authentication providers. A monitoring task keeps the manager alive while
// its loop runs; the event stream ends when the manager is destroyed.

#include "varek/foundation/Async.h"
#include "varek/foundation/Observable.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/foundation/Task.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/imap/IMAPIdleChangeTracker.h"
#include "varek/services/imap/IMAPIdleEventStream.h"
#include "varek/services/imap/IMAPServerAlerts.h"
#include "varek/services/imap/IMAPValues.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::imap {
class IMAPServer;
struct IMAPServerEvent;
} // namespace ostrel::imap

namespace varek::services {

// Signs in the account afresh: called on the main thread when monitoring
// starts and at every reconnection; its answer is never kept.
using IMAPIdleAuthenticationProvider = std::function<asio::awaitable<AccountAuthentication>()>;

class IMAPIdleManager : public std::enable_shared_from_this<IMAPIdleManager> {
public:
    // The longest one IDLE lasts before it is ended and issued again; servers
    // drop an IDLE that stays silent for 30 minutes.
    static constexpr std::chrono::seconds idleTimeout{1500};
    static constexpr std::chrono::seconds reconnectDelay{5};

    // Sessions take strands of `networkExecutor`. Without a pinning store the
    // pins come from the standard user defaults. Needs the MainExecutor
    // installed.
    static std::shared_ptr<IMAPIdleManager>
    create(asio::any_io_executor networkExecutor,
           std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore = nullptr);
    ~IMAPIdleManager();
    IMAPIdleManager(const IMAPIdleManager&) = delete;
    IMAPIdleManager& operator=(const IMAPIdleManager&) = delete;

    // The watched mailbox of each monitored account.
    foundation::Observable<std::map<store::Uuid, std::string>> activeConnections;
    // Whether activeConnections holds any account.
    foundation::Observable<bool> isMonitoring;

    // Connects, signs in with the provider's answer, checks for IDLE, selects
    // the mailbox, registers the account and starts its monitoring task. Any
    // earlier monitoring of the account is stopped first, even when this
    // start fails; starts of one account run one after the other. Throws the
    // first failure (CancellationError, TLSPinningStoreError, the session's
    // errors, the provider's, IMAPIdleError notSupported); nothing is then
    // registered and the new session is closed.
    // The mailbox is named by the server's exact name where it is known;
    // events carry that name beside its path, activeConnections the path.
    asio::awaitable<void> startMonitoring(store::Uuid accountId, IMAPMailboxAddress mailbox, std::string host,
                                          std::int64_t port, bool useImplicitTLS,
                                          IMAPIdleAuthenticationProvider authenticationProvider);

    // Returns once the account's loop has ended (after DONE, LOGOUT and the
    // close) and its entries are gone. Never throws.
    asio::awaitable<void> stopMonitoring(store::Uuid accountId);

    // Where the alerts of the IDLE sessions go, those of signing in and
    // selecting and those that come while idle. Set once, before the first
    // start; none: they are not passed on.
    void setServerAlertHandler(IMAPServerAlertHandler handler) { serverAlertHandler_ = std::move(handler); }

    // The one consumer's stream; ends when the manager is destroyed.
    std::shared_ptr<IMAPIdleEventStream> events() const { return events_; }

    // The accounts that have a monitoring task.
    std::vector<store::Uuid> idleTaskAccounts() const;

private:
    IMAPIdleManager(asio::any_io_executor networkExecutor,
                    std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore);

    std::shared_ptr<foundation::ReentrantAsyncFIFOOperationGate> startGate(const store::Uuid& accountId);
    void registerAccount(const store::Uuid& accountId, const std::shared_ptr<ostrel::imap::IMAPServer>& server,
                         const IMAPMailboxAddress& mailbox, IMAPIdleAuthenticationProvider provider);
    void forgetAccount(const store::Uuid& accountId);
    void updateIsMonitoring();
    void publish(IMAPIdleEvent event) { events_->yield(std::move(event)); }

    static asio::awaitable<void> startOnMain(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                             IMAPMailboxAddress mailbox, std::string host, std::int64_t port,
                                             bool useImplicitTLS, IMAPIdleAuthenticationProvider provider);
    static asio::awaitable<void> performStart(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                              IMAPMailboxAddress mailbox, std::string host, std::int64_t port,
                                              bool useImplicitTLS, IMAPIdleAuthenticationProvider provider);
    static asio::awaitable<void> stopOnMain(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId);

    // The monitoring task and its parts (IMAPIdleLoop.cpp).
    static asio::awaitable<void> monitor(std::weak_ptr<IMAPIdleManager> manager, store::Uuid accountId,
                                         std::shared_ptr<ostrel::imap::IMAPServer> server, IMAPMailboxAddress mailbox,
                                         std::int64_t messageCount);
    asio::awaitable<void> runIdleLoop(store::Uuid accountId, std::shared_ptr<ostrel::imap::IMAPServer> server,
                                      IMAPMailboxAddress mailbox, std::int64_t messageCount);
    static asio::awaitable<void> runIdleSession(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                                std::shared_ptr<ostrel::imap::IMAPServer> server, IMAPMailboxAddress mailbox);
    asio::awaitable<void> actOn(const ostrel::imap::IMAPServerEvent& event, const store::Uuid& accountId,
                                const std::shared_ptr<ostrel::imap::IMAPServer>& server, const IMAPMailboxAddress& mailbox);
    // Whether the loop goes on.
    asio::awaitable<bool> reconnect(const store::Uuid& accountId,
                                    const std::shared_ptr<ostrel::imap::IMAPServer>& server,
                                    const IMAPMailboxAddress& mailbox, IMAPIdleChangeTracker& tracker);
    asio::awaitable<void> endLoop(const store::Uuid& accountId,
                                  const std::shared_ptr<ostrel::imap::IMAPServer>& server);

    asio::any_io_executor networkExecutor_;
    std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore_;
    std::map<store::Uuid, foundation::Task<void>> idleTasks_;
    std::map<store::Uuid, std::shared_ptr<ostrel::imap::IMAPServer>> servers_;
    std::map<store::Uuid, IMAPIdleAuthenticationProvider> authenticationProviders_;
    // Two starts of one account that overlap would each leave a session
    // running; they queue here instead, so the later one stops the earlier.
    std::map<store::Uuid, std::shared_ptr<foundation::ReentrantAsyncFIFOOperationGate>> startGates_;
    std::shared_ptr<IMAPIdleEventStream> events_;
    IMAPServerAlertHandler serverAlertHandler_;
};

} // namespace varek::services
