#pragma once
// Steps the IDLE manager's start and loop share: session calls made from the
// main thread, clean-up that must run in a cancelled task, and signing in.

#include "ostrel/imap/session/IMAPServer.h"
#include "varek/foundation/Async.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/imap/IMAPValues.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace varek::services {

struct IMAPIdleSteps {
    // Whether the running task has been cancelled.
    static asio::awaitable<bool> taskIsCancelled();

    // Whether `error` says the work was cancelled rather than that it failed.
    static bool isCancellation(const std::exception_ptr& error);

    // Runs `work` and drops any failure; runs even in a cancelled task, so that a
    // stop still ends IDLE, logs out and closes.
    static asio::awaitable<void> quietly(asio::awaitable<void> work);

    static asio::awaitable<void> endIdle(std::shared_ptr<ostrel::imap::IMAPServer> server);
    static asio::awaitable<void> endIdleQuietly(std::shared_ptr<ostrel::imap::IMAPServer> server);
    static asio::awaitable<void> disconnectQuietly(std::shared_ptr<ostrel::imap::IMAPServer> server);
    static asio::awaitable<void> logOutQuietly(std::shared_ptr<ostrel::imap::IMAPServer> server);

    static asio::awaitable<void> connect(std::shared_ptr<ostrel::imap::IMAPServer> server);
    // Signs in with `authentication`; a refused OAuth2 access token is
    // refreshed once through `resolve` and tried again.
    static asio::awaitable<void> signIn(std::shared_ptr<ostrel::imap::IMAPServer> server, store::Uuid accountId,
                                        AccountAuthentication authentication,
                                        std::function<asio::awaitable<AccountAuthentication>()> resolve);
    // Starts IDLE on the selected mailbox; the stream of what the server reports.
    static asio::awaitable<std::unique_ptr<ostrel::imap::EventStream<ostrel::imap::IMAPServerEvent>>>
    startIdle(std::shared_ptr<ostrel::imap::IMAPServer> server);
    static asio::awaitable<std::optional<ostrel::imap::MessageInfo>>
    fetchMessageInfo(std::shared_ptr<ostrel::imap::IMAPServer> server, ostrel::imap::SequenceNumber number);
    static asio::awaitable<ostrel::imap::Mailbox::Status> select(std::shared_ptr<ostrel::imap::IMAPServer> server,
                                                                 IMAPMailboxAddress mailbox);

    // Whether the session's capabilities name IDLE, in any letter case.
    static bool advertisesIdle(const ostrel::imap::IMAPServer& server);
};

} // namespace varek::services
