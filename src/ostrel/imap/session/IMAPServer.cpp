#include "ostrel/imap/session/IMAPServer.h"

#include "ostrel/imap/codec/ResponseParseError.h"
#include "ostrel/imap/commands/IDHandler.h"
#include "ostrel/imap/commands/IdleHandler.h"
#include "ostrel/imap/commands/LoginHandler.h"
#include "ostrel/imap/commands/SessionCommands.h"
#include "ostrel/imap/commands/XOAUTH2AuthenticationHandler.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>

#include <algorithm>
#include <cstdio>
#include <limits>

namespace ostrel::imap {

namespace {

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

bool isRefusedLogin(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const IMAPError& refused) {
        return refused.kind() == IMAPError::Case::loginFailed || refused.kind() == IMAPError::Case::authFailed;
    } catch (...) {
        return false;
    }
}

} // namespace

// The close in progress: joined by every other close and by connect.
struct IMAPServer::ChannelCloseOperation {
    std::uint64_t id = 0;
    std::shared_ptr<IMAPConnection> channel;
    std::shared_ptr<asio::steady_timer> finished;
    bool done = false;
};

IMAPServer::IMAPServer(asio::any_io_executor networkExecutor, Configuration configuration)
    : host_(std::move(configuration.host)), port_(configuration.port), useImplicitTLS_(configuration.useImplicitTLS),
      pinnedCertificates_(std::move(configuration.pinnedCertificates)), strand_(asio::make_strand(networkExecutor)),
      logger_(log::labelledLogger("com.plenvia.Ostrel.IMAPServer")), duplexLogger_(std::make_shared<log::IMAPLogger>()),
      alertHandler_(std::move(configuration.alertHandler)) {
    auto literal = configuration.responseLiteralSizeLimit.value_or(0);
    if (literal <= 0) literal = defaultLiteralSizeLimit;
    responseLiteralSizeLimit_ = std::min(literal, maximumLiteralSizeLimit);
    auto body = configuration.responseBodySizeLimit.value_or(0);
    if (body == 0) body = static_cast<std::uint64_t>(responseLiteralSizeLimit_);
    responseBodySizeLimit_ = std::min<std::uint64_t>(body, maximumLiteralSizeLimit);
    minimumCommandTimeoutSeconds_ = std::max<std::int64_t>(configuration.minimumCommandTimeoutSeconds, 0);
    const auto greeting = configuration.greetingTimeoutSeconds;
    greetingTimeoutSeconds_ = greeting > 0 ? std::min<std::int64_t>(greeting, std::numeric_limits<int>::max())
                                           : defaultGreetingTimeoutSeconds;
    const auto step = configuration.stepTimeLimitSeconds;
    stepTimeLimitSeconds_ =
        step > 0 ? std::min<std::int64_t>(step, std::numeric_limits<int>::max()) : defaultStepTimeLimitSeconds;
}

IMAPServer::~IMAPServer() {
    *alive_ = false;
    if (idleStream_) idleStream_->finish();
    // Ends the read loop, which holds the connection, not the session.
    if (channel_) channel_->abort();
}

bool IMAPServer::hasCapability(std::string_view name) const { return capabilities_.contains(upper(std::string(name))); }

std::string IMAPServer::nextTag() {
    char tag[32];
    std::snprintf(tag, sizeof tag, "A%03lld", static_cast<long long>(++commandTagCounter_));
    return tag;
}

std::int64_t IMAPServer::effectiveTimeout(std::int64_t seconds) const {
    return std::max<std::int64_t>(std::max(seconds, minimumCommandTimeoutSeconds_), 0);
}

void IMAPServer::clearInvalidChannel() {
    if (!channel_ || channel_->isActive()) return;
    if (logger_->should_log(spdlog::level::info))
        logger_->info("Channel is no longer active, clearing channel reference");
    channel_.reset();
}

void IMAPServer::logDecoderErrorIfNeeded(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const ResponseParseError& decoder) {
        if (!logger_->should_log(spdlog::level::err)) return;
        switch (decoder.kind()) {
        case ResponseParseError::Kind::literalTooLarge:
            logger_->error("IMAP decoder literal size limit exceeded: {} > {}. Increase the response literal limit for "
                           "this account if large messages are expected.",
                           decoder.size(), decoder.limit());
            break;
        case ResponseParseError::Kind::bodyTooLarge:
            logger_->error("IMAP decoder body size limit exceeded: {} > {}. Increase the response body limit for this "
                           "account if large messages are expected.",
                           decoder.size(), decoder.limit());
            break;
        case ResponseParseError::Kind::syntax: logger_->error("IMAP decoder parse error: {}", decoder.reason()); break;
        default: logger_->error("IMAP decoder error: {}", decoder.what()); break;
        }
    } catch (...) {}
}

asio::awaitable<void> IMAPServer::handleTerminatingResponses(const std::vector<UntaggedStatus>& responses) {
    const bool ended = std::any_of(responses.begin(), responses.end(),
                                   [](const UntaggedStatus& status) { return status.status == Status::bye; });
    if (ended) co_await closeConnection(CloseReason::failure);
}

// --- exchanges -------------------------------------------------------------

asio::awaitable<void> IMAPServer::runExchange(Exchange& exchange, const TaggedCommand* command) {
    auto handler = exchange.handler;
    try {
        exchange.channel->install(handler, exchange.resolved);
        exchange.installed = true;
        if (command) co_await exchange.channel->write(*command, handler.get());
    } catch (...) {
        handler->handleError(std::current_exception());
    }
    while (!handler->isResolved())
        co_await sleepOn(*exchange.resolved);
}

asio::awaitable<void> IMAPServer::watchDeadline(IMAPServer* session, std::shared_ptr<Exchange> exchange) {
    std::weak_ptr<bool> alive = session->alive_;
    const auto start = IMAPConnection::Clock::now();
    const auto allowed = std::chrono::seconds(exchange->seconds);
    // A session minimum set for a slow server raises the step limit with it.
    const auto stepLimit = std::chrono::seconds(
        std::min<std::int64_t>(std::max(session->stepTimeLimitSeconds_, session->minimumCommandTimeoutSeconds_),
                               std::numeric_limits<int>::max()));
    while (!exchange->over && !exchange->handler->isResolved()) {
        const auto due = exchange->channel->deadline(start, allowed, stepLimit);
        if (IMAPConnection::Clock::now() >= due) {
            auto stillAlive = alive.lock();
            if (!stillAlive || !*stillAlive) co_return;
            if (session->logger_->should_log(spdlog::level::warn)) session->logger_->warn(exchange->timeoutWarning);
            exchange->timedOut = true;
            exchange->handler->failWithError(std::make_exception_ptr(IMAPError(IMAPError::Case::timeout)));
            if (exchange->resolved) exchange->resolved->cancel();
            // The answer may still come: give the connection up rather than
            // let it reach whatever runs next.
            co_await session->closeConnection(CloseReason::failure, exchange->channel);
            co_return;
        }
        exchange->deadline->expires_at(due);
        co_await sleepOn(*exchange->deadline);
    }
}

asio::awaitable<void> IMAPServer::finishExchange(Exchange& exchange, std::exception_ptr error, bool removeHandler) {
    exchange.over = true;
    exchange.deadline->cancel();
    if (error) logDecoderErrorIfNeeded(error);
    if (alertHandler_) {
        for (auto& text : exchange.handler->alerts())
            alertHandler_(IMAPServerEvent::alert(std::move(text)));
    }
    const auto responses = exchange.handler->untaggedResponses();
    co_await handleTerminatingResponses(responses);
    duplexLogger_->flushInboundFrames();
    if (error && removeHandler && !exchange.handler->hasCompletedPipelineProcessing()) {
        exchange.channel->remove(exchange.handler.get());
    }
}

// --- connection ------------------------------------------------------------

asio::awaitable<void> IMAPServer::connect() {
    if (auto operation = channelCloseOperation_) {
        if (!operation->done) co_await sleepOn(*operation->finished);
        if (channelCloseOperation_ && channelCloseOperation_->id == operation->id) channelCloseOperation_.reset();
    }
    if (isConnecting_)
        throw IMAPError(IMAPError::Case::connectionFailed, "A connection attempt is already in progress");
    if (channel_ && channel_->isActive()) co_return;
    isConnecting_ = true;
    if (auto stale = std::exchange(channel_, nullptr)) co_await stale->close();

    std::shared_ptr<IMAPConnection> channel;
    try {
        channel = co_await openChannel();
    } catch (...) {
        isConnecting_ = false;
        throw;
    }
    channel_ = channel;
    if (logger_->should_log(spdlog::level::info)) {
        logger_->info("Connected to IMAP server with 1MB buffer limit and {}MB literal limit",
                      responseLiteralSizeLimit_ / 1'048'576);
    }
    std::exception_ptr failure;
    try {
        co_await connectOnChannel(channel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (channel_ == channel) channel_.reset();
        capabilities_.clear();
        co_await channel->close();
        isConnecting_ = false;
        std::rethrow_exception(failure);
    }
    ++connectionGeneration_;
    isConnecting_ = false;
}

asio::awaitable<std::shared_ptr<IMAPConnection>> IMAPServer::openChannel() {
    net::TlsOptions options{host_, pinnedCertificates_.value_or(std::vector<net::PinnedCertificate>{})};
    auto context = net::makeTlsContext(options);
    auto stream = std::make_unique<net::TlsStream>(strand_, context, host_);
    co_await stream->connect(static_cast<std::uint16_t>(port_), useImplicitTLS_, std::chrono::seconds(15));
    ParserLimits limits;
    limits.maximumLineLength = 1'048'576;
    limits.maximumLiteralSize = static_cast<std::uint64_t>(responseLiteralSizeLimit_);
    limits.maximumBodySize = responseBodySizeLimit_;
    auto channel = std::make_shared<IMAPConnection>(strand_, std::move(stream), limits, duplexLogger_);
    channel->unsolicited = [logger = logger_](const Response&) {
        if (logger->should_log(spdlog::level::debug)) logger->debug("Unsolicited response with no command running");
    };
    channel->start();
    co_return channel;
}

asio::awaitable<void> IMAPServer::connectOnChannel(std::shared_ptr<IMAPConnection> channel) {
    auto greeted = co_await executeHandlerOnly<IMAPGreetingHandler>(static_cast<int>(greetingTimeoutSeconds_));
    if (!greeted.empty()) {
        co_await refreshCapabilities(std::move(greeted));
    } else {
        co_await fetchCapabilities();
    }
    if (useImplicitTLS_) co_return;
    if (!hasCapability("STARTTLS"))
        throw IMAPError(IMAPError::Case::connectionFailed, "Server does not support STARTTLS");

    IMAPStartTLSCommand startTLS;
    startTLS.timeout = 15;
    auto tag = nextTag();
    auto handler = std::make_shared<IMAPStartTLSHandler>(tag);
    channel->pauseReadingAfter(handler.get());
    const auto tagged = startTLS.toTaggedCommand(tag);
    const auto seconds = effectiveTimeout(startTLS.timeoutSeconds());
    auto warning =
        "IMAP IMAPStartTLSCommand command " + tag + " timed out after " + std::to_string(seconds) + " seconds";
    co_await exchangeWith(handler, tag, seconds, std::move(warning), &tagged, false, false);
    net::TlsOptions options{host_, pinnedCertificates_.value_or(std::vector<net::PinnedCertificate>{})};
    co_await channel->upgrade(net::makeTlsContext(options), std::chrono::seconds(15));
    capabilities_.clear();
    co_await fetchCapabilities();
}

asio::awaitable<void> IMAPServer::fetchCapabilities() {
    const CapabilityCommand command;
    auto list = co_await executeCommand(command, false, false, true);
    capabilities_.clear();
    for (auto& capability : list)
        capabilities_.insert(upper(std::move(capability)));
    if (channel_) channel_->useLiteralPlus(hasCapability("LITERAL+"));
}

asio::awaitable<void> IMAPServer::refreshCapabilities(std::vector<std::string> list) {
    if (list.empty()) {
        co_await fetchCapabilities();
        co_return;
    }
    capabilities_.clear();
    for (auto& capability : list)
        capabilities_.insert(upper(std::move(capability)));
    if (channel_) channel_->useLiteralPlus(hasCapability("LITERAL+"));
}

asio::awaitable<void> IMAPServer::closeConnection(CloseReason reason, std::shared_ptr<IMAPConnection> expectedChannel) {
    if (reason == CloseReason::requested) authenticationState_.reset();
    // A close started by a time-out may outlast the session object.
    const std::weak_ptr<bool> alive = alive_;
    auto join = [](std::shared_ptr<ChannelCloseOperation> operation) -> asio::awaitable<void> {
        if (!operation->done) co_await sleepOn(*operation->finished);
    };
    if (expectedChannel) {
        if (channelCloseOperation_ && channelCloseOperation_->channel == expectedChannel) {
            co_await join(channelCloseOperation_);
            co_return;
        }
        if (!channel_ || channel_ != expectedChannel) co_return;
    }
    if (channelCloseOperation_) {
        co_await join(channelCloseOperation_);
        co_return;
    }
    auto channel = std::exchange(channel_, nullptr);
    capabilities_.clear();
    auto idle = std::exchange(idleHandler_, nullptr);
    idleTerminationInProgress_ = false;
    if (idle) endIdle(idle, "Connection closed while IDLE was active");
    if (!channel) {
        if (logger_->should_log(spdlog::level::debug))
            logger_->debug("Disconnect completed after the channel was already closed");
        co_return;
    }
    auto operation = std::make_shared<ChannelCloseOperation>();
    operation->id = ++lastCloseOperationId_;
    operation->channel = channel;
    operation->finished = std::make_shared<asio::steady_timer>(strand_, asio::steady_timer::time_point::max());
    channelCloseOperation_ = operation;
    co_await channel->close();
    operation->done = true;
    operation->finished->cancel();
    if (auto live = alive.lock(); !live || !*live) co_return;
    if (channelCloseOperation_ && channelCloseOperation_->id == operation->id) channelCloseOperation_.reset();
}

asio::awaitable<void> IMAPServer::disconnect() { co_await closeConnection(CloseReason::requested); }

// --- authentication --------------------------------------------------------

asio::awaitable<void> IMAPServer::login(std::string username, std::string password) {
    LoginCommand command{username, password};
    auto list = co_await executeCommand(command, false, false, true);
    co_await refreshCapabilities(std::move(list));
    authenticationState_ = AuthenticationState{AuthenticationState::Login{std::move(username), std::move(password)}};
}

asio::awaitable<void> IMAPServer::authenticateXOAUTH2(std::string email, std::string accessToken) {
    if (!hasCapability("AUTH=XOAUTH2")) {
        throw IMAPError(IMAPError::Case::unsupportedAuthMechanism, "XOAUTH2 not advertised by server");
    }
    clearInvalidChannel();
    if (!channel_) {
        if (logger_->should_log(spdlog::level::info)) {
            logger_->info("Channel is nil, re-establishing connection before authentication");
        }
        co_await connect();
        if (!channel_) throw IMAPError(IMAPError::Case::connectionFailed, "Channel not initialized");
    }
    const bool initialResponse = hasCapability("SASL-IR");
    auto tag = nextTag();
    auto credentials = makeXOAUTH2InitialResponse(email, accessToken);
    std::weak_ptr<IMAPConnection> weakChannel = channel_;
    auto writer = [weakChannel, strand = strand_](std::string line) {
        auto channel = weakChannel.lock();
        if (!channel) return;
        auto write = [](std::shared_ptr<IMAPConnection> target, std::string bytes) -> asio::awaitable<void> {
            bool failed = false;
            try {
                co_await target->writeRaw(std::move(bytes));
            } catch (...) {
                failed = true;
            }
            if (failed) co_await target->close();
        };
        asio::co_spawn(strand, write(channel, std::move(line)), asio::detached);
    };
    auto handler =
        std::make_shared<XOAUTH2AuthenticationHandler>(tag, credentials, !initialResponse, logger_, std::move(writer));
    const auto seconds = std::max<std::int64_t>(10, minimumCommandTimeoutSeconds_);
    std::optional<std::string> inline_;
    if (initialResponse) inline_ = credentials;
    const auto tagged = CommandEncoder::authenticate(tag, "XOAUTH2", inline_);
    auto warning = "XOAUTH2 authentication timed out after " + std::to_string(seconds) + " seconds";
    auto list = co_await exchangeWith(handler, tag, seconds, std::move(warning), &tagged, false, false);
    co_await refreshCapabilities(std::move(list));
    authenticationState_ = AuthenticationState{AuthenticationState::XOAuth2{std::move(email), std::move(accessToken)}};
}

asio::awaitable<Identification> IMAPServer::identify(Identification identification) {
    if (!hasCapability("ID"))
        throw IMAPError(IMAPError::Case::commandNotSupported, "ID command not supported by server");
    IDCommand command{std::move(identification)};
    co_return co_await executeCommand(command, false, false, true);
}

asio::awaitable<void> IMAPServer::reauthenticate() {
    if (isReauthenticating_ || !authenticationState_) co_return;
    isReauthenticating_ = true;
    const auto remembered = *authenticationState_;
    std::exception_ptr failure;
    try {
        if (auto* xoauth2 = std::get_if<AuthenticationState::XOAuth2>(&remembered.value)) {
            co_await authenticateXOAUTH2(xoauth2->email, xoauth2->accessToken);
        } else {
            const auto& saved = std::get<AuthenticationState::Login>(remembered.value);
            LoginCommand command{saved.username, saved.password};
            auto list = co_await executeCommand(command, false, false, true);
            const CapabilityCommand capability;
            if (list.empty()) list = co_await executeCommand(capability, false, false, true);
            capabilities_.clear();
            for (auto& capability : list)
                capabilities_.insert(upper(std::move(capability)));
            if (channel_) channel_->useLiteralPlus(hasCapability("LITERAL+"));
            authenticationState_ = remembered;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await closeConnection(CloseReason::failure);
        // Repeating credentials the server has refused would only fail the
        // same way at every reconnect (and may lock the account).
        if (isRefusedLogin(failure)) authenticationState_.reset();
        isReauthenticating_ = false;
        std::rethrow_exception(failure);
    }
    isReauthenticating_ = false;
}

} // namespace ostrel::imap
