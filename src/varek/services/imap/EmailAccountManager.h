#pragma once
// The IMAP connection of every mail account: one signed-in service per
// account, shared by every caller, checked for health before it is handed
// out; transient services for one piece of work; and the disconnect of an
// account, which also makes every connection attempt still under way for it
// fail.
//
// An isolated object: its maps are touched only on its strand, one call at
// a time; calls interleave where they wait, which is why every step after a
// wait checks for cancellation and for the account's generation.
#include "varek/foundation/Async.h"
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/TLSCertificatePin.h"
#include "varek/foundation/Task.h"
#include "varek/model/entities/EmailAccountSnapshot.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/imap/AccountConnectionInvalidationTracker.h"
#include "varek/services/imap/EmailAccountManaging.h"
#include "varek/services/imap/IMAPService.h"

#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace varek::services {

class KeychainServicing;
class OAuthCredentialResolutionGate;

// The connection steps; the defaults are the service's own.
struct EmailAccountConnectionOperations {
    std::function<asio::awaitable<void>(std::shared_ptr<IMAPService>)> connectIMAP;
    std::function<asio::awaitable<void>(std::shared_ptr<IMAPService>, AccountAuthentication)> authenticateIMAP;

    static EmailAccountConnectionOperations standard();
};

class EmailAccountManager : public EmailAccountManaging, public std::enable_shared_from_this<EmailAccountManager> {
public:
    using AuthenticationResolver = std::function<asio::awaitable<AccountAuthentication>(model::EmailAccountSnapshot)>;

    // The application's resolver: the account's IMAP sign-in read from
    // `keychain` on `pool`, OAuth2 refreshes through `gate`; all three must
    // outlive its users.
    static AuthenticationResolver defaultIMAPAuthenticationResolver(KeychainServicing& keychain,
                                                                    foundation::BlockingPool& pool,
                                                                    OAuthCredentialResolutionGate& gate);

    static std::shared_ptr<EmailAccountManager>
    create(asio::any_io_executor networkExecutor, std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore,
           AuthenticationResolver authenticationResolver,
           EmailAccountConnectionOperations connectionOperations = EmailAccountConnectionOperations::standard());

    // The account's cached, connected and signed-in service. Fails with
    // cancellation, AccountConnectionLifecycleError, or any error of
    // connecting, resolving or signing in.
    asio::awaitable<std::shared_ptr<IMAPService>> imapService(model::EmailAccountSnapshot account);
    // A fresh service for one piece of work, never cached; its caller
    // disconnects it when done.
    asio::awaitable<std::shared_ptr<IMAPService>> transientIMAPService(model::EmailAccountSnapshot account);
    // Drops and disconnects everything known for the account; never fails.
    asio::awaitable<void> disconnectAccount(store::Uuid accountID);

    // Where the alerts of every session the manager opens go. Set once,
    // before the first connection; none: they are not passed on.
    void setServerAlertHandler(IMAPServerAlertHandler handler) { serverAlertHandler_ = std::move(handler); }

    // The literal limit a service for `account` is made with.
    static std::optional<std::int64_t> literalLimitBytes(const model::EmailAccountSnapshot& account);

    EmailAccountManager(asio::any_io_executor networkExecutor,
                        std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore,
                        EmailAccountConnectionOperations connectionOperations,
                        AuthenticationResolver authenticationResolver);

private:
    struct AttemptOutcome;
    struct CachedConnectionCreation {
        store::Uuid id;
        AccountConnectionGeneration generation;
        foundation::Task<void> task;
        std::shared_ptr<AttemptOutcome> outcome;
    };

    asio::awaitable<std::shared_ptr<IMAPService>> performIMAPService(model::EmailAccountSnapshot account);
    asio::awaitable<std::shared_ptr<IMAPService>> performTransientIMAPService(model::EmailAccountSnapshot account);
    asio::awaitable<void> performDisconnectAccount(store::Uuid accountID);
    asio::awaitable<std::shared_ptr<IMAPService>> createIMAPService(model::EmailAccountSnapshot account,
                                                                    AccountConnectionGeneration generation);
    static asio::awaitable<void> runAttempt(std::weak_ptr<EmailAccountManager> manager, store::Uuid attemptID,
                                            model::EmailAccountSnapshot account, AccountConnectionGeneration generation,
                                            std::shared_ptr<AttemptOutcome> outcome);
    asio::awaitable<std::shared_ptr<IMAPService>> connectAndAuthenticateIMAP(model::EmailAccountSnapshot account,
                                                                             AccountConnectionGeneration generation);
    // The steps both kinds of connection share: build, track, connect,
    // resolve, sign in; a half-built service is disconnected on failure.
    asio::awaitable<std::shared_ptr<IMAPService>> openService(model::EmailAccountSnapshot account,
                                                              AccountConnectionGeneration generation, bool transient);
    void finishIMAPCreation(const store::Uuid& attemptID, const store::Uuid& accountID);
    void trackService(const std::shared_ptr<IMAPService>& service, const store::Uuid& accountID);
    void checkGeneration(const AccountConnectionGeneration& generation, const store::Uuid& accountID) const;
    void removeCachedIf(const store::Uuid& accountID, const std::shared_ptr<IMAPService>& service);

    const asio::any_io_executor networkExecutor_;
    const asio::strand<asio::any_io_executor> strand_;
    const std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore_;
    const EmailAccountConnectionOperations connectionOperations_;
    const AuthenticationResolver imapAuthenticationResolver_;

    std::unordered_map<store::Uuid, std::shared_ptr<IMAPService>> imapServices_;
    std::unordered_map<store::Uuid, CachedConnectionCreation> imapCreations_;
    std::unordered_map<store::Uuid, std::vector<std::weak_ptr<IMAPService>>> trackedIMAPServices_;
    AccountConnectionInvalidationTracker connectionInvalidations_;
    IMAPServerAlertHandler serverAlertHandler_;
};

} // namespace varek::services
