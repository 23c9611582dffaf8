#include "ostrel/imap/session/IMAPConnection.h"

#include "ostrel/imap/types/IMAPError.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace ostrel::imap {

asio::awaitable<void> sleepOn(asio::steady_timer& timer) {
    boost::system::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

namespace {

std::exception_ptr connectionError(const std::string& text) {
    return std::make_exception_ptr(IMAPError(IMAPError::Case::connectionFailed, text));
}

} // namespace

struct IMAPConnection::ContinuationWait {
    explicit ContinuationWait(asio::any_io_executor executor, const IMAPCommandHandler* owner)
        : timer(std::move(executor), asio::steady_timer::time_point::max()), owner(owner) {}
    asio::steady_timer timer;
    const IMAPCommandHandler* owner;
    bool granted = false;
};

IMAPConnection::IMAPConnection(asio::any_io_executor strand, std::unique_ptr<net::TlsStream> stream,
                               ParserLimits limits, std::shared_ptr<log::MailLogger> protocolLog)
    : strand_(std::move(strand)), stream_(std::move(stream)), parser_(limits), protocolLog_(std::move(protocolLog)),
      readLoopEnded_(strand_, asio::steady_timer::time_point::max()) {}

IMAPConnection::~IMAPConnection() { stream_->close(); }

void IMAPConnection::start() {
    readLoopRunning_ = true;
    readLoopEnded_.expires_at(asio::steady_timer::time_point::max());
    asio::co_spawn(strand_, readLoop(shared_from_this()), asio::detached);
}

asio::awaitable<void> IMAPConnection::readLoop(std::shared_ptr<IMAPConnection> self) {
    std::array<char, 64 * 1024> buffer;
    try {
        while (self->active_ && !self->paused_) {
            const auto count = co_await self->stream_->readSome(asio::buffer(buffer));
            if (!self->active_) break;
            self->lastProgress_ = Clock::now();
            self->parser_.feed(std::string_view(buffer.data(), count));
            std::size_t inSlice = 0;
            while (auto response = self->parser_.next()) {
                if (self->protocolLog_) self->protocolLog_->readInbound();
                if (!self->dispatch(*response)) {
                    // Whatever follows the go-ahead to STARTTLS in the same
                    // read must not be taken as coming from the server.
                    self->bytesAfterPause_ = self->parser_.bufferedSize() > 0 || self->parser_.next().has_value();
                    break;
                }
                // One read may hold thousands of responses: the consumers
                // of event streams get their turn between slices, so that a
                // stream's bound counts what they left unread.
                if (++inSlice == deliverySlice) {
                    inSlice = 0;
                    co_await asio::post(self->strand_, asio::use_awaitable);
                    if (!self->active_) break;
                }
            }
        }
    } catch (const ResponseParseError& error) {
        if (self->decoderFailed) self->decoderFailed(error);
        self->shutDown(std::current_exception());
    } catch (...) {
        self->shutDown(connectionError("Connection closed while an IMAP command was active"));
    }
    self->readLoopRunning_ = false;
    self->readLoopEnded_.cancel();
}

bool IMAPConnection::dispatch(const Response& response) {
    if (std::holds_alternative<ContinuationRequest>(response) && !continuationWaits_.empty()) {
        auto wait = continuationWaits_.front();
        continuationWaits_.pop_front();
        wait->granted = true;
        wait->timer.cancel();
        return true;
    }
    if (pipeline_.empty()) {
        if (unsolicited) unsolicited(response);
        return true;
    }
    // A snapshot: a handler may resolve, and its waiter remove another.
    auto handlers = pipeline_;
    bool keepReading = true;
    for (const auto& installed : handlers) {
        const auto& handler = installed.handler;
        if (!isInstalled(handler.get())) continue;
        const bool finished = handler->handle(response);
        installed.wakeIfResolved();
        if (finished) {
            if (handler.get() == pauseAfter_) {
                pauseAfter_ = nullptr;
                paused_ = true;
                keepReading = false;
            }
            remove(handler.get());
        }
    }
    return keepReading;
}

void IMAPConnection::Installed::wakeIfResolved() const {
    if (!handler->isResolved()) return;
    if (auto timer = resolved.lock()) timer->cancel();
}

void IMAPConnection::install(std::shared_ptr<IMAPCommandHandler> handler, std::weak_ptr<asio::steady_timer> resolved) {
    if (!active_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel is closed");
    pipeline_.push_back({std::move(handler), std::move(resolved)});
}

void IMAPConnection::remove(const IMAPCommandHandler* handler) {
    std::erase_if(pipeline_, [&](const auto& installed) { return installed.handler.get() == handler; });
    wakeWaitsOf(handler);
}

bool IMAPConnection::isInstalled(const IMAPCommandHandler* handler) const {
    return std::any_of(pipeline_.begin(), pipeline_.end(),
                       [&](const auto& installed) { return installed.handler.get() == handler; });
}

void IMAPConnection::wakeWaitsOf(const IMAPCommandHandler* owner) {
    for (const auto& wait : continuationWaits_) {
        if (owner == nullptr || wait->owner == owner) wait->timer.cancel();
    }
    std::erase_if(continuationWaits_, [&](const auto& wait) { return owner == nullptr || wait->owner == owner; });
}

IMAPConnection::Clock::time_point IMAPConnection::deadline(Clock::time_point start, std::chrono::seconds allowed,
                                                           std::chrono::seconds stepLimit) const {
    return std::min(std::max(start, lastProgress_) + allowed, std::max(start, lastWrite_) + stepLimit);
}

void IMAPConnection::useLiteralPlus(bool enabled) {
    encoderOptions_.literalMode =
        enabled ? EncoderOptions::LiteralMode::nonSynchronizing : EncoderOptions::LiteralMode::synchronizing;
}

asio::awaitable<void> IMAPConnection::lockWrites() {
    while (writing_) {
        auto waiter = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
        writeWaiters_.push_back(waiter);
        co_await sleepOn(*waiter);
    }
    writing_ = true;
}

void IMAPConnection::unlockWrites() {
    writing_ = false;
    if (!writeWaiters_.empty()) {
        writeWaiters_.front()->cancel();
        writeWaiters_.pop_front();
    }
}

asio::awaitable<void> IMAPConnection::awaitContinuation(const IMAPCommandHandler* owner) {
    auto wait = std::make_shared<ContinuationWait>(strand_, owner);
    continuationWaits_.push_back(wait);
    co_await sleepOn(wait->timer);
    if (!wait->granted) throw IMAPError(IMAPError::Case::commandFailed, "The server refused the command's literal");
}

asio::awaitable<void> IMAPConnection::write(const TaggedCommand& command, const IMAPCommandHandler* owner) {
    const auto encoded = CommandEncoder(encoderOptions_).encode(command);
    co_await lockWrites();
    std::exception_ptr failure;
    try {
        for (std::size_t i = 0; i < encoded.segments.size(); ++i) {
            if (!active_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel is closed");
            if (i > 0) co_await awaitContinuation(owner);
            // Rendering the command (an APPEND's whole message) only pays
            // when the protocol trace is on.
            if (i == 0 && protocolLog_ && protocolLog_->outboundLogger()->should_log(spdlog::level::trace)) {
                protocolLog_->writeOutbound(command.text());
            }
            co_await stream_->write(encoded.segments[i]);
            lastProgress_ = lastWrite_ = Clock::now();
        }
    } catch (...) {
        failure = std::current_exception();
    }
    unlockWrites();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> IMAPConnection::writeRaw(std::string bytes) {
    co_await lockWrites();
    std::exception_ptr failure;
    try {
        if (!active_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel is closed");
        if (protocolLog_) protocolLog_->writeOutbound(bytes);
        co_await stream_->write(bytes);
        lastProgress_ = lastWrite_ = Clock::now();
    } catch (...) {
        failure = std::current_exception();
    }
    unlockWrites();
    if (failure) std::rethrow_exception(failure);
}

asio::awaitable<void> IMAPConnection::upgrade(std::shared_ptr<asio::ssl::context> context,
                                              std::chrono::seconds timeout) {
    if (readLoopRunning_) co_await sleepOn(readLoopEnded_);
    if (!active_) throw IMAPError(IMAPError::Case::connectionFailed, "Connection closed before the TLS handshake");
    if (bytesAfterPause_) {
        throw IMAPError(IMAPError::Case::connectionFailed,
                        "The server sent data after accepting STARTTLS and before the TLS handshake");
    }
    co_await stream_->upgrade(std::move(context), timeout);
    paused_ = false;
    start();
}

void IMAPConnection::shutDown(std::exception_ptr cause) {
    if (!active_) return;
    active_ = false;
    stream_->close();
    auto handlers = std::move(pipeline_);
    pipeline_.clear();
    wakeWaitsOf(nullptr);
    for (auto& waiter : writeWaiters_)
        waiter->cancel();
    for (const auto& installed : handlers) {
        if (cause) {
            installed.handler->handleError(cause);
        } else {
            installed.handler->connectionClosed();
        }
        installed.wakeIfResolved();
    }
}

asio::awaitable<void> IMAPConnection::close() {
    shutDown(nullptr);
    if (readLoopRunning_) co_await sleepOn(readLoopEnded_);
}

} // namespace ostrel::imap
