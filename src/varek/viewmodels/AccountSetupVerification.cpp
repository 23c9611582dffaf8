// The wizard's sign-in test: IMAP first, logged out and closed before SMTP
// connects, each with exactly the credentials the save will store. Nothing
// of a run is cached or kept; every path closes both connections.
#include "ostrel/smtp/SMTPError.h"
#include "ostrel/smtp/SMTPServer.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Localization.h"
#include "varek/foundation/RetryPolicy.h"
#include "varek/foundation/UnicodeText.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPService.h"
#include "varek/viewmodels/AccountSetupModel.h"
#include "varek/viewmodels/ErrorDescription.h"

namespace varek::viewmodels {

using foundation::Localization;
using foundation::VarekError;
using services::IMAPService;

namespace {

// One server's sign-in: the identity and the secret, by password or token.
struct SignIn {
    bool xoauth2 = false;
    std::string identity;
    std::string secret;
};

struct SMTPTarget {
    std::string host;
    std::int64_t port = 0;
    bool implicitTLS = true;
};

// An SMTP failure in the words the IMAP side uses: a refused sign-in as
// refused credentials, a broken or untrusted connection as a network error.
[[noreturn]] void rethrowSMTPFailure(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const foundation::CancellationError&) {
        throw;
    } catch (const VarekError&) {
        throw;
    } catch (const ostrel::smtp::SMTPError& error) {
        using Case = ostrel::smtp::SMTPError::Case;
        switch (error.kind()) {
        case Case::authenticationFailed:
            throw VarekError(VarekError::Domain::authentication, VarekError::Code::invalidCredentials, "SMTP");
        case Case::connectionFailed:
        case Case::tlsFailed:
        case Case::timeout: throw VarekError::fromNetworkError(failure, "SMTP");
        default: throw;
        }
    } catch (...) {
        throw VarekError::fromNetworkError(failure, "SMTP");
    }
}

// On the session's strand: connect (with the SMTP retries, as IMAP's connect
// has its own), sign in, and close without QUIT whatever happened.
asio::awaitable<void> smtpSignInSteps(ostrel::smtp::SMTPServer* server, SignIn signIn) {
    std::exception_ptr failure;
    try {
        auto connect = [server] { return server->connect(); };
        co_await foundation::RetryPolicy::smtp().execute(std::move(connect));
        if (signIn.xoauth2) {
            co_await server->authenticateXOAUTH2(signIn.identity, signIn.secret);
        } else {
            co_await server->authenticate(signIn.identity, signIn.secret);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (server->isConnected() || server->isConnecting()) {
        try {
            co_await server->abortConnection();
        } catch (...) {}
    }
    if (failure) rethrowSMTPFailure(failure);
}

// On a network strand: the pins are read there (they live in a file), the
// session made with them, and the steps run on the session's own strand.
asio::awaitable<void> smtpSignIn(asio::any_io_executor networkExecutor,
                                 std::shared_ptr<const foundation::TLSPinningStoring> pinning, SMTPTarget target,
                                 SignIn signIn) {
    ostrel::smtp::SMTPServer::Configuration configuration;
    configuration.host = target.host;
    configuration.port = target.port;
    configuration.useImplicitTLS = target.implicitTLS;
    try {
        if (pinning) {
            auto pins = services::tlsCertificatesFromPins(pinning->pinnedCertificates(target.host));
            if (!pins.empty()) configuration.pinnedCertificates = std::move(pins);
        }
    } catch (...) {
        throw VarekError::fromNetworkError(std::current_exception(), "SMTP");
    }
    auto server = std::make_shared<ostrel::smtp::SMTPServer>(networkExecutor, std::move(configuration));
    co_await foundation::runOn(server->executor(), smtpSignInSteps(server.get(), std::move(signIn)));
}

asio::awaitable<void> logOutQuietly(ostrel::imap::IMAPServer& server) {
    try {
        co_await server.logout();
    } catch (...) {}
}

// LOGOUT, so the server ends the session as a client leaving, then the
// service's own disconnect, which never fails.
asio::awaitable<void> logOutAndDisconnect(std::shared_ptr<IMAPService> imap) {
    try {
        const auto state = co_await imap->connectionState();
        if (state.isConnected && state.server) {
            co_await state.server->perform([](ostrel::imap::IMAPServer& server) { return logOutQuietly(server); });
        }
    } catch (...) {}
    co_await imap->disconnect();
}

} // namespace

void AccountSetupModel::runVerification() {
    if (isValidating_ || isSaving_) return;
    verificationTracker_.verifiedSnapshot.reset();
    validationState_ = ValidationState::validating();
    isValidating_ = true;
    notify();
    foundation::spawnTask(deps_.mainExecutor, verificationRun(this, alive_));
}

asio::awaitable<void> AccountSetupModel::verificationRun(AccountSetupModel* self, std::shared_ptr<bool> alive) {
    using foundation::trimmingWhitespaceAndNewlines;
    // The task starts on a later turn; the model may be gone by then.
    if (!*alive) co_return;
    const auto imapPort = parsePortNumber(self->imapPort_);
    const auto smtpPort = parsePortNumber(self->smtpPort_);
    if (!imapPort || !smtpPort || !isValidServerHost(self->imapHost_) || !isValidServerHost(self->smtpHost_)) {
        self->validationState_ = ValidationState::failure(Localization::text(
            "account_setup.validation.server_settings", "Enter valid mail server hostnames and ports from 1 "
                                                        "through 65535."));
        self->isValidating_ = false;
        self->notify();
        co_return;
    }
    // A host that discovery named from outside the address's domain gets no
    // secret until the user has confirmed it.
    if (!self->hostsAwaitingConfirmation_.isEmpty()) {
        self->validationState_ = ValidationState::failure(Localization::format(
            "account_setup.validation.host_unconfirmed", "Confirm the server %@ before Varek sends your sign-in to it.",
            {self->hostsAwaitingConfirmation_.front().toStdString()}));
        self->isValidating_ = false;
        self->notify();
        co_return;
    }

    // Everything the run needs, read now: the state is not read again until
    // the run reports.
    const auto network = self->deps_.networkExecutor;
    const auto pinning = self->deps_.tlsPinningStore;
    IMAPService::Configuration imapConfiguration;
    imapConfiguration.host = trimmingWhitespaceAndNewlines(self->imapHost_);
    imapConfiguration.port = *imapPort;
    imapConfiguration.useSSL = self->imapUseImplicitTLS_;
    const auto imap = IMAPService::create(network, std::move(imapConfiguration), pinning);
    const SMTPTarget smtpTarget{trimmingWhitespaceAndNewlines(self->smtpHost_), *smtpPort, self->smtpUseImplicitTLS_};
    const bool oauth2 = self->authenticationMethod_ == AccountSetupAuthenticationMethod::oauth2;
    const SignIn passwordSignIn{false, self->username_, self->password_};
    const std::optional<SignIn> separateSMTP =
        self->smtpUsesIncomingCredentials_
            ? std::nullopt
            : std::optional<SignIn>(
                  SignIn{false, trimmingWhitespaceAndNewlines(self->smtpUsername_), self->smtpPassword_});

    std::exception_ptr failure;
    try {
        std::optional<SignIn> tokenSignIn;
        if (oauth2) {
            // Refreshed when they expire within a minute; the sign-in keeps
            // the refreshed ones, so the snapshot this run records and the
            // account saved afterwards hold the tokens that signed in.
            auto current = self->oauth_->currentOAuthCredentials();
            const auto credentials = co_await std::move(current);
            if (!*alive) co_return;
            tokenSignIn = SignIn{true, credentials.email, credentials.accessToken};
        }
        co_await imap->connect();
        if (!oauth2) {
            co_await imap->login(passwordSignIn.identity, passwordSignIn.secret);
        } else {
            co_await imap->authenticateXOAUTH2(tokenSignIn->identity, tokenSignIn->secret);
        }
        co_await logOutAndDisconnect(imap);
        // Separate SMTP credentials are a password for either method.
        SignIn smtpSignInWith = separateSMTP ? *separateSMTP : oauth2 ? *tokenSignIn : passwordSignIn;
        co_await smtpSignIn(network, pinning, smtpTarget, std::move(smtpSignInWith));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) co_await imap->disconnect();
    if (!*alive) co_return;
    self->finishVerification(failure);
}

void AccountSetupModel::finishVerification(std::exception_ptr failure) {
    if (failure) {
        verificationTracker_.verifiedSnapshot.reset();
        validationState_ = ValidationState::failure(errorDescription(failure));
    } else {
        verificationTracker_.verifiedSnapshot = makeVerificationSnapshot();
        validationState_ = ValidationState::success();
    }
    isValidating_ = false;
    lastSnapshot_ = makeVerificationSnapshot();
    notify();
}

} // namespace varek::viewmodels
