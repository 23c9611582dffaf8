#include "varek/services/imap/IMAPService.h"
#include "ostrel/imap/commands/SessionCommands.h"
#include "ostrel/imap/types/CopyResult.h"
#include "ostrel/imap/types/IMAPError.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Log.h"
#include "varek/platform/TLSPinningStore.h"
#include "varek/services/imap/IMAPServiceFrame.h"
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <random>

namespace varek::services {

using foundation::VarekError;
using ostrel::imap::IMAPError;
using namespace std::chrono_literals;

namespace imapframe {

std::shared_ptr<spdlog::logger> log() {
    static const auto logger = foundation::Log::category("imap");
    return logger;
}

asio::awaitable<void> disconnectQuietly(Session session) {
    try {
        co_await session->perform([](IMAPServer& server) { return server.disconnect(); });
    } catch (...) {
    }
}

namespace {
asio::awaitable<std::uint64_t> readGeneration(IMAPServer* server) { co_return server->connectionGeneration(); }
asio::awaitable<bool> readChannelActive(IMAPServer* server) { co_return server->isConnected(); }
} // namespace

asio::awaitable<std::uint64_t> connectionGeneration(Session session) {
    co_return co_await session->perform([](IMAPServer& server) { return readGeneration(&server); });
}

asio::awaitable<bool> isChannelActive(Session session) {
    co_return co_await session->perform([](IMAPServer& server) { return readChannelActive(&server); });
}

asio::awaitable<void> nothing() { co_return; }

VarekError notConnected() { return VarekError(VarekError::Domain::imap, VarekError::Code::notConnected); }

ostrel::imap::MailboxName serverMailboxName(const IMAPMailboxAddress& mailbox) {
    return mailbox.serverName ? ostrel::imap::MailboxName::fromWire(*mailbox.serverName)
                              : ostrel::imap::MailboxName::fromText(mailbox.path);
}

StepFailure classifyStepFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::CancellationError&) {
        return StepFailure::cancelled;
    } catch (const foundation::AsyncTimeoutError&) {
        return StepFailure::deadline;
    } catch (const IMAPError& error) {
        if (error.kind() == IMAPError::Case::timeout) return StepFailure::sessionDeadline;
        if (error.kind() == IMAPError::Case::sessionReset) return StepFailure::sessionReset;
    } catch (const ostrel::imap::IMAPMutationCommandError& error) {
        if (error.kind() == ostrel::imap::IMAPMutationCommandError::Case::outcomeUnknown)
            return StepFailure::sessionReset;
    } catch (...) {
        if (foundation::isAbortError(failure)) return StepFailure::cancelled;
    }
    return StepFailure::other;
}

} // namespace imapframe

using imapframe::Session;

namespace {

using ostrel::imap::IMAPServer;

// A pause before the next attempt: `base` stretched by up to a fifth, at most
// four seconds.
std::chrono::nanoseconds jitteredPause(std::chrono::duration<double> base) {
    std::random_device source;
    std::uint64_t bits = (static_cast<std::uint64_t>(source()) << 32) | source();
    const double u = static_cast<double>(bits >> 11) / static_cast<double>((1ULL << 53) - 1);
    const auto pause = std::min(base * (1.0 + 0.2 * u), std::chrono::duration<double>(4.0));
    return std::chrono::duration_cast<std::chrono::nanoseconds>(pause);
}

asio::awaitable<std::vector<std::string>> advertisedCapabilities(IMAPServer* server) {
    auto list = co_await server->executeCommand(ostrel::imap::CapabilityCommand{}, false, false, true);
    if (!list.empty()) co_await server->refreshCapabilities(list);
    co_return list;
}

asio::awaitable<void> setConnectedTimeout(IMAPServer* server) {
    server->setMinimumCommandTimeout(IMAPService::connectedMinimumCommandTimeoutSeconds);
    co_return;
}

// A dropped or failing transport, as opposed to a refusal by the server.
bool isTransportFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const ostrel::imap::IMAPConnectionError&) {
        return true;
    } catch (const IMAPError& error) {
        return error.kind() == IMAPError::Case::connectionFailed || error.kind() == IMAPError::Case::sessionReset;
    } catch (const boost::system::system_error&) {
        return true;
    } catch (...) {
    }
    return false;
}

} // namespace

std::vector<ostrel::net::PinnedCertificate> tlsCertificatesFromPins(
    const std::vector<foundation::TLSCertificatePin>& pins) {
    std::vector<ostrel::net::PinnedCertificate> certificates;
    for (const auto& pin : pins) {
        X509* certificate = nullptr;
        if (pin.format == foundation::TLSCertificatePinFormat::pem) {
            BIO* bio = BIO_new_mem_buf(pin.data.data(), static_cast<int>(pin.data.size()));
            if (bio != nullptr) certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
            BIO_free(bio);
        } else {
            const unsigned char* bytes = pin.data.data();
            certificate = d2i_X509(nullptr, &bytes, static_cast<long>(pin.data.size()));
        }
        if (certificate == nullptr) throw platform::TLSPinningStoreError();
        X509_free(certificate);
        certificates.push_back({std::string(pin.data.begin(), pin.data.end()),
                                pin.format == foundation::TLSCertificatePinFormat::pem});
    }
    return certificates;
}

std::shared_ptr<IMAPService> IMAPService::create(asio::any_io_executor networkExecutor, Configuration configuration,
                                                 std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore) {
    return std::make_shared<IMAPService>(std::move(networkExecutor), std::move(configuration),
                                         std::move(tlsPinningStore));
}

IMAPService::IMAPService(asio::any_io_executor networkExecutor, Configuration configuration,
                         std::shared_ptr<const foundation::TLSPinningStoring> tlsPinningStore)
    : networkExecutor_(networkExecutor), strand_(asio::make_strand(networkExecutor)),
      configuration_(std::move(configuration)), tlsPinningStore_(std::move(tlsPinningStore)) {}

void IMAPService::resetConnectionState(const Session& session) {
    // A failure of a session that has since been replaced leaves the new one be.
    if (server_ != session) return;
    server_.reset();
    isConnected_ = false;
    currentMailbox_.reset();
    selectedConnectionGeneration_.reset();
    capabilities_.reset();
    serverAdvertisedAppendLimitBytes_.reset();
    configuredResponseLiteralLimitBytes_.reset();
}

Session IMAPService::requireSession() const {
    if (!isConnected_ || !server_) throw imapframe::notConnected();
    return server_;
}

asio::awaitable<IMAPService::ConnectionState> IMAPService::connectionState() {
    auto self = shared_from_this();
    co_return co_await foundation::runOn(strand_, readConnectionState());
}

asio::awaitable<IMAPService::ConnectionState> IMAPService::readConnectionState() {
    co_return ConnectionState{server_,
                              isConnected_,
                              currentMailbox_ ? std::optional(currentMailbox_->path) : std::nullopt,
                              selectedConnectionGeneration_,
                              capabilities_,
                              serverAdvertisedAppendLimitBytes_,
                              configuredResponseLiteralLimitBytes_};
}

// ---- connection --------------------------------------------------------------

asio::awaitable<void> IMAPService::connect() { co_await withOperationGate(performConnect()); }

asio::awaitable<void> IMAPService::performConnect() {
    if (isConnected_) co_return;
    const auto& accountLimit = configuration_.responseLiteralSizeLimitBytes;
    const std::int64_t literalLimit = accountLimit && *accountLimit >= 1 ? std::min(*accountLimit, literalCeilingBytes)
                                                                         : defaultLiteralLimitBytes;
    configuredResponseLiteralLimitBytes_ = literalLimit;
    const std::uint64_t bodyLimit =
        configuration_.responseBodySizeLimitBytes.value_or(static_cast<std::uint64_t>(literalLimit));

    std::vector<ostrel::net::PinnedCertificate> pins;
    try {
        if (tlsPinningStore_) pins = tlsCertificatesFromPins(tlsPinningStore_->pinnedCertificates(configuration_.host));
    } catch (...) {
        throw VarekError::fromNetworkError(std::current_exception(), "IMAP");
    }

    std::chrono::duration<double> pause(0.5);
    std::exception_ptr failure;
    for (int attempt = 1; attempt <= connectionAttempts; ++attempt) {
        IMAPServer::Configuration sessionConfiguration;
        sessionConfiguration.host = configuration_.host;
        sessionConfiguration.port = configuration_.port;
        sessionConfiguration.useImplicitTLS = configuration_.useSSL;
        sessionConfiguration.pinnedCertificates = pins;
        sessionConfiguration.responseLiteralSizeLimit = literalLimit;
        sessionConfiguration.responseBodySizeLimit = bodyLimit;
        sessionConfiguration.minimumCommandTimeoutSeconds = 0;
        sessionConfiguration.alertHandler = sessionAlertHandler(configuration_.alertHandler);
        auto session = std::make_shared<IMAPServer>(networkExecutor_, std::move(sessionConfiguration));
        failure = nullptr;
        try {
            co_await imapframe::onSession(session, [](IMAPServer& server) { return server.connect(); });
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            co_await imapframe::onSession(session, [](IMAPServer& server) { return setConnectedTimeout(&server); });
            server_ = std::move(session);
            isConnected_ = true;
            co_return;
        }
        if (imapframe::classifyStepFailure(failure) == imapframe::StepFailure::cancelled) {
            throw foundation::CancellationError();
        }
        if (attempt < connectionAttempts) {
            co_await foundation::sleepFor(jitteredPause(pause));
            pause = std::min(pause * 2, std::chrono::duration<double>(4.0));
        }
    }
    throw VarekError::fromNetworkError(failure, "IMAP");
}

asio::awaitable<bool> IMAPService::isUsable() {
    try {
        co_return co_await withOperationGate(performIsUsable());
    } catch (...) {
        co_return false;
    }
}

asio::awaitable<bool> IMAPService::performIsUsable() {
    if (!isConnected_ || !server_) co_return false;
    const Session session = server_;
    if (!co_await imapframe::isChannelActive(session)) {
        resetConnectionState(session);
        co_return false;
    }
    co_return true;
}

asio::awaitable<IMAPCapabilities> IMAPService::capabilities() {
    co_return co_await withOperationGate(performCapabilityRefresh());
}

asio::awaitable<bool> IMAPService::refreshCapabilities() {
    try {
        const auto known = co_await withOperationGate(performCapabilityRefresh());
        co_return known.supportsIdle;
    } catch (...) {
        co_return false;
    }
}

asio::awaitable<IMAPCapabilities> IMAPService::performCapabilityRefresh() {
    if (capabilities_) co_return *capabilities_;
    const Session session = requireSession();
    const auto advertised = co_await withOperationTimeout(
        "CAPABILITY", 30s,
        imapframe::onSession(session, [](IMAPServer& server) { return advertisedCapabilities(&server); }));
    auto known = IMAPCapabilities::fromAdvertised(advertised);
    serverAdvertisedAppendLimitBytes_ = known.appendLimitBytes;
    capabilities_ = known;
    co_return known;
}

// ---- sign-in and disconnect -----------------------------------------------------

asio::awaitable<void> IMAPService::login(std::string username, std::string password) {
    co_await withOperationGate(performSignIn(false, std::move(username), std::move(password)));
}

asio::awaitable<void> IMAPService::authenticateXOAUTH2(std::string email, std::string accessToken) {
    co_await withOperationGate(performSignIn(true, std::move(email), std::move(accessToken)));
}

asio::awaitable<void> IMAPService::performSignIn(bool xoauth2, std::string identity, std::string secret) {
    const Session session = requireSession();
    auto step = xoauth2 ? imapframe::callOnSession(session, &IMAPServer::authenticateXOAUTH2, identity, secret)
                        : imapframe::callOnSession(session, &IMAPServer::login, identity, secret);
    std::string operationName = xoauth2 ? "AUTH XOAUTH2" : "LOGIN";
    std::exception_ptr failure;
    try {
        co_await withOperationTimeout(std::move(operationName), 30s, std::move(step));
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    rethrowSignInFailure(failure);
}

void rethrowSignInFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::CancellationError&) {
        throw foundation::CancellationError();
    } catch (const VarekError&) {
        throw;
    } catch (...) {
        // A connection that broke during sign-in says nothing about the
        // password; reporting it as rejected would send the user to re-enter it.
        if (isTransportFailure(failure)) throw VarekError::fromNetworkError(failure, "IMAP");
        throw VarekError(VarekError::Domain::authentication, VarekError::Code::invalidCredentials, "IMAP");
    }
}

asio::awaitable<void> IMAPService::disconnect() {
    auto self = shared_from_this();
    // A cancelled caller still closes the connection (a caller whose task is
    // cancelled already turns throw_if_cancelled off to get here at all).
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    try {
        co_await foundation::runOn(strand_, mailboxOperationGate_.runIgnoringCancellation(performDisconnect()));
    } catch (...) {
    }
    co_await asio::this_coro::throw_if_cancelled(throwing);
}

asio::awaitable<void> IMAPService::performDisconnect() {
    if (!isConnected_) co_return;
    const Session session = server_;
    if (session) co_await imapframe::disconnectQuietly(session);
    resetConnectionState(session);
}

} // namespace varek::services
