#pragma once

// One connection of an IMAP session (the session's "channel"): the stream,
// the response parser, and the ordered pipeline of the handlers of the
// commands that are running. A read loop feeds every decoded response to
// the installed handlers in order; a handler that reports itself finished
// leaves the pipeline. Responses that arrive while no handler is installed
// go to `unsolicited`.
//
// Strand: every member runs on the session's strand, the read loop too, so
// handlers are fed and resolved there. The connection is shared between the
// session and its read loop; closing it fails the installed handlers with
// "Connection closed while an IMAP command was active".

#include "ostrel/imap/codec/CommandEncoder.h"
#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/log/MailLogger.h"
#include "ostrel/net/TlsStream.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::imap {

namespace asio = boost::asio;

// Waits until `timer` expires or is cancelled (the session's wake-up
// signal); never throws.
asio::awaitable<void> sleepOn(asio::steady_timer& timer);

class IMAPConnection : public std::enable_shared_from_this<IMAPConnection> {
public:
    using Clock = std::chrono::steady_clock;
    // Responses dispatched between two turns of the strand's other work.
    static constexpr std::size_t deliverySlice = 64;

    IMAPConnection(asio::any_io_executor strand, std::unique_ptr<net::TlsStream> stream, ParserLimits limits,
                   std::shared_ptr<log::MailLogger> protocolLog);
    ~IMAPConnection();
    IMAPConnection(const IMAPConnection&) = delete;
    IMAPConnection& operator=(const IMAPConnection&) = delete;

    // Starts the read loop.
    void start();
    bool isActive() const { return active_; }
    bool isTls() const { return stream_->isTls(); }

    // The pipeline: handlers are appended at the end and fed in order.
    // Whenever feeding or failing a handler here resolves it, `resolved` is
    // cancelled, which wakes the exchange that sleeps on it.
    void install(std::shared_ptr<IMAPCommandHandler> handler, std::weak_ptr<asio::steady_timer> resolved);
    void remove(const IMAPCommandHandler* handler);
    bool isInstalled(const IMAPCommandHandler* handler) const;

    // Encodes and writes one command. Literals go as LITERAL+ when the
    // server offers it; otherwise each waits for the server's "+", and the
    // write fails when `owner` leaves the pipeline first (the server refused
    // the command). Writes of different commands never interleave.
    asio::awaitable<void> write(const TaggedCommand& command, const IMAPCommandHandler* owner);
    // A line that is no tagged command (DONE, an AUTHENTICATE answer).
    asio::awaitable<void> writeRaw(std::string bytes);
    void useLiteralPlus(bool enabled);

    // STARTTLS: after `handler` has finished, nothing more is read as plain
    // text. upgrade() then switches the stream to TLS, refusing the upgrade
    // when the server had sent anything after its go-ahead.
    void pauseReadingAfter(const IMAPCommandHandler* handler) { pauseAfter_ = handler; }
    asio::awaitable<void> upgrade(std::shared_ptr<asio::ssl::context> context, std::chrono::seconds timeout);

    // When bytes last came in or went out: time-outs of transfers count
    // from here.
    Clock::time_point lastProgress() const { return lastProgress_; }
    // When a step that began at `start` runs out: `allowed` after the last
    // progress, but at the latest `stepLimit` after `start` or the last
    // write, whichever is later. The server's bytes alone never restart the
    // step limit, so a server that trickles an answer cannot hold a step
    // open, while an upload that keeps moving is not cut off.
    Clock::time_point deadline(Clock::time_point start, std::chrono::seconds allowed,
                               std::chrono::seconds stepLimit) const;

    // Closes both directions, fails the installed handlers, and waits for
    // the read loop to end. Never throws; closing twice does nothing.
    asio::awaitable<void> close();
    // The same without waiting for the read loop (for a session's end).
    void abort() { shutDown(nullptr); }

    std::function<void(const Response&)> unsolicited;
    // A decoder failure, before the connection closes because of it.
    std::function<void(const ResponseParseError&)> decoderFailed;

private:
    struct ContinuationWait;
    struct Installed {
        std::shared_ptr<IMAPCommandHandler> handler;
        std::weak_ptr<asio::steady_timer> resolved;
        void wakeIfResolved() const;
    };

    static asio::awaitable<void> readLoop(std::shared_ptr<IMAPConnection> self);
    // False when reading must stop (STARTTLS pause).
    bool dispatch(const Response& response);
    void shutDown(std::exception_ptr cause);
    void wakeWaitsOf(const IMAPCommandHandler* owner);
    asio::awaitable<void> awaitContinuation(const IMAPCommandHandler* owner);
    asio::awaitable<void> lockWrites();
    void unlockWrites();

    asio::any_io_executor strand_;
    std::unique_ptr<net::TlsStream> stream_;
    ResponseParser parser_;
    std::shared_ptr<log::MailLogger> protocolLog_;
    EncoderOptions encoderOptions_;
    std::vector<Installed> pipeline_;
    std::deque<std::shared_ptr<ContinuationWait>> continuationWaits_;
    bool active_ = true;
    bool writing_ = false;
    std::deque<std::shared_ptr<asio::steady_timer>> writeWaiters_;
    const IMAPCommandHandler* pauseAfter_ = nullptr;
    bool paused_ = false;
    bool bytesAfterPause_ = false;
    bool readLoopRunning_ = false;
    asio::steady_timer readLoopEnded_;
    Clock::time_point lastProgress_ = Clock::now();
    Clock::time_point lastWrite_ = Clock::time_point::min();
};

} // namespace ostrel::imap
