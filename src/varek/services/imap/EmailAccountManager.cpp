#include "varek/services/imap/EmailAccountManager.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Log.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Resumption.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/accounts/AccountConnectionLifecycleError.h"
#include "varek/services/accounts/KeychainService.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace varek::services {

namespace {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = foundation::Log::category("account-manager");
    return logger;
}

constexpr std::int64_t mebibyte = 1'048'576;

bool isCancelled(const asio::cancellation_state& state) { return state.cancelled() != asio::cancellation_type::none; }

std::string accountText(const store::Uuid& id) { return foundation::Log::personal(id.toUpperString()); }

} // namespace

// Every waiter of one attempt gets the same service or the same error. A
// waiter's cancellation ends its own wait at once and never reaches the
// attempt, which goes on and may still fill the cache: a sign-in the server
// never answers holds no cancelled caller (a quit least of all).
struct EmailAccountManager::AttemptOutcome : std::enable_shared_from_this<AttemptOutcome> {
    using Waiter = foundation::detail::Resumption<bool>;

    std::mutex lock;
    bool done = false;
    std::exception_ptr error;
    std::shared_ptr<IMAPService> service;
    std::uint64_t lastWaiter = 0;
    std::vector<std::pair<std::uint64_t, std::unique_ptr<Waiter>>> waiters;

    void complete(std::exception_ptr failure, std::shared_ptr<IMAPService> made) {
        std::vector<std::pair<std::uint64_t, std::unique_ptr<Waiter>>> woken;
        {
            const std::lock_guard guard(lock);
            done = true;
            error = std::move(failure);
            service = std::move(made);
            woken.swap(waiters);
        }
        for (auto& waiter : woken)
            waiter.second->resume(true);
    }

    // A waiter that is still there leaves without the attempt's end.
    void leave(std::uint64_t id) {
        std::unique_ptr<Waiter> left;
        {
            const std::lock_guard guard(lock);
            const auto found =
                std::find_if(waiters.begin(), waiters.end(), [id](const auto& waiter) { return waiter.first == id; });
            if (found == waiters.end()) return;
            left = std::move(found->second);
            waiters.erase(found);
        }
        left->resume(false);
    }

    template <typename Handler>
    void enter(Handler handler) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        std::unique_lock guard(lock);
        if (done) {
            guard.unlock();
            foundation::detail::makeResumption<bool>(std::move(handler))->resume(true);
            return;
        }
        const auto id = ++lastWaiter;
        // The slot is emitted on the waiter's own strand, where this runs
        // too, so it cannot fire before the waiter is listed.
        if (slot.is_connected()) {
            slot.assign([weak = weak_from_this(), id](asio::cancellation_type) {
                if (auto alive = weak.lock()) alive->leave(id);
            });
        }
        waiters.emplace_back(id, foundation::detail::makeResumption<bool>(std::move(handler)));
    }

    // True once the attempt ended (its outcome is then set); false when the
    // calling task was cancelled first.
    static asio::awaitable<bool> wait(std::shared_ptr<AttemptOutcome> self) {
        if (isCancelled(co_await asio::this_coro::cancellation_state)) {
            const std::lock_guard guard(self->lock);
            co_return self->done;
        }
        co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
            [raw = self.get()](auto handler) { raw->enter(std::move(handler)); }, asio::use_awaitable);
    }
};

EmailAccountConnectionOperations EmailAccountConnectionOperations::standard() {
    EmailAccountConnectionOperations operations;
    operations.connectIMAP = [](std::shared_ptr<IMAPService> service) { return service->connect(); };
    operations.authenticateIMAP = [](std::shared_ptr<IMAPService> service, AccountAuthentication authentication) {
        if (authentication.isPassword()) {
            return service->login(authentication.credentials().username, authentication.credentials().password);
        }
        return service->authenticateXOAUTH2(authentication.oauth2().email, authentication.oauth2().accessToken);
    };
    return operations;
}

EmailAccountManager::AuthenticationResolver
EmailAccountManager::defaultIMAPAuthenticationResolver(KeychainServicing& keychain, foundation::BlockingPool& pool,
                                                       OAuthCredentialResolutionGate& gate) {
    return [&keychain, &pool, &gate](model::EmailAccountSnapshot account) {
        return resolveIMAPAuthentication(std::move(account), keychain, pool, gate);
    };
}

std::shared_ptr<EmailAccountManager> EmailAccountManager::create(
    asio::any_io_executor networkExecutor, std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore,
    AuthenticationResolver authenticationResolver, EmailAccountConnectionOperations connectionOperations) {
    auto manager =
        std::make_shared<EmailAccountManager>(std::move(networkExecutor), std::move(tlsPinningStore),
                                              std::move(connectionOperations), std::move(authenticationResolver));
    log()->debug("EmailAccountManager initialized");
    return manager;
}

EmailAccountManager::EmailAccountManager(asio::any_io_executor networkExecutor,
                                         std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore,
                                         EmailAccountConnectionOperations connectionOperations,
                                         AuthenticationResolver authenticationResolver)
    : networkExecutor_(networkExecutor), strand_(asio::make_strand(networkExecutor)),
      tlsPinningStore_(std::move(tlsPinningStore)), connectionOperations_(std::move(connectionOperations)),
      imapAuthenticationResolver_(std::move(authenticationResolver)) {}

std::optional<std::int64_t> EmailAccountManager::literalLimitBytes(const model::EmailAccountSnapshot& account) {
    const auto& megabytes = account.imapResponseLiteralLimitMB;
    if (!megabytes || *megabytes < 1) return std::nullopt;
    if (*megabytes >= (std::int64_t{1} << 43)) return IMAPService::literalCeilingBytes;
    return std::min(*megabytes * mebibyte, IMAPService::literalCeilingBytes);
}

void EmailAccountManager::checkGeneration(const AccountConnectionGeneration& generation,
                                          const store::Uuid& accountID) const {
    if (!connectionInvalidations_.isCurrent(generation, accountID)) throw AccountConnectionLifecycleError();
}

void EmailAccountManager::removeCachedIf(const store::Uuid& accountID, const std::shared_ptr<IMAPService>& service) {
    const auto found = imapServices_.find(accountID);
    if (found != imapServices_.end() && found->second == service) imapServices_.erase(found);
}

// ---- cached services -----------------------------------------------------------------

asio::awaitable<std::shared_ptr<IMAPService>> EmailAccountManager::imapService(model::EmailAccountSnapshot account) {
    auto self = shared_from_this();
    co_return co_await foundation::runOn(strand_, performIMAPService(std::move(account)));
}

asio::awaitable<std::shared_ptr<IMAPService>>
EmailAccountManager::performIMAPService(model::EmailAccountSnapshot account) {
    const auto id = account.id;
    const auto generation = connectionInvalidations_.currentGeneration(id);
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    const auto cached = imapServices_.find(id);
    if (cached == imapServices_.end()) co_return co_await createIMAPService(std::move(account), generation);

    const auto service = cached->second;
    const bool usable = co_await service->isUsable();
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    if (!connectionInvalidations_.isCurrent(generation, id)) {
        co_await service->disconnect();
        removeCachedIf(id, service);
        throw AccountConnectionLifecycleError();
    }
    if (usable) {
        log()->debug("Returning cached IMAP service");
        co_return service;
    }
    log()->info("Cached IMAP service was unusable; reconnecting");
    co_await service->disconnect();
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    checkGeneration(generation, id);
    removeCachedIf(id, service);
    co_return co_await createIMAPService(std::move(account), generation);
}

asio::awaitable<std::shared_ptr<IMAPService>>
EmailAccountManager::createIMAPService(model::EmailAccountSnapshot account, AccountConnectionGeneration generation) {
    const auto id = account.id;
    if (const auto cached = imapServices_.find(id); cached != imapServices_.end()) {
        // A concurrent request cached one while this one waited.
        auto service = cached->second;
        if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
        checkGeneration(generation, id);
        co_return service;
    }
    const auto running = imapCreations_.find(id);
    std::optional<CachedConnectionCreation> attempt;
    if (running != imapCreations_.end() && running->second.generation == generation) {
        log()->debug("Joining in-flight IMAP connection");
        attempt = running->second;
    } else {
        if (running != imapCreations_.end()) {
            auto stale = std::move(running->second);
            imapCreations_.erase(running);
            stale.task.cancel();
        }
        auto outcome = std::make_shared<AttemptOutcome>();
        const auto attemptID = store::Uuid::random();
        auto task = foundation::spawnTask(
            strand_, runAttempt(weak_from_this(), attemptID, account, generation, outcome), nullptr);
        attempt = CachedConnectionCreation{attemptID, generation, std::move(task), outcome};
        imapCreations_.insert_or_assign(id, *attempt);
    }

    // A cancelled waiter leaves the attempt running; the attempt clears its
    // own record when it ends.
    if (!co_await AttemptOutcome::wait(attempt->outcome)) throw foundation::CancellationError();
    finishIMAPCreation(attempt->id, id);
    if (attempt->outcome->error) std::rethrow_exception(attempt->outcome->error);
    const auto service = attempt->outcome->service;
    // A cancelled waiter fails; the service it waited for stays cached.
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    const auto cached = imapServices_.find(id);
    if (connectionInvalidations_.isCurrent(generation, id) && cached != imapServices_.end() &&
        cached->second == service) {
        co_return service;
    }
    throw AccountConnectionLifecycleError();
}

asio::awaitable<void> EmailAccountManager::runAttempt(std::weak_ptr<EmailAccountManager> manager, store::Uuid attemptID,
                                                      model::EmailAccountSnapshot account,
                                                      AccountConnectionGeneration generation,
                                                      std::shared_ptr<AttemptOutcome> outcome) {
    const auto accountID = account.id;
    std::shared_ptr<IMAPService> service;
    std::exception_ptr failure;
    try {
        auto alive = manager.lock();
        if (!alive) throw foundation::CancellationError();
        service = co_await alive->connectAndAuthenticateIMAP(std::move(account), generation);
    } catch (...) {
        failure = std::current_exception();
        if (foundation::isAbortError(failure)) failure = std::make_exception_ptr(foundation::CancellationError());
    }
    // Every waiter may have left: an attempt that is over is no longer there
    // to join, so the next request starts a new one.
    if (auto alive = manager.lock()) alive->finishIMAPCreation(attemptID, accountID);
    outcome->complete(failure, service);
}

asio::awaitable<std::shared_ptr<IMAPService>>
EmailAccountManager::connectAndAuthenticateIMAP(model::EmailAccountSnapshot account,
                                                AccountConnectionGeneration generation) {
    log()->info("Creating new IMAP connection");
    const auto id = account.id;
    auto service = co_await openService(std::move(account), generation, false);
    if (const auto existing = imapServices_.find(id); existing != imapServices_.end() && existing->second != service) {
        auto kept = existing->second;
        co_await service->disconnect();
        co_return kept;
    }
    imapServices_.insert_or_assign(id, service);
    co_return service;
}

void EmailAccountManager::finishIMAPCreation(const store::Uuid& attemptID, const store::Uuid& accountID) {
    const auto found = imapCreations_.find(accountID);
    if (found != imapCreations_.end() && found->second.id == attemptID) imapCreations_.erase(found);
}

// ---- the connection steps ----------------------------------------------------------------

asio::awaitable<std::shared_ptr<IMAPService>> EmailAccountManager::openService(model::EmailAccountSnapshot account,
                                                                               AccountConnectionGeneration generation,
                                                                               bool transient) {
    const auto id = account.id;
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    checkGeneration(generation, id);

    IMAPService::Configuration configuration;
    configuration.host = account.imapHost;
    configuration.port = account.imapPort;
    configuration.useSSL = account.imapUseImplicitTLS;
    configuration.responseLiteralSizeLimitBytes = literalLimitBytes(account);
    if (serverAlertHandler_) {
        configuration.alertHandler = [handler = serverAlertHandler_, id](std::string text) {
            handler(id, std::move(text));
        };
    }
    auto service = IMAPService::create(networkExecutor_, std::move(configuration), tlsPinningStore_);
    trackService(service, id);

    std::exception_ptr failure;
    try {
        co_await connectionOperations_.connectIMAP(service);
        if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
        checkGeneration(generation, id);
        log()->debug(transient ? "Transient IMAP transport connected" : "IMAP transport connected");

        auto authentication = co_await imapAuthenticationResolver_(account);
        if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
        checkGeneration(generation, id);

        // A refused OAuth2 token is refreshed once and tried again here.
        std::function<asio::awaitable<void>(AccountAuthentication)> signIn = [&](AccountAuthentication current) {
            return connectionOperations_.authenticateIMAP(service, std::move(current));
        };
        std::function<asio::awaitable<AccountAuthentication>()> resolveAgain = [&] {
            return imapAuthenticationResolver_(account);
        };
        co_await signInRefreshingRefusedToken(id, std::move(authentication), signIn, resolveAgain);
        if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
        checkGeneration(generation, id);
        log()->debug(transient ? "Transient IMAP authenticated" : "IMAP authenticated");
        co_return service;
    } catch (...) {
        failure = std::current_exception();
    }
    // Half built: closed before the failure is reported, even when the
    // failure is this task's cancellation.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await service->disconnect();
    co_await asio::this_coro::throw_if_cancelled(throwing);
    std::rethrow_exception(failure);
}

void EmailAccountManager::trackService(const std::shared_ptr<IMAPService>& service, const store::Uuid& accountID) {
    auto& tracked = trackedIMAPServices_[accountID];
    std::erase_if(tracked, [](const std::weak_ptr<IMAPService>& reference) { return reference.expired(); });
    tracked.push_back(service);
}

// ---- transient services and disconnect ------------------------------------------------------

asio::awaitable<std::shared_ptr<IMAPService>>
EmailAccountManager::transientIMAPService(model::EmailAccountSnapshot account) {
    auto self = shared_from_this();
    co_return co_await foundation::runOn(strand_, performTransientIMAPService(std::move(account)));
}

asio::awaitable<std::shared_ptr<IMAPService>>
EmailAccountManager::performTransientIMAPService(model::EmailAccountSnapshot account) {
    const auto generation = connectionInvalidations_.currentGeneration(account.id);
    if (isCancelled(co_await asio::this_coro::cancellation_state)) throw foundation::CancellationError();
    checkGeneration(generation, account.id);
    log()->info("Creating transient IMAP connection");
    co_return co_await openService(std::move(account), generation, true);
}

asio::awaitable<void> EmailAccountManager::disconnectAccount(store::Uuid accountID) {
    auto self = shared_from_this();
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
        co_await foundation::runOn(strand_, performDisconnectAccount(accountID));
    } catch (...) {}
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

asio::awaitable<void> EmailAccountManager::performDisconnectAccount(store::Uuid accountID) {
    co_await asio::this_coro::throw_if_cancelled(false);
    log()->debug("Disconnecting account {}", accountText(accountID));
    connectionInvalidations_.invalidate(accountID);
    if (const auto running = imapCreations_.find(accountID); running != imapCreations_.end()) {
        auto attempt = std::move(running->second);
        imapCreations_.erase(running);
        attempt.task.cancel();
    }
    std::shared_ptr<IMAPService> cached;
    if (const auto found = imapServices_.find(accountID); found != imapServices_.end()) {
        cached = found->second;
        imapServices_.erase(found);
    }
    std::vector<std::weak_ptr<IMAPService>> tracked;
    if (const auto found = trackedIMAPServices_.find(accountID); found != trackedIMAPServices_.end()) {
        tracked = std::move(found->second);
        trackedIMAPServices_.erase(found);
    }
    std::vector<std::shared_ptr<IMAPService>> services;
    const auto add = [&](std::shared_ptr<IMAPService> service) {
        if (service && std::find(services.begin(), services.end(), service) == services.end()) {
            services.push_back(std::move(service));
        }
    };
    for (const auto& reference : tracked)
        add(reference.lock());
    add(cached);
    for (const auto& service : services)
        co_await service->disconnect();
    if (!services.empty()) log()->debug("IMAP services disconnected for {}", accountText(accountID));
}

} // namespace varek::services
