// IMAPServer: mailbox and session commands, listing, status and quota,
// IDLE and APPEND.
#include "ostrel/imap/commands/IdleHandler.h"
#include "ostrel/imap/commands/ListCommandHandler.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/imap/commands/MailboxCommands.h"
#include "ostrel/imap/commands/NamespaceHandler.h"
#include "ostrel/imap/commands/SelectHandler.h"
#include "ostrel/imap/commands/SessionCommands.h"
#include "ostrel/imap/session/IMAPServer.h"

#include <boost/asio/redirect_error.hpp>

#include <algorithm>

namespace ostrel::imap {

namespace {

asio::awaitable<void> closeForFailure(IMAPServer* session, std::shared_ptr<IMAPConnection> channel) {
    try {
        co_await session->closeConnection(IMAPServer::CloseReason::failure, std::move(channel));
    } catch (...) {}
}

} // namespace

asio::awaitable<void> IMAPServer::createMailbox(MailboxName name) {
    const CreateMailboxCommand command{std::move(name)};
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::renameMailbox(MailboxName from, MailboxName to) {
    MailboxManagementCommand command{MailboxManagementCommand::Rename{std::move(from), std::move(to)}};
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::deleteMailbox(MailboxName name) {
    MailboxManagementCommand command{MailboxManagementCommand::Delete{std::move(name)}};
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::subscribeMailbox(MailboxName name) {
    MailboxManagementCommand command{MailboxManagementCommand::Subscribe{std::move(name)}};
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::unsubscribeMailbox(MailboxName name) {
    MailboxManagementCommand command{MailboxManagementCommand::Unsubscribe{std::move(name)}};
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<Mailbox::Status> IMAPServer::selectMailbox(MailboxName name) {
    SelectMailboxCommand command{std::move(name), 30};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::closeMailbox() {
    const CloseCommand command;
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::unselectMailbox() {
    if (!hasCapability("UNSELECT")) {
        throw IMAPError(IMAPError::Case::commandNotSupported, "UNSELECT command not supported by server");
    }
    const UnselectCommand command;
    co_await executeCommand(command, false, false, true);
}

asio::awaitable<std::vector<IMAPServerEvent>> IMAPServer::noop() {
    const NoopCommand command;
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::logout() {
    std::exception_ptr failure;
    try {
        const LogoutCommand command;
        co_await executeCommand(command, false, false, false);
    } catch (...) {
        failure = std::current_exception();
    }
    try {
        co_await closeConnection(CloseReason::requested, nullptr);
    } catch (...) {
        if (!failure) failure = std::current_exception();
    }
    if (failure) {
        try {
            co_await closeConnection(CloseReason::requested);
        } catch (...) {}
        std::rethrow_exception(failure);
    }
}

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listMailboxes(std::string pattern) {
    ListCommand command{30, std::move(pattern), {}};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listSpecialUseMailboxes() {
    using A = Mailbox::Info::Attributes;
    const bool specialUse = hasCapability("SPECIAL-USE");
    ListCommand all{30, "*", {}};
    auto listed = co_await executeCommand(all, false, false, true);
    mailboxes_ = listed;
    // The attributes exactly as the server gave them: which mailbox plays
    // which role where the server says nothing is the application's rule.
    std::vector<Mailbox::Info> result;
    if (specialUse) {
        ListCommand marked{30, "*", {ListReturnOption::Kind::specialUse}};
        result = specialUseMailboxes(co_await executeCommand(marked, false, false, true));
    } else {
        result = specialUseMailboxes(listed);
    }
    // INBOX is the one name the protocol itself gives a role.
    const bool hasInbox = std::any_of(result.begin(), result.end(),
                                      [](const auto& mailbox) { return mailbox.attributes.contains(A::inbox); });
    if (!hasInbox) {
        if (auto inbox = inboxMailbox(mailboxes_)) {
            inbox->attributes = inbox->attributes | A(A::inbox);
            result.push_back(std::move(*inbox));
        }
    }
    specialMailboxes_ = result;
    co_return result;
}

asio::awaitable<std::vector<Mailbox::Info>> IMAPServer::listSubscribedMailboxes(std::string pattern) {
    LSubCommand command{30, std::move(pattern)};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<Namespace::Response> IMAPServer::fetchNamespaces() {
    const NamespaceCommand command;
    auto answer = co_await executeCommand(command, false, false, true);
    namespaces_ = answer;
    co_return answer;
}

std::vector<StatusAttribute> IMAPServer::statusAttributes() const {
    std::vector<StatusAttribute> items{StatusAttribute::messages, StatusAttribute::recent, StatusAttribute::unseen};
    if (hasCapability("UIDPLUS")) {
        items.push_back(StatusAttribute::uidNext);
        items.push_back(StatusAttribute::uidValidity);
    }
    if (hasCapability("CONDSTORE")) items.push_back(StatusAttribute::highestModSeq);
    if (hasCapability("OBJECTID")) items.push_back(StatusAttribute::mailboxId);
    if (hasCapability("STATUS=SIZE")) items.push_back(StatusAttribute::size);
    if (hasCapability("APPENDLIMIT")) items.push_back(StatusAttribute::appendLimit);
    return items;
}

asio::awaitable<StatusData> IMAPServer::mailboxStatus(MailboxName name) {
    StatusCommand command{std::move(name), statusAttributes(), 30};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<Quota> IMAPServer::getQuota(std::string root) {
    if (!hasCapability("QUOTA"))
        throw IMAPError(IMAPError::Case::commandNotSupported, "QUOTA command not supported by server");
    const GetQuotaCommand command{std::move(root)};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<Quota> IMAPServer::getQuotaRoot(std::optional<MailboxName> mailbox) {
    if (!hasCapability("QUOTA"))
        throw IMAPError(IMAPError::Case::commandNotSupported, "QUOTA command not supported by server");
    const GetQuotaRootCommand command{std::move(mailbox)};
    co_return co_await executeCommand(command, false, false, true);
}

// --- IDLE -------------------------------------------------------------------

void IMAPServer::endIdle(const std::shared_ptr<IdleHandler>& handler, const std::string& reason) {
    // The handler's own end (first one wins) finishes the stream.
    handler->failWithError(std::make_exception_ptr(IMAPError(IMAPError::Case::connectionFailed, reason)));
    // A DONE in progress sleeps on this timer.
    if (idleResolved_) idleResolved_->cancel();
}

asio::awaitable<EventStream<IMAPServerEvent>> IMAPServer::idle() {
    if (!hasCapability("IDLE"))
        throw IMAPError(IMAPError::Case::commandNotSupported, "IDLE command not supported by server");
    if (idleHandler_) throw IMAPError(IMAPError::Case::commandFailed, "IDLE session already active");
    idleTerminationInProgress_ = false;
    if (!channel_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel not initialized");
    auto channel = channel_;
    auto stream = std::make_shared<StreamState<IMAPServerEvent>>(strand_, idleEventCapacity);
    auto tag = nextTag();
    ServerEventSink sink;
    std::weak_ptr<StreamState<IMAPServerEvent>> weakStream = stream;
    std::weak_ptr<IMAPConnection> weakChannel = channel;
    sink.yield = [this, alive = std::weak_ptr<bool>(alive_), weakStream, weakChannel](IMAPServerEvent event) {
        auto target = weakStream.lock();
        if (!target || target->tryPush(std::move(event))) return;
        // The reader fell behind (or left): events would pile up without
        // bound, so the connection is given up and the stream ends with an
        // error; the caller resynchronises on a new connection.
        if (logger_->should_log(spdlog::level::warn))
            logger_->warn("IDLE events not read in time; closing the connection");
        target->finish(
            std::make_exception_ptr(IMAPError(IMAPError::Case::connectionFailed, "IDLE events were not read in time")));
        auto connection = weakChannel.lock();
        auto live = alive.lock();
        if (connection && live && *live) asio::co_spawn(strand_, closeForFailure(this, connection), asio::detached);
    };
    sink.finish = [weakStream] {
        if (auto target = weakStream.lock()) target->finish();
    };
    auto handler = std::make_shared<IdleHandler>(tag, std::move(sink));
    auto resolved = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    idleHandler_ = handler;
    idleResolved_ = resolved;
    idleStream_ = stream;
    try {
        channel->install(handler, resolved);
        const auto command = CommandEncoder::idle(tag);
        co_await channel->write(command, handler.get());
    } catch (...) {
        auto error = std::current_exception();
        if (idleHandler_ == handler) {
            idleHandler_.reset();
            idleTerminationInProgress_ = false;
        }
        handler->failWithError(error);
        channel->remove(handler.get());
        throw;
    }
    co_return EventStream<IMAPServerEvent>(stream);
}

asio::awaitable<void> IMAPServer::awaitIdleCompletion(std::shared_ptr<IdleHandler> handler,
                                                      std::shared_ptr<IMAPConnection> channel,
                                                      std::shared_ptr<asio::steady_timer> resolved) {
    while (!handler->isResolved())
        co_await sleepOn(*resolved);
    std::exception_ptr failure;
    try {
        handler->takeResult();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (idleHandler_ == handler) {
            idleTerminationInProgress_ = false;
            idleHandler_.reset();
        }
        co_return;
    }
    try {
        co_await closeConnection(CloseReason::failure, channel);
    } catch (...) {}
    std::rethrow_exception(failure);
}

asio::awaitable<void> IMAPServer::done() {
    auto handler = idleHandler_;
    if (!handler) {
        if (logger_->should_log(spdlog::level::debug)) logger_->debug("No active IDLE session, skipping DONE command");
        co_return;
    }
    if (!channel_) {
        idleHandler_.reset();
        idleTerminationInProgress_ = false;
        endIdle(handler, "Connection closed before IDLE could finish");
        co_return;
    }
    auto channel = channel_;
    auto resolved = idleResolved_;
    if (idleTerminationInProgress_) {
        co_await awaitIdleCompletion(handler, channel, resolved);
        co_return;
    }
    idleTerminationInProgress_ = true;
    const auto seconds = std::max<std::int64_t>(30, minimumCommandTimeoutSeconds_);
    auto exchange = std::make_shared<Exchange>();
    exchange->channel = channel;
    exchange->handler = handler;
    exchange->seconds = seconds;
    exchange->timeoutWarning = "IMAP IDLE termination timed out after " + std::to_string(seconds) + " seconds";
    exchange->resolved = resolved;
    exchange->deadline = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    asio::co_spawn(strand_, watchDeadline(this, exchange), asio::detached);
    try {
        co_await channel->writeRaw(CommandEncoder::done());
    } catch (...) {
        handler->failWithError(std::current_exception());
    }
    std::exception_ptr failure;
    try {
        co_await awaitIdleCompletion(handler, channel, resolved);
    } catch (...) {
        failure = std::current_exception();
    }
    exchange->over = true;
    exchange->deadline->cancel();
    if (idleHandler_ == handler) {
        idleTerminationInProgress_ = false;
        idleHandler_.reset();
    }
    if (failure) std::rethrow_exception(failure);
}

// --- APPEND -----------------------------------------------------------------

asio::awaitable<AppendResult> IMAPServer::append(std::string message, MailboxName mailbox, std::vector<Flag> flags,
                                                 std::optional<std::chrono::system_clock::time_point> internalDate) {
    if (mailbox.wire().empty()) throw IMAPError(IMAPError::Case::invalidArgument, "Mailbox name must not be empty");
    clearInvalidChannel();
    if (!channel_) {
        co_await connect();
        co_await reauthenticate();
        throw IMAPError(IMAPError::Case::sessionReset);
    }
    auto tag = nextTag();
    TaggedCommand command{tag, {}};
    command.raw("APPEND").mailbox(mailbox);
    std::vector<Flag> sent;
    for (auto& flag : flags) {
        if (flag.kind() == Flag::Kind::custom && !isValidFlagKeyword(flag.text())) {
            sent.push_back(Flag::custom("CUSTOM"));
        } else {
            sent.push_back(std::move(flag));
        }
    }
    command.raw(protocolFlagList(sent));
    if (internalDate) {
        if (auto date = makeAppendInternalDate(*internalDate)) command.raw("\"" + *date + "\"");
    }
    command.literal(message);
    auto handler = std::make_shared<AppendHandler>(tag);
    const auto seconds = effectiveTimeout(30);
    auto warning = "APPEND command timed out after " + std::to_string(seconds) + " seconds";
    co_return co_await exchangeWith(handler, tag, seconds, std::move(warning), &command, false, true);
}

} // namespace ostrel::imap
