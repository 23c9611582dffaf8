#include "varek/services/imap/IMAPIdleManager.h"

#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/platform/UserDefaults.h"
#include "varek/services/imap/IMAPIdleSteps.h"
#include "varek/services/imap/IMAPService.h"

#include <utility>

namespace varek::services {

using foundation::MainExecutor;
using ostrel::imap::IMAPServer;

namespace {

IMAPServer::Configuration sessionConfiguration(std::string host, std::int64_t port, bool useImplicitTLS,
                                               std::vector<ostrel::net::PinnedCertificate> pins,
                                               std::function<void(std::string)> alertHandler) {
    IMAPServer::Configuration configuration;
    configuration.alertHandler = sessionAlertHandler(std::move(alertHandler));
    configuration.host = std::move(host);
    configuration.port = port;
    configuration.useImplicitTLS = useImplicitTLS;
    // No pins: the session checks the server against the system's trust.
    if (!pins.empty()) configuration.pinnedCertificates = std::move(pins);
    // No literal or body limit and no minimum command time-out: the
    // session's own defaults apply.
    configuration.minimumCommandTimeoutSeconds = 0;
    return configuration;
}

} // namespace

std::shared_ptr<IMAPIdleManager>
IMAPIdleManager::create(asio::any_io_executor networkExecutor,
                        std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore) {
    if (!tlsPinningStore) {
        tlsPinningStore = std::make_shared<platform::TLSPinningStore>(platform::UserDefaults::standard());
    }
    return std::shared_ptr<IMAPIdleManager>(
        new IMAPIdleManager(std::move(networkExecutor), std::move(tlsPinningStore)));
}

IMAPIdleManager::IMAPIdleManager(asio::any_io_executor networkExecutor,
                                 std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore)
    : isMonitoring(false), networkExecutor_(std::move(networkExecutor)), tlsPinningStore_(std::move(tlsPinningStore)),
      events_(std::make_shared<IMAPIdleEventStream>(MainExecutor::get())) {}

IMAPIdleManager::~IMAPIdleManager() { events_->finish(); }

std::vector<store::Uuid> IMAPIdleManager::idleTaskAccounts() const {
    std::vector<store::Uuid> accounts;
    for (const auto& entry : idleTasks_)
        accounts.push_back(entry.first);
    return accounts;
}

std::shared_ptr<foundation::ReentrantAsyncFIFOOperationGate> IMAPIdleManager::startGate(const store::Uuid& accountId) {
    auto& gate = startGates_[accountId];
    if (!gate) gate = std::make_shared<foundation::ReentrantAsyncFIFOOperationGate>();
    return gate;
}

void IMAPIdleManager::registerAccount(const store::Uuid& accountId, const std::shared_ptr<IMAPServer>& server,
                                      const IMAPMailboxAddress& mailbox, IMAPIdleAuthenticationProvider provider) {
    servers_[accountId] = server;
    auto connections = activeConnections.peek();
    connections[accountId] = mailbox.path;
    activeConnections.set(std::move(connections));
    authenticationProviders_[accountId] = std::move(provider);
    updateIsMonitoring();
}

void IMAPIdleManager::forgetAccount(const store::Uuid& accountId) {
    authenticationProviders_.erase(accountId);
    if (activeConnections.peek().contains(accountId)) {
        auto connections = activeConnections.peek();
        connections.erase(accountId);
        activeConnections.set(std::move(connections));
    }
    updateIsMonitoring();
}

void IMAPIdleManager::updateIsMonitoring() { isMonitoring.set(!activeConnections.peek().empty()); }

asio::awaitable<void> IMAPIdleManager::startMonitoring(store::Uuid accountId, IMAPMailboxAddress mailbox, std::string host,
                                                       std::int64_t port, bool useImplicitTLS,
                                                       IMAPIdleAuthenticationProvider authenticationProvider) {
    co_await foundation::runOn(MainExecutor::get(),
                               startOnMain(shared_from_this(), accountId, std::move(mailbox), std::move(host), port,
                                           useImplicitTLS, std::move(authenticationProvider)));
}

asio::awaitable<void> IMAPIdleManager::startOnMain(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                                   IMAPMailboxAddress mailbox, std::string host, std::int64_t port,
                                                   bool useImplicitTLS, IMAPIdleAuthenticationProvider provider) {
    // The start checks for cancellation between its steps itself, so that a
    // failed start can still close the session it made.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto gate = self->startGate(accountId);
    co_await gate->run(
        performStart(self, accountId, std::move(mailbox), std::move(host), port, useImplicitTLS, std::move(provider)));
}

asio::awaitable<void> IMAPIdleManager::performStart(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                                    IMAPMailboxAddress mailbox, std::string host, std::int64_t port,
                                                    bool useImplicitTLS, IMAPIdleAuthenticationProvider provider) {
    // A previous session of the account is gone even when this start fails.
    co_await stopOnMain(self, accountId);
    co_await foundation::throwIfCancelled();
    auto pins = tlsCertificatesFromPins(self->tlsPinningStore_->pinnedCertificates(host));
    std::function<void(std::string)> alerts;
    if (self->serverAlertHandler_) {
        alerts = [handler = self->serverAlertHandler_, accountId](std::string text) {
            handler(accountId, std::move(text));
        };
    }
    auto server =
        std::make_shared<IMAPServer>(self->networkExecutor_, sessionConfiguration(std::move(host), port, useImplicitTLS,
                                                                                  std::move(pins), std::move(alerts)));

    std::exception_ptr failure;
    ostrel::imap::Mailbox::Status status;
    try {
        co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::connect(server);
        co_await foundation::throwIfCancelled();
        auto authentication = co_await provider();
        co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::signIn(server, accountId, std::move(authentication), provider);
        co_await foundation::throwIfCancelled();
        co_await server->perform([](IMAPServer& session) { return session.fetchCapabilities(); });
        co_await foundation::throwIfCancelled();
        if (!IMAPIdleSteps::advertisesIdle(*server)) throw IMAPIdleError(IMAPIdleError::Case::notSupported);
        co_await foundation::throwIfCancelled();
        status = co_await IMAPIdleSteps::select(server, mailbox);
        co_await foundation::throwIfCancelled();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await IMAPIdleSteps::disconnectQuietly(server);
        std::rethrow_exception(failure);
    }

    self->registerAccount(accountId, server, mailbox, std::move(provider));
    // The loop gets no context of this start: it must not hold the start gate.
    self->idleTasks_.insert_or_assign(
        accountId,
        foundation::spawnTask(MainExecutor::get(), monitor(self, accountId, server, mailbox, status.messageCount),
                              foundation::TaskContext::Ptr()));
}

asio::awaitable<void> IMAPIdleManager::stopMonitoring(store::Uuid accountId) {
    co_await foundation::runOn(MainExecutor::get(), stopOnMain(shared_from_this(), accountId));
}

asio::awaitable<void> IMAPIdleManager::stopOnMain(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId) {
    // A stop asked for by a cancelled caller still has to end the session.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    if (auto task = self->idleTasks_.find(accountId); task != self->idleTasks_.end()) {
        auto running = task->second;
        self->idleTasks_.erase(task);
        running.cancel();
        try {
            co_await running.join();
        } catch (...) {}
    } else if (auto entry = self->servers_.find(accountId); entry != self->servers_.end()) {
        auto server = entry->second;
        self->servers_.erase(entry);
        co_await IMAPIdleSteps::logOutQuietly(server);
        co_await IMAPIdleSteps::disconnectQuietly(server);
    }
    self->forgetAccount(accountId);
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

} // namespace varek::services
