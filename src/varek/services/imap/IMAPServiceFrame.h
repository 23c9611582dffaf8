#pragma once
// The gated and timed frames of IMAPService, shared by the files that hold
// its operations. Not for callers of the service.
#include "varek/foundation/AsyncTimeout.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPService.h"
#include <spdlog/logger.h>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace varek::services::imapframe {

using ostrel::imap::IMAPServer;
using Session = std::shared_ptr<IMAPServer>;

std::shared_ptr<spdlog::logger> log();

// Runs `operation(*session)` on the session's strand. The session stays
// alive for as long as the step runs, even after the service dropped it.
// `operation` captures nothing that owns memory: g++ 12 relocates closures
// passed to coroutines bit by bit; arguments travel through callOnSession.
template <typename Operation>
auto onSession(Session session, Operation operation) -> decltype(operation(std::declval<IMAPServer&>())) {
    co_return co_await session->perform(std::move(operation));
}

// `method(args...)` of the session on its strand; the arguments live in this
// frame until the step ends.
template <typename Result, typename... Parameters, typename... Arguments>
asio::awaitable<Result> callOnSession(Session session, asio::awaitable<Result> (IMAPServer::*method)(Parameters...),
                                      Arguments... arguments) {
    co_return co_await session->perform([&](IMAPServer& server) { return (server.*method)(arguments...); });
}

asio::awaitable<void> disconnectQuietly(Session session);
asio::awaitable<void> nothing();
asio::awaitable<std::uint64_t> connectionGeneration(Session session);
asio::awaitable<bool> isChannelActive(Session session);

foundation::VarekError notConnected();

// The name a command sends for `mailbox`.
ostrel::imap::MailboxName serverMailboxName(const IMAPMailboxAddress& mailbox);

// How a failed step leaves the connection.
enum class StepFailure { cancelled, deadline, sessionDeadline, sessionReset, other };
StepFailure classifyStepFailure(const std::exception_ptr& failure);

} // namespace varek::services::imapframe

namespace varek::services {

template <typename T>
asio::awaitable<T> IMAPService::withOperationGate(asio::awaitable<T> body) {
    // Keeps the service alive while a caller waits on it.
    auto self = shared_from_this();
    co_return co_await foundation::runOn(strand_, mailboxOperationGate_.run(std::move(body)));
}

template <typename T>
asio::awaitable<T> IMAPService::withOperationTimeout(std::string name, std::chrono::seconds timeout,
                                                     asio::awaitable<T> body) {
    using imapframe::StepFailure;
    const Session session = server_;
    std::exception_ptr failure;
    // The race does not wait for an abandoned body; the session it used is
    // closed in the background so no late answer lands anywhere. (Named, not
    // a temporary of the co_await: g++ 12 destroys such temporaries twice.)
    foundation::AsyncTimeoutAction closeAbandoned = [session] {
        return session ? imapframe::disconnectQuietly(session) : imapframe::nothing();
    };
    auto race = foundation::withAsyncTimeout(timeout, std::move(body), std::move(closeAbandoned));
    try {
        co_return co_await std::move(race);
    } catch (...) {
        failure = std::current_exception();
    }
    switch (imapframe::classifyStepFailure(failure)) {
    case StepFailure::cancelled: resetConnectionState(session); throw foundation::CancellationError();
    case StepFailure::sessionDeadline:
    case StepFailure::sessionReset:
        if (session) {
            try {
                co_await imapframe::disconnectQuietly(session);
            } catch (...) {
            }
        }
        resetConnectionState(session);
        if (imapframe::classifyStepFailure(failure) == StepFailure::sessionReset) std::rethrow_exception(failure);
        throw foundation::VarekError(foundation::VarekError::Domain::network, foundation::VarekError::Code::timeout,
                                     "IMAP " + name);
    case StepFailure::deadline:
        resetConnectionState(session);
        throw foundation::VarekError(foundation::VarekError::Domain::network, foundation::VarekError::Code::timeout,
                                     "IMAP " + name);
    case StepFailure::other: break;
    }
    std::rethrow_exception(failure);
}

} // namespace varek::services
