#pragma once

// One SMTP submission session with one server: TLS from the first byte
// (implicit TLS) or plain text upgraded with STARTTLS before anything else
// is said; a server that offers neither is refused. The caller drives it:
// connect(), authenticate() or authenticateXOAUTH2(), sendEmail() or
// sendRawEmail(), then disconnect() (QUIT) or abortConnection() (no QUIT),
// one operation at a time.
//
// Strand: the session owns a strand of the network io_context given at
// construction; every operation must be awaited from a coroutine running on
// executor(). Each step (the greeting, one command and its reply) has two
// limits: its own time-out, counted from the last bytes that moved, and the
// step limit, counted from the step's start or from the last bytes the
// session wrote, so that an upload that keeps moving is not cut off while a
// server that trickles its answer cannot hold the step open. Any time-out,
// and any failure of the connection, closes it, so the session never
// reuses a connection whose replies can no longer be paired with commands.
//
// EHLO keywords and AUTH mechanism names are compared without regard to
// case (RFC 5321 2.4).

#include "ostrel/log/MailLogger.h"
#include "ostrel/mime/Email.h"
#include "ostrel/net/TlsStream.h"
#include "ostrel/smtp/SMTPCommands.h"
#include "ostrel/smtp/SMTPConnection.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>
#include <spdlog/logger.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::smtp {

enum class SMTPSubmissionPhase { envelope, awaitingDataContinuation, awaitingFinalAcceptance };

class SMTPServer {
public:
    static constexpr std::int64_t defaultStepTimeLimitSeconds = 120;

    struct Configuration {
        std::string host;
        std::int64_t port = 587;
        // Absent: implicit TLS exactly on port 465.
        std::optional<bool> useImplicitTLS;
        // Present and non-empty: the only trust anchors.
        std::optional<std::vector<net::PinnedCertificate>> pinnedCertificates;
        // The longest one step may wait for the server, however steadily
        // its bytes come; raised to the minimum command time-out when that
        // is larger. Zero or less means the default.
        std::int64_t stepTimeLimitSeconds = defaultStepTimeLimitSeconds;
    };

    using BeforeData = std::function<asio::awaitable<void>()>;
    using Progress = std::function<asio::awaitable<void>(SMTPSubmissionPhase)>;

    SMTPServer(asio::any_io_executor networkExecutor, Configuration configuration);
    ~SMTPServer();
    SMTPServer(const SMTPServer&) = delete;
    SMTPServer& operator=(const SMTPServer&) = delete;

    asio::any_io_executor executor() const { return strand_; }

    const std::string& host() const { return host_; }
    std::int64_t port() const { return port_; }
    bool useImplicitTLS() const { return useImplicitTLS_; }
    bool isConnected() const { return channel_ != nullptr; }
    bool isConnecting() const { return isConnecting_; }
    bool isTLSEnabled() const { return isTLSEnabled_; }
    const std::vector<std::string>& capabilities() const { return capabilities_; }
    std::int64_t minimumCommandTimeoutSeconds() const { return minimumCommandTimeoutSeconds_; }
    std::int64_t stepTimeLimitSeconds() const { return stepTimeLimitSeconds_; }
    log::SMTPLogger& protocolLog() { return *duplexLogger_; }

    // Negative values count as 0.
    void setMinimumCommandTimeout(std::int64_t seconds);

    asio::awaitable<void> connect();
    asio::awaitable<void> disconnect();
    asio::awaitable<void> abortConnection();

    // PLAIN, then LOGIN when PLAIN is refused or not offered.
    asio::awaitable<void> authenticate(std::string username, std::string password);
    asio::awaitable<void> authenticateXOAUTH2(std::string email, std::string accessToken);
    bool supportsAuthMethod(std::string_view mechanism) const;
    // Whether the last EHLO listed `keyword` (case-insensitive, whole entry).
    bool hasCapability(std::string_view keyword) const;

    asio::awaitable<void> sendEmail(const mime::Email& email);
    // `content` is sent as given apart from line ends and dot-stuffing;
    // content with bytes above 0x7F is refused (sendFailed, nothing sent)
    // when the server does not offer 8BITMIME.
    // `beforeData` runs after the server has accepted DATA and before any
    // message byte leaves; when it throws, or the task is cancelled there,
    // the connection is dropped without QUIT and nothing of the message is
    // sent. `progress` is told each phase before it begins.
    asio::awaitable<void> sendRawEmail(std::string_view content, std::string senderAddress,
                                       std::vector<std::string> recipientAddresses, BeforeData beforeData = {},
                                       Progress progress = {});

    asio::awaitable<void> submitEnvelope(std::string senderAddress, std::vector<std::string> recipientAddresses,
                                         bool use8BitMIME);
    // MAIL FROM and every RCPT TO in one write; the verdicts in order.
    asio::awaitable<std::vector<SMTPRecipientResponse>>
    sendRecipients(std::string senderAddress, std::vector<std::string> recipientAddresses, bool use8BitMIME);
    // RSET; on any failure the connection is closed instead. Never throws.
    asio::awaitable<void> reset();

    asio::awaitable<std::vector<std::string>> sendEHLO();
    asio::awaitable<void> startTLS();
    // Overridable for tests of the trust decision.
    virtual std::shared_ptr<asio::ssl::context> makeTLSConfiguration() const;

    // Runs one command: the check, the handler, the write, the reply.
    template <class Command>
    asio::awaitable<typename Command::Handler::ResultType> executeCommand(const Command& command);

    static std::vector<std::string> parseCapabilities(std::string_view reply);

    // The larger of the command's own and the session's minimum, never < 0.
    std::int64_t effectiveTimeoutSeconds(std::int64_t commandSeconds) const;

private:
    asio::awaitable<void> runExchange(std::vector<SMTPHandler*> handlers, std::string_view bytes,
                                      std::int64_t timeoutSeconds);
    asio::awaitable<SMTPGreeting> waitForGreeting(std::int64_t seconds);
    std::chrono::seconds stepLimit() const;
    asio::awaitable<void> connectSteps(bool implicitTls);
    void clearConnection();
    asio::awaitable<void> submitEnvelopeWith(const MailFromRecord& mailFrom,
                                             const std::vector<std::string>& recipientAddresses);

    asio::any_io_executor strand_;
    std::string host_;
    std::int64_t port_;
    bool useImplicitTLS_;
    std::optional<std::vector<net::PinnedCertificate>> pinnedCertificates_;
    std::shared_ptr<SMTPConnection> channel_;
    bool isConnecting_ = false;
    bool isTLSEnabled_ = false;
    std::vector<std::string> capabilities_;
    std::int64_t minimumCommandTimeoutSeconds_ = 0;
    std::int64_t stepTimeLimitSeconds_;
    std::shared_ptr<spdlog::logger> logger_;
    std::shared_ptr<log::SMTPLogger> duplexLogger_;
};

// The rejections among `responses`, by position; invalidResponse when the
// counts differ.
std::vector<SMTPRecipientRejection> recipientRejections(const std::vector<std::string>& recipientAddresses,
                                                        const std::vector<SMTPRecipientResponse>& responses);

// A list built outside a coroutine (g++ 12 cannot build one inside).
std::vector<SMTPHandler*> handlerList(SMTPHandler* handler);

template <class Command>
asio::awaitable<typename Command::Handler::ResultType> SMTPServer::executeCommand(const Command& command) {
    if (!channel_) throw SMTPError(SMTPError::Case::connectionFailed, "Not connected to SMTP server");
    command.validate();
    const std::string text = command.text() + "\r\n";
    typename Command::Handler handler;
    if constexpr (std::is_same_v<Command, LoginAuthCommand>) {
        handler.stateMachine = AuthHandlerStateMachine(AuthMethod::login, command.username, command.password);
    }
    auto handlers = handlerList(&handler);
    co_await runExchange(std::move(handlers), text, command.timeoutSeconds);
    co_return handler.result();
}

} // namespace ostrel::smtp
