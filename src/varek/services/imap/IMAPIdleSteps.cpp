#include "varek/services/imap/IMAPIdleSteps.h"

#include "varek/foundation/CancellationError.h"
#include "varek/services/imap/IMAPServiceFrame.h"

#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cctype>
#include <utility>
#include <variant>

namespace varek::services {

using ostrel::imap::IMAPServer;

asio::awaitable<bool> IMAPIdleSteps::taskIsCancelled() {
    const auto state = co_await asio::this_coro::cancellation_state;
    co_return state.cancelled() != asio::cancellation_type::none;
}

bool IMAPIdleSteps::isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const foundation::CancellationError&) {
        return true;
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

asio::awaitable<void> IMAPIdleSteps::quietly(asio::awaitable<void> work) {
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
        co_await std::move(work);
    } catch (...) {}
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

asio::awaitable<void> IMAPIdleSteps::endIdle(std::shared_ptr<IMAPServer> server) {
    co_await server->perform([](IMAPServer& session) { return session.done(); });
}

asio::awaitable<void> IMAPIdleSteps::endIdleQuietly(std::shared_ptr<IMAPServer> server) {
    co_await quietly(endIdle(server));
}

asio::awaitable<void> IMAPIdleSteps::disconnectQuietly(std::shared_ptr<IMAPServer> server) {
    co_await quietly(server->perform([](IMAPServer& session) { return session.disconnect(); }));
}

asio::awaitable<void> IMAPIdleSteps::logOutQuietly(std::shared_ptr<IMAPServer> server) {
    co_await quietly(server->perform([](IMAPServer& session) { return session.logout(); }));
}

asio::awaitable<void> IMAPIdleSteps::connect(std::shared_ptr<IMAPServer> server) {
    co_await server->perform([](IMAPServer& session) { return session.connect(); });
}

namespace {

asio::awaitable<void> signInOnce(std::shared_ptr<IMAPServer> server, AccountAuthentication authentication) {
    std::exception_ptr failure;
    try {
        if (authentication.isPassword()) {
            auto username = authentication.credentials().username;
            auto password = authentication.credentials().password;
            co_await server->perform([&](IMAPServer& session) { return session.login(username, password); });
        } else {
            auto email = authentication.oauth2().email;
            auto accessToken = authentication.oauth2().accessToken;
            co_await server->perform(
                [&](IMAPServer& session) { return session.authenticateXOAUTH2(email, accessToken); });
        }
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSignInFailure(failure);
}

} // namespace

asio::awaitable<void> IMAPIdleSteps::signIn(std::shared_ptr<IMAPServer> server, store::Uuid accountId,
                                            AccountAuthentication authentication,
                                            std::function<asio::awaitable<AccountAuthentication>()> resolve) {
    std::function<asio::awaitable<void>(AccountAuthentication)> step = [server](AccountAuthentication current) {
        return signInOnce(server, std::move(current));
    };
    co_await signInRefreshingRefusedToken(accountId, std::move(authentication), step, std::move(resolve));
}

namespace {

using IdleStream = ostrel::imap::EventStream<ostrel::imap::IMAPServerEvent>;

// On the session's strand. A pointer, as a spawned coroutine's value must
// have an empty state to stand in when it fails.
asio::awaitable<std::unique_ptr<IdleStream>> idleOn(IMAPServer& session) {
    co_return std::make_unique<IdleStream>(co_await session.idle());
}

} // namespace

asio::awaitable<std::unique_ptr<IdleStream>> IMAPIdleSteps::startIdle(std::shared_ptr<IMAPServer> server) {
    co_return co_await server->perform([](IMAPServer& session) { return idleOn(session); });
}

asio::awaitable<std::optional<ostrel::imap::MessageInfo>>
IMAPIdleSteps::fetchMessageInfo(std::shared_ptr<IMAPServer> server, ostrel::imap::SequenceNumber number) {
    co_return co_await server->perform([number](IMAPServer& session) { return session.fetchMessageInfo(number); });
}

asio::awaitable<ostrel::imap::Mailbox::Status> IMAPIdleSteps::select(std::shared_ptr<IMAPServer> server,
                                                                     IMAPMailboxAddress mailbox) {
    const auto name = imapframe::serverMailboxName(mailbox);
    co_return co_await server->perform([&](IMAPServer& session) { return session.selectMailbox(name); });
}

bool IMAPIdleSteps::advertisesIdle(const IMAPServer& server) {
    for (const auto& capability : server.capabilities()) {
        auto name = capability.substr(0, capability.find('='));
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        if (name == "IDLE") return true;
    }
    return false;
}

} // namespace varek::services
