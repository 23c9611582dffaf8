#include "ostrel/smtp/SMTPConnection.h"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>

namespace ostrel::smtp {

namespace {

using Clock = std::chrono::steady_clock;

// Large writes go in slices so that each one counts as progress.
constexpr std::size_t writeSlice = 256 * 1024;

} // namespace

// Closes the connection when no bytes have moved for `timeout`, or when
// `stepLimit` has passed since the start or the last write. The timer's
// handler shares the state, since an expiry may already be queued when the
// exchange ends and the watchdog goes away.
class SMTPConnection::Watchdog {
public:
    Watchdog(asio::any_io_executor executor, SMTPConnection& connection, std::chrono::seconds timeout,
             std::chrono::seconds stepLimit)
        : state_(std::make_shared<State>(std::move(executor), connection, timeout, stepLimit)) {
        arm(state_);
    }
    ~Watchdog() {
        state_->stopped = true;
        state_->timer.cancel();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void received() { state_->lastProgress = Clock::now(); }
    void wrote() { state_->lastProgress = state_->stepStart = Clock::now(); }
    bool expired() const { return state_->expired; }

private:
    struct State {
        State(asio::any_io_executor executor, SMTPConnection& connection, std::chrono::seconds timeout,
              std::chrono::seconds stepLimit)
            : timer(std::move(executor)), connection(connection), timeout(timeout), stepLimit(stepLimit),
              lastProgress(Clock::now()), stepStart(lastProgress) {}
        Clock::time_point due() const { return std::min(lastProgress + timeout, stepStart + stepLimit); }
        asio::steady_timer timer;
        SMTPConnection& connection;
        std::chrono::seconds timeout;
        std::chrono::seconds stepLimit;
        Clock::time_point lastProgress;
        Clock::time_point stepStart;
        bool expired = false;
        bool stopped = false;
    };

    static void arm(const std::shared_ptr<State>& state) {
        state->timer.expires_at(state->due());
        state->timer.async_wait([state](const boost::system::error_code& error) {
            if (error || state->stopped) return;
            if (Clock::now() < state->due()) {
                arm(state);
                return;
            }
            state->expired = true;
            state->connection.close();
        });
    }

    std::shared_ptr<State> state_;
};

SMTPConnection::SMTPConnection(asio::any_io_executor strand, std::unique_ptr<net::TlsStream> stream,
                               std::shared_ptr<log::MailLogger> protocolLog)
    : strand_(std::move(strand)), stream_(std::move(stream)), protocolLog_(std::move(protocolLog)) {}

SMTPConnection::~SMTPConnection() { stream_->close(); }

void SMTPConnection::close() {
    active_ = false;
    stream_->close();
}

void SMTPConnection::failAll(const std::vector<SMTPHandler*>& handlers, std::exception_ptr error) {
    for (auto* handler : handlers)
        handler->fail(error);
}

asio::awaitable<void> SMTPConnection::writeAll(std::string_view bytes, Watchdog& watchdog) {
    while (!bytes.empty()) {
        const auto slice = bytes.substr(0, writeSlice);
        co_await stream_->write(slice);
        watchdog.wrote();
        bytes.remove_prefix(slice.size());
    }
}

asio::awaitable<void> SMTPConnection::exchange(std::vector<SMTPHandler*> handlers, std::string_view bytes,
                                               std::chrono::seconds timeout, std::chrono::seconds stepLimit) {
    if (!isActive()) {
        failAll(handlers, std::make_exception_ptr(
                              SMTPError(SMTPError::Case::connectionFailed, "Command failed: Channel is closed")));
        co_return;
    }
    Watchdog watchdog(strand_, *this, timeout, stepLimit);
    std::exception_ptr failure;
    try {
        if (!bytes.empty()) {
            if (protocolLog_) protocolLog_->writeOutbound(bytes);
            co_await writeAll(bytes, watchdog);
        }
        std::array<char, 16 * 1024> buffer;
        std::size_t next = 0;
        while (next < handlers.size()) {
            auto line = decoder_.decode(inbound_);
            if (!line) {
                const auto count = co_await stream_->readSome(asio::buffer(buffer));
                watchdog.received();
                inbound_.append(buffer.data(), count);
                continue;
            }
            if (protocolLog_) protocolLog_->readInbound();
            auto reply = assembler_.receive(*line);
            if (!reply) continue;
            SMTPHandler* handler = handlers[next];
            if (handler->receive(*reply) || handler->isCompleted()) ++next;
            if (!handler->answers.empty()) {
                std::string answer;
                for (const auto& text : handler->answers)
                    answer += text + "\r\n";
                handler->answers.clear();
                if (protocolLog_) protocolLog_->writeOutbound(answer);
                co_await writeAll(answer, watchdog);
            }
        }
        co_return;
    } catch (const SMTPError&) {
        failure = std::current_exception();
    } catch (const boost::system::system_error& error) {
        if (error.code() == asio::error::eof || error.code() == asio::error::connection_reset ||
            error.code() == asio::ssl::error::stream_truncated) {
            failure = std::make_exception_ptr(SMTPError(SMTPError::Case::connectionFailed, "Connection closed"));
        } else {
            failure = std::make_exception_ptr(
                SMTPError(SMTPError::Case::connectionFailed, std::string("Command failed: ") + error.what()));
        }
    } catch (const std::exception& error) {
        failure = std::make_exception_ptr(
            SMTPError(SMTPError::Case::connectionFailed, std::string("Command failed: ") + error.what()));
    }
    if (watchdog.expired()) failure = std::make_exception_ptr(SMTPError::timeout());
    // Whatever went wrong, the replies still due can no longer be paired
    // with their commands.
    close();
    failAll(handlers, failure);
}

asio::awaitable<void> SMTPConnection::upgrade(std::shared_ptr<asio::ssl::context> context,
                                              std::chrono::seconds timeout) {
    if (!isActive()) throw SMTPError(SMTPError::Case::connectionFailed, "Not connected to SMTP server");
    if (!inbound_.empty() || assembler_.isCollecting()) {
        close();
        throw SMTPError(SMTPError::Case::tlsFailed,
                        "The server sent data after accepting STARTTLS and before the TLS handshake");
    }
    co_await stream_->upgrade(std::move(context), timeout);
}

} // namespace ostrel::smtp
