// The monitoring task of one account: select, report what changed, IDLE
// until the server says something, and start over; reconnect after a loss.

#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/AsyncTimeout.h"
#include "varek/foundation/CancellationError.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/imap/IMAPIdleSteps.h"

#include <utility>

namespace varek::services {

using ostrel::imap::IMAPServer;
using ostrel::imap::IMAPServerEvent;

namespace {

bool isTimeout(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const foundation::AsyncTimeoutError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

asio::awaitable<void> IMAPIdleManager::monitor(std::weak_ptr<IMAPIdleManager> manager, store::Uuid accountId,
                                               std::shared_ptr<IMAPServer> server, IMAPMailboxAddress mailbox,
                                               std::int64_t messageCount) {
    // The loop checks for cancellation where its steps say so; clean-up
    // after a stop must still reach the server.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto self = manager.lock();
    if (!self) {
        // Nobody is left to stop this session: close it rather than leak it.
        co_await IMAPIdleSteps::disconnectQuietly(server);
        co_return;
    }
    co_await self->runIdleLoop(accountId, std::move(server), std::move(mailbox), messageCount);
}

asio::awaitable<void> IMAPIdleManager::runIdleLoop(store::Uuid accountId, std::shared_ptr<IMAPServer> server,
                                                   IMAPMailboxAddress mailbox, std::int64_t messageCount) {
    auto self = shared_from_this();
    auto tracker = IMAPIdleChangeTracker::fresh(accountId, mailbox, messageCount);
    for (;;) {
        if (co_await IMAPIdleSteps::taskIsCancelled()) break;
        std::exception_ptr failure;
        try {
            co_await foundation::throwIfCancelled();
            const auto status = co_await IMAPIdleSteps::select(server, mailbox);
            co_await foundation::throwIfCancelled();
            if (auto event = tracker.observe(status.messageCount, status.uidNext.value, status.uidValidity)) {
                publish(std::move(*event));
            }
            // Ending IDLE is what releases the abandoned session, both when
            // the bound passes and when the task is cancelled meanwhile.
            foundation::AsyncTimeoutAction endIdle = [server] { return IMAPIdleSteps::endIdleQuietly(server); };
            auto session = runIdleSession(self, accountId, server, mailbox);
            co_await foundation::withAsyncTimeout(idleTimeout, std::move(session), std::move(endIdle));
            continue;
        } catch (...) {
            failure = std::current_exception();
        }
        // A failure that a stop brought about is the stop, not a lost
        // connection: it must not reach the consumer.
        if (IMAPIdleSteps::isCancellation(failure) || co_await IMAPIdleSteps::taskIsCancelled()) {
            co_await IMAPIdleSteps::endIdleQuietly(server);
            break;
        }
        if (isTimeout(failure)) {
            co_await IMAPIdleSteps::endIdleQuietly(server);
            continue;
        }
        publish(IMAPIdleEvent::connectionLost(accountId, mailbox));
        try {
            co_await foundation::sleepFor(reconnectDelay);
        } catch (...) {
            // Cut short by a stop: reconnect() sees the cancellation.
        }
        if (!co_await reconnect(accountId, server, mailbox, tracker)) break;
    }
    co_await endLoop(accountId, server);
}

asio::awaitable<void> IMAPIdleManager::runIdleSession(std::shared_ptr<IMAPIdleManager> self, store::Uuid accountId,
                                                      std::shared_ptr<IMAPServer> server, IMAPMailboxAddress mailbox) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await foundation::throwIfCancelled();
    auto stream = co_await IMAPIdleSteps::startIdle(server);
    std::optional<IMAPServerEvent> first;
    std::exception_ptr failure;
    try {
        co_await foundation::throwIfCancelled();
        first = co_await stream->next();
        if (first) co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::endIdle(server);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The session must not be left in IDLE, or the next SELECT waits
        // behind it; the first failure is the one reported.
        co_await IMAPIdleSteps::endIdleQuietly(server);
        std::rethrow_exception(failure);
    }
    // Only the first event counts: the next SELECT shows the rest.
    if (first) co_await self->actOn(*first, accountId, server, mailbox);
}

asio::awaitable<void> IMAPIdleManager::actOn(const IMAPServerEvent& event, const store::Uuid& accountId,
                                             const std::shared_ptr<IMAPServer>& server, const IMAPMailboxAddress& mailbox) {
    switch (event.kind) {
    case IMAPServerEvent::Kind::expunge: publish(IMAPIdleEvent::messagesExpunged(accountId, mailbox)); break;
    case IMAPServerEvent::Kind::fetch: {
        co_await foundation::throwIfCancelled();
        const auto info = co_await IMAPIdleSteps::fetchMessageInfo(server, event.sequenceNumber);
        if (info && info->uid) {
            publish(IMAPIdleEvent::flagsChanged(accountId, mailbox, info->uid->value));
        } else {
            // The message went before its UID could be read.
            publish(IMAPIdleEvent::messagesExpunged(accountId, mailbox));
        }
        break;
    }
    case IMAPServerEvent::Kind::bye: publish(IMAPIdleEvent::connectionLost(accountId, mailbox)); break;
    case IMAPServerEvent::Kind::alert:
        if (serverAlertHandler_ && event.text) serverAlertHandler_(accountId, *event.text);
        break;
    case IMAPServerEvent::Kind::exists:
    case IMAPServerEvent::Kind::recent:
    case IMAPServerEvent::Kind::capability: break;
    }
}

asio::awaitable<bool> IMAPIdleManager::reconnect(const store::Uuid& accountId,
                                                 const std::shared_ptr<IMAPServer>& server,
                                                 const IMAPMailboxAddress& mailbox, IMAPIdleChangeTracker& tracker) {
    if (co_await IMAPIdleSteps::taskIsCancelled()) co_return false;
    std::exception_ptr failure;
    try {
        co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::disconnectQuietly(server);
        co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::connect(server);
        co_await foundation::throwIfCancelled();
        const auto provider = authenticationProviders_.find(accountId);
        if (provider == authenticationProviders_.end()) co_return true;
        auto authenticate = provider->second;
        auto authentication = co_await authenticate();
        co_await foundation::throwIfCancelled();
        co_await IMAPIdleSteps::signIn(server, accountId, std::move(authentication), authenticate);
        co_await foundation::throwIfCancelled();
        const auto status = co_await IMAPIdleSteps::select(server, mailbox);
        co_await foundation::throwIfCancelled();
        tracker = IMAPIdleChangeTracker::fresh(accountId, mailbox, status.messageCount);
        publish(IMAPIdleEvent::reconnected(accountId, mailbox));
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Otherwise the next pass's SELECT fails on the broken session and
    // reports the loss again after another wait.
    co_return !(IMAPIdleSteps::isCancellation(failure) || co_await IMAPIdleSteps::taskIsCancelled());
}

asio::awaitable<void> IMAPIdleManager::endLoop(const store::Uuid& accountId,
                                               const std::shared_ptr<IMAPServer>& server) {
    co_await IMAPIdleSteps::logOutQuietly(server);
    co_await IMAPIdleSteps::disconnectQuietly(server);
    // A newer start may own the account by now; its entries stay.
    const auto entry = servers_.find(accountId);
    if (entry == servers_.end() || entry->second != server) co_return;
    servers_.erase(entry);
    idleTasks_.erase(accountId);
    forgetAccount(accountId);
}

} // namespace varek::services
