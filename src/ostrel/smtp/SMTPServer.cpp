#include "ostrel/smtp/SMTPServer.h"

#include "ostrel/smtp/ClientHostName.h"
#include "ostrel/text/Unicode.h"

#include <algorithm>
#include <limits>

namespace ostrel::smtp {

namespace {

constexpr std::chrono::seconds connectTimeout{15};
constexpr std::int64_t greetingTimeoutSeconds = 10;
constexpr std::int64_t clockSecondsLimit = std::numeric_limits<std::int32_t>::max();

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::toUpperASCII(a) == text::toUpperASCII(b);
}

std::string_view trimmed(std::string_view text, std::string_view blanks) {
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

SMTPError notConnected() { return SMTPError(SMTPError::Case::connectionFailed, "Not connected to SMTP server"); }

} // namespace

std::vector<SMTPHandler*> handlerList(SMTPHandler* handler) { return {handler}; }

SMTPServer::SMTPServer(asio::any_io_executor networkExecutor, Configuration configuration)
    : strand_(asio::make_strand(std::move(networkExecutor))), host_(std::move(configuration.host)),
      port_(configuration.port), useImplicitTLS_(configuration.useImplicitTLS.value_or(configuration.port == 465)),
      pinnedCertificates_(std::move(configuration.pinnedCertificates)),
      stepTimeLimitSeconds_(configuration.stepTimeLimitSeconds > 0
                                ? std::min<std::int64_t>(configuration.stepTimeLimitSeconds, clockSecondsLimit)
                                : defaultStepTimeLimitSeconds),
      logger_(log::labelledLogger("com.plenvia.Ostrel.SMTPServer")),
      duplexLogger_(std::make_shared<log::SMTPLogger>()) {}

SMTPServer::~SMTPServer() {
    if (channel_) channel_->close();
}

void SMTPServer::setMinimumCommandTimeout(std::int64_t seconds) {
    minimumCommandTimeoutSeconds_ = std::max<std::int64_t>(seconds, 0);
}

std::int64_t SMTPServer::effectiveTimeoutSeconds(std::int64_t commandSeconds) const {
    return std::max({std::int64_t{0}, minimumCommandTimeoutSeconds_, commandSeconds});
}

std::chrono::seconds SMTPServer::stepLimit() const {
    // A session minimum set for a slow server raises the limit with it.
    return std::chrono::seconds(
        std::min(std::max(stepTimeLimitSeconds_, minimumCommandTimeoutSeconds_), clockSecondsLimit));
}

std::shared_ptr<asio::ssl::context> SMTPServer::makeTLSConfiguration() const {
    net::TlsOptions options;
    options.host = host_;
    if (pinnedCertificates_) options.pinnedCertificates = *pinnedCertificates_;
    return net::makeTlsContext(options);
}

asio::awaitable<void> SMTPServer::runExchange(std::vector<SMTPHandler*> handlers, std::string_view bytes,
                                              std::int64_t timeoutSeconds) {
    auto connection = channel_;
    if (!connection) throw notConnected();
    // Seconds beyond what a clock can count mean "no practical limit".
    const auto seconds = std::min<std::int64_t>(effectiveTimeoutSeconds(timeoutSeconds), clockSecondsLimit);
    co_await connection->exchange(std::move(handlers), bytes, std::chrono::seconds(seconds), stepLimit());
    if (!connection->isActive()) {
        if (channel_ == connection) channel_.reset();
        co_return;
    }
    duplexLogger_->flushInboundFrames();
}

void SMTPServer::clearConnection() {
    channel_.reset();
    capabilities_.clear();
    isTLSEnabled_ = false;
}

// ---- Connection and teardown ----

asio::awaitable<void> SMTPServer::connect() {
    if (isConnecting_) {
        throw SMTPError(SMTPError::Case::connectionFailed, "A connection attempt is already in progress");
    }
    if (channel_) {
        if (channel_->isActive()) co_return;
        auto dead = std::move(channel_);
        dead->close();
    }
    isConnecting_ = true;
    logger_->debug("Connecting to SMTP server at {}:{}", host_, port_);
    const bool implicitTls = useImplicitTLS_;
    std::shared_ptr<SMTPConnection> connection;
    try {
        if (port_ <= 0 || port_ > 65535) {
            throw SMTPError(SMTPError::Case::connectionFailed, "Invalid port " + std::to_string(port_));
        }
        auto stream = std::make_unique<net::TlsStream>(strand_, makeTLSConfiguration(), host_);
        co_await stream->connect(static_cast<std::uint16_t>(port_), implicitTls, connectTimeout);
        connection = std::make_shared<SMTPConnection>(strand_, std::move(stream), duplexLogger_);
    } catch (...) {
        isConnecting_ = false;
        throw;
    }
    channel_ = connection;
    std::exception_ptr failure;
    try {
        co_await connectSteps(implicitTls);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (channel_ == connection) clearConnection();
        capabilities_.clear();
        isTLSEnabled_ = false;
        connection->close();
        isConnecting_ = false;
        std::rethrow_exception(failure);
    }
    logger_->info("Connected to SMTP server {}:{}", host_, port_);
    isConnecting_ = false;
}

asio::awaitable<void> SMTPServer::connectSteps(bool implicitTls) {
    const auto greeting = co_await waitForGreeting(greetingTimeoutSeconds);
    if (greeting.code < 200 || greeting.code > 299) {
        throw SMTPError(SMTPError::Case::connectionFailed, "Server rejected connection: " + greeting.message);
    }
    co_await sendEHLO();
    if (implicitTls) co_return;
    if (!hasCapability("STARTTLS")) {
        logger_->error("SMTP server does not advertise STARTTLS; refusing plaintext connection.");
        throw SMTPError(SMTPError::Case::tlsFailed, "Server does not support STARTTLS");
    }
    co_await startTLS();
}

asio::awaitable<SMTPGreeting> SMTPServer::waitForGreeting(std::int64_t seconds) {
    if (!channel_) throw notConnected();
    SMTPGreetingHandler handler;
    // The greeting has its own limit; the session minimum does not raise it.
    auto connection = channel_;
    auto handlers = handlerList(&handler);
    const std::string_view nothing;
    co_await connection->exchange(std::move(handlers), nothing, std::chrono::seconds(seconds), stepLimit());
    if (connection->isActive()) duplexLogger_->flushInboundFrames();
    co_return handler.result();
}

asio::awaitable<void> SMTPServer::disconnect() {
    if (!channel_) {
        logger_->warn("Attempted to disconnect when channel was already nil");
        co_return;
    }
    auto connection = channel_;
    std::exception_ptr failure;
    try {
        const QuitCommand quit;
        co_await executeCommand(quit);
    } catch (...) {
        failure = std::current_exception();
    }
    if (channel_ == connection) clearConnection();
    capabilities_.clear();
    isTLSEnabled_ = false;
    connection->close();
    if (failure) std::rethrow_exception(failure);
    logger_->info("Disconnected from SMTP server");
}

asio::awaitable<void> SMTPServer::abortConnection() {
    auto connection = std::move(channel_);
    clearConnection();
    if (connection) connection->close();
    co_return;
}

asio::awaitable<void> SMTPServer::reset() {
    bool done = false;
    try {
        const RsetCommand rset;
        done = co_await executeCommand(rset);
    } catch (const std::exception&) {
        done = false;
    }
    if (done) co_return;
    if (channel_) {
        channel_->close();
        channel_.reset();
    }
}

// ---- Capabilities and STARTTLS ----

std::vector<std::string> SMTPServer::parseCapabilities(std::string_view reply) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start <= reply.size()) {
        const auto end = std::min(reply.find('\n', start), reply.size());
        if (end > start) lines.push_back(reply.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto line = trimmed(lines[i], " \t\r\n\v\f");
        if (line.size() < 5 || !(line.starts_with("250-") || line.starts_with("250 "))) continue;
        const auto entry = trimmed(line.substr(4), " \t");
        if (entry.size() >= 5 && equalsIgnoringCase(entry.substr(0, 5), "AUTH ")) {
            entries.emplace_back("AUTH");
            auto rest = entry.substr(5);
            std::size_t from = 0;
            while (from <= rest.size()) {
                const auto space = std::min(rest.find(' ', from), rest.size());
                if (space > from) entries.push_back("AUTH " + std::string(rest.substr(from, space - from)));
                from = space + 1;
            }
        } else {
            entries.emplace_back(entry);
        }
    }
    return entries;
}

bool SMTPServer::hasCapability(std::string_view keyword) const {
    return std::any_of(capabilities_.begin(), capabilities_.end(),
                       [&](const std::string& entry) { return equalsIgnoringCase(entry, keyword); });
}

asio::awaitable<std::vector<std::string>> SMTPServer::sendEHLO() {
    const EHLOCommand ehlo{defaultClientHostName()};
    const std::string reply = co_await executeCommand(ehlo);
    capabilities_ = parseCapabilities(reply);
    co_return capabilities_;
}

asio::awaitable<void> SMTPServer::startTLS() {
    const StartTLSCommand startTls;
    co_await executeCommand(startTls);
    if (!channel_) throw notConnected();
    auto connection = channel_;
    std::exception_ptr failure;
    try {
        co_await connection->upgrade(makeTLSConfiguration(), connectTimeout);
    } catch (const SMTPError&) {
        failure = std::current_exception();
    } catch (const std::exception& error) {
        failure = std::make_exception_ptr(
            SMTPError(SMTPError::Case::connectionFailed, std::string("Command failed: ") + error.what()));
    }
    if (failure) {
        // A half-done handshake leaves nothing that can be spoken safely.
        connection->close();
        if (channel_ == connection) channel_.reset();
        std::rethrow_exception(failure);
    }
    isTLSEnabled_ = true;
    co_await sendEHLO();
}

// ---- Authentication ----

bool SMTPServer::supportsAuthMethod(std::string_view mechanism) const {
    const std::string wanted = text::toUpperASCII(mechanism);
    return std::any_of(capabilities_.begin(), capabilities_.end(), [&](const std::string& entry) {
        const auto upper = text::toUpperASCII(entry);
        return upper == "AUTH " + wanted ||
               (upper.find("AUTH") != std::string::npos && upper.find(wanted) != std::string::npos);
    });
}

asio::awaitable<void> SMTPServer::authenticate(std::string username, std::string password) {
    if (hasCapability("AUTH PLAIN")) {
        const PlainAuthCommand plain{username, password};
        const auto result = co_await executeCommand(plain);
        if (result.success) co_return;
    }
    if (hasCapability("AUTH LOGIN")) {
        const LoginAuthCommand login{username, password};
        const auto result = co_await executeCommand(login);
        if (result.success) co_return;
    }
    throw SMTPError(SMTPError::Case::authenticationFailed, "Authentication failed with all available methods");
}

asio::awaitable<void> SMTPServer::authenticateXOAUTH2(std::string email, std::string accessToken) {
    if (!supportsAuthMethod("XOAUTH2")) {
        throw SMTPError(SMTPError::Case::authenticationFailed, "XOAUTH2 not advertised by server");
    }
    const AuthCommand xoauth2{email, accessToken, AuthMethod::xoauth2};
    const auto result = co_await executeCommand(xoauth2);
    if (result.success) co_return;
    throw SMTPError(SMTPError::Case::authenticationFailed,
                    result.errorMessage.value_or("XOAUTH2 authentication failed"));
}

} // namespace ostrel::smtp
