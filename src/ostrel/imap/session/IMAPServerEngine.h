#pragma once

// The command engine of IMAPServer: one road for every tagged exchange.
// Included by IMAPServer.h.

#include "ostrel/imap/types/IMAPError.h"

#include <exception>
#include <optional>

namespace ostrel::imap {

// What one exchange holds while it runs. Shared with its deadline watcher.
struct IMAPServer::Exchange {
    std::shared_ptr<IMAPConnection> channel;
    std::shared_ptr<IMAPCommandHandler> handler;
    std::string tag;
    std::int64_t seconds = 0;
    std::string timeoutWarning;
    // Wakes the exchange when the handler resolves, and the watcher when the
    // exchange is over.
    std::shared_ptr<asio::steady_timer> resolved;
    std::shared_ptr<asio::steady_timer> deadline;
    bool installed = false;
    bool over = false;
    bool timedOut = false;
};

template <class Handler>
asio::awaitable<typename Handler::ResultType>
IMAPServer::exchangeWith(std::shared_ptr<Handler> handler, std::string tag, std::int64_t seconds,
                         std::string timeoutWarning, const TaggedCommand* command, bool classify, bool closeOnFailure) {
    auto exchange = std::make_shared<Exchange>();
    exchange->channel = channel_;
    exchange->handler = handler;
    exchange->tag = std::move(tag);
    exchange->seconds = seconds;
    exchange->timeoutWarning = std::move(timeoutWarning);
    exchange->resolved = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    exchange->deadline = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    asio::co_spawn(strand_, watchDeadline(this, exchange), asio::detached);
    co_await runExchange(*exchange, command);

    std::optional<typename Handler::ResultType> result;
    std::exception_ptr error;
    try {
        result.emplace(handler->takeResult());
    } catch (...) {
        error = std::current_exception();
    }
    if (error && closeOnFailure) {
        // A failed APPEND leaves the connection in an unknown state.
        co_await finishExchange(*exchange, error, false);
        co_await closeConnection(CloseReason::failure, exchange->channel);
    } else {
        co_await finishExchange(*exchange, error, true);
    }
    if (error) {
        if (classify) throw classifyMutationError(error, exchange->installed);
        std::rethrow_exception(error);
    }
    co_return std::move(*result);
}

template <IMAPCommand Command>
asio::awaitable<CommandResult<Command>> IMAPServer::executeCommand(const Command& command, bool skipReauth,
                                                                   bool classifyMutationErrors, bool allowReconnect) {
    command.validate();
    clearInvalidChannel();
    if (!channel_) {
        if (!allowReconnect) throw IMAPError(IMAPError::Case::connectionFailed, "Channel not initialized");
        if (logger_->should_log(spdlog::level::info)) {
            logger_->info("Channel is nil, re-establishing connection before sending command");
        }
        co_await connect();
        if (!skipReauth) co_await reauthenticate();
        throw IMAPError(IMAPError::Case::sessionReset);
    }
    auto tag = nextTag();
    std::shared_ptr<typename Command::HandlerType> handler = makeHandler(command, tag);
    const auto seconds = effectiveTimeout(command.timeoutSeconds());
    auto warning = "IMAP " + commandTypeName<Command>() + " command " + tag + " timed out after " +
                   std::to_string(seconds) + " seconds";
    const auto tagged = command.toTaggedCommand(tag);
    co_return co_await exchangeWith(std::move(handler), std::move(tag), seconds, std::move(warning), &tagged,
                                    classifyMutationErrors, false);
}

template <class Handler>
asio::awaitable<typename Handler::ResultType> IMAPServer::executeHandlerOnly(int timeoutSeconds) {
    clearInvalidChannel();
    if (!channel_) {
        if (logger_->should_log(spdlog::level::info)) {
            logger_->info("Channel is nil, re-establishing connection before executing handler");
        }
        co_await connect();
        co_await reauthenticate();
        if (!channel_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel not initialized");
    }
    auto handler = std::make_shared<Handler>();
    auto warning = "Handler execution timed out after " + std::to_string(timeoutSeconds) + " seconds";
    co_return co_await exchangeWith(std::move(handler), std::string(), std::max(timeoutSeconds, 0), std::move(warning),
                                    nullptr, false, false);
}

} // namespace ostrel::imap
