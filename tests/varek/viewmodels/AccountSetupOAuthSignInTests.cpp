// The wizard's browser sign-in against the kit's OAuth2 provider: the tokens
// it keeps sign in to a Dovecot that checks them with the provider, a result
// for changed inputs is dropped, and credentials about to expire are
// refreshed once before a connection test uses them.
#include "varek/viewmodels/AccountSetupOAuthSignIn.h"

#include "varek/foundation/Log.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/imap/IMAPService.h"

#include "support/DovecotServer.h"
#include "support/FailureOf.h"
#include "support/KitBrowser.h"
#include "support/KitPinningStore.h"
#include "support/OAuthProvider.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include <future>
#include <sstream>

using namespace varek;
using namespace varek::viewmodels;
using services::OAuth2Provider;
using Kind = AccountSetupOAuthSignIn::Outcome::Kind;

namespace {

// A browser the test sends on its way: it only notes the page it was given.
class WaitingBrowser : public platform::URLLauncher {
public:
    bool open(const std::string& url) override {
        std::lock_guard guard(lock_);
        url_ = url;
        return true;
    }
    std::string url() {
        std::lock_guard guard(lock_);
        return url_;
    }

private:
    std::mutex lock_;
    std::string url_;
};

class AccountSetupOAuthSignInTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        provider = new testkit::OAuthProvider();
        provider->start();
        dovecot = new testkit::DovecotServer();
        dovecot->start({}, provider->dovecotVariant());
    }
    static void TearDownTestSuite() {
        delete dovecot;
        delete provider;
    }

    void SetUp() override {
        provider->reset();
        signIn.listAvailableProviders = [] { return std::vector{OAuth2Provider::microsoft, OAuth2Provider::yahoo}; };
        signIn.now = [this] { return clock; };
        signIn.makeService = [this] {
            services::OAuth2Service service;
            service.providerConfiguration = [](OAuth2Provider) {
                return services::OAuth2ProviderConfiguration{provider->clientID(), std::nullopt,
                                                             std::string(services::microsoftRedirectURI)};
            };
            service.providerEndpoints = [](OAuth2Provider) {
                return services::OAuth2ProviderEndpoints{provider->authorizationEndpoint(), provider->tokenEndpoint()};
            };
            service.urlSession.caFile = provider->caCertPath();
            service.launcher = launcher;
            service.now = [this] { return clock; };
            return service;
        };
        signIn.onFinished = [this](const AccountSetupOAuthSignIn::Outcome& outcome) { outcomes.push_back(outcome); };
    }

    // Presses connect and waits for the sign-in to end.
    AccountSetupOAuthSignIn::Outcome connect(OAuth2Provider which, const std::string& address,
                                             const std::string& username) {
        const auto before = outcomes.size();
        EXPECT_TRUE(signIn.connectOAuth(which, address, username));
        EXPECT_TRUE(main.runUntil([&] { return outcomes.size() > before; }, std::chrono::seconds(60)));
        return outcomes.back();
    }

    template <class T>
    T onMain(asio::awaitable<T> work) {
        auto task = foundation::spawnTask(main.executor(), std::move(work));
        if (!main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(60))) {
            throw std::runtime_error("the task did not end in time");
        }
        return task.result();
    }

    // XOAUTH2 at the kit's Dovecot, which asks the provider whether the
    // token is active for the login; throws when it is refused.
    static asio::awaitable<void> openMailbox(asio::any_io_executor network, std::string email, std::string token) {
        services::IMAPService::Configuration configuration;
        configuration.host = dovecot->host();
        configuration.port = dovecot->imapsPort();
        configuration.useSSL = true;
        auto imap = services::IMAPService::create(network, configuration,
                                                  std::make_shared<testkit::KitPinningStore>(dovecot->caCertPath()));
        co_await imap->connect();
        co_await imap->authenticateXOAUTH2(std::move(email), std::move(token));
        co_await imap->disconnect();
    }
    void expectTokenOpensMailbox(const services::OAuth2Credentials& credentials) {
        EXPECT_NO_THROW(onMain(openMailbox(network.executor(), credentials.email, credentials.accessToken)));
    }

    std::int64_t stat(const char* name) { return provider->stats().at(name); }

    static testkit::OAuthProvider* provider;
    static testkit::DovecotServer* dovecot;
    foundation::HeadlessMainExecutor main;
    foundation::BlockingPool pool{2};
    foundation::NetworkRuntime network{1};
    std::shared_ptr<platform::URLLauncher> launcher = std::make_shared<testkit::KitBrowser>(*provider);
    model::Timestamp clock = model::currentTimestamp();
    AccountSetupOAuthSignIn signIn{pool, network.executor(), main.executor()};
    std::vector<AccountSetupOAuthSignIn::Outcome> outcomes;
};

testkit::OAuthProvider* AccountSetupOAuthSignInTest::provider = nullptr;
testkit::DovecotServer* AccountSetupOAuthSignInTest::dovecot = nullptr;

TEST_F(AccountSetupOAuthSignInTest, TheBrowserSignInKeepsTokensThatOpenTheMailboxAndLogsNoneOfThem) {
    std::ostringstream log;
    foundation::Log::setSinks({std::make_shared<spdlog::sinks::ostream_sink_mt>(log)});
    foundation::Log::setLevel(spdlog::level::trace);
    foundation::Log::setUnmaskedPersonalData(true);

    // A blank user name: the address is the identity, and becomes the user
    // name.
    EXPECT_FALSE(signIn.canAuthorizeOAuth(OAuth2Provider::microsoft, " \n"));
    EXPECT_TRUE(signIn.connectOAuth(OAuth2Provider::microsoft, "  alice@varek.test\n", ""));
    EXPECT_TRUE(signIn.isAuthorizingOAuth());
    EXPECT_FALSE(signIn.canAuthorizeOAuth(OAuth2Provider::microsoft, "alice"));
    EXPECT_FALSE(signIn.connectOAuth(OAuth2Provider::microsoft, "alice@varek.test", ""))
        << "a second press starts nothing";
    ASSERT_TRUE(main.runUntil([&] { return !outcomes.empty(); }, std::chrono::seconds(60)));
    foundation::Log::setUnmaskedPersonalData(false);
    foundation::Log::setLevel(spdlog::level::info);
    foundation::Log::setSinks({});

    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, Kind::connected);
    EXPECT_EQ(outcomes[0].username, "alice@varek.test");
    EXPECT_FALSE(signIn.isAuthorizingOAuth());
    const auto credentials = signIn.oauthCredentials();
    ASSERT_TRUE(credentials);
    EXPECT_EQ(credentials->provider, "Microsoft");
    EXPECT_EQ(credentials->email, "alice@varek.test");
    ASSERT_TRUE(credentials->refreshToken);
    EXPECT_DOUBLE_EQ(credentials->expirationDate, model::secondsSinceReferenceDate(clock) + 3600);
    EXPECT_EQ(signIn.connectedLabel(), "Microsoft connected as alice@varek.test");
    EXPECT_EQ(signIn.oauthActionTitle(OAuth2Provider::microsoft), "Reconnect Microsoft");
    EXPECT_EQ(stat("exchange_requests"), 1);
    expectTokenOpensMailbox(*credentials);

    const auto text = log.str();
    EXPECT_EQ(text.find(credentials->accessToken), std::string::npos) << text;
    EXPECT_EQ(text.find(*credentials->refreshToken), std::string::npos) << text;
}

TEST_F(AccountSetupOAuthSignInTest, CredentialsExpiringWithinAMinuteAreRefreshedOnce) {
    ASSERT_EQ(connect(OAuth2Provider::yahoo, "", "alice@varek.test").kind, Kind::connected);
    const auto signedIn = *signIn.oauthCredentials();
    EXPECT_EQ(signedIn.email, "alice@varek.test") << "a blank address: the user name is the identity";

    clock += std::chrono::seconds(3600 - 61);
    EXPECT_EQ(onMain(signIn.currentOAuthCredentials()), signedIn);
    EXPECT_EQ(stat("refresh_requests"), 0);

    clock += std::chrono::seconds(2);
    const auto refreshed = onMain(signIn.currentOAuthCredentials());
    EXPECT_EQ(stat("refresh_requests"), 1);
    EXPECT_NE(refreshed.accessToken, signedIn.accessToken);
    EXPECT_EQ(refreshed.provider, "Yahoo");
    EXPECT_EQ(refreshed.email, signedIn.email);
    EXPECT_DOUBLE_EQ(refreshed.expirationDate, model::secondsSinceReferenceDate(clock) + 3600);
    EXPECT_EQ(signIn.oauthCredentials(), refreshed) << "the refreshed tokens are the ones the account gets";
    EXPECT_EQ(onMain(signIn.currentOAuthCredentials()), refreshed);
    EXPECT_EQ(stat("refresh_requests"), 1);
    expectTokenOpensMailbox(refreshed);
}

TEST_F(AccountSetupOAuthSignInTest, CredentialsThatCannotServeATestFailBeforeAnyRequest) {
    const auto failure = [&] {
        return varek::testing::failureAs<foundation::VarekError>([&] { onMain(signIn.currentOAuthCredentials()); });
    };
    auto missing = failure();
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->code(), foundation::VarekError::Code::missingCredentials);
    EXPECT_EQ(missing->context(), "OAuth2 authorization is missing");

    // A provider that hands out no refresh token, and a token about to end.
    provider->nextTokenAnswer(200, R"({"access_token":"short-lived","expires_in":30,"token_type":"Bearer"})");
    ASSERT_EQ(connect(OAuth2Provider::microsoft, "alice@varek.test", "alice@varek.test").kind, Kind::connected);
    auto noRefresh = failure();
    ASSERT_TRUE(noRefresh);
    EXPECT_EQ(noRefresh->code(), foundation::VarekError::Code::noRefreshToken);
    EXPECT_EQ(stat("refresh_requests"), 0);
}

TEST_F(AccountSetupOAuthSignInTest, AResultForInputsChangedMeanwhileIsDropped) {
    auto browser = std::make_shared<WaitingBrowser>();
    launcher = browser;
    const struct {
        const char* what;
        std::function<void()> change;
        Kind kind;
    } cases[] = {
        {"address edited", [&] { signIn.emailAddressChanged("bob@varek.test"); }, Kind::dropped},
        {"provider changed", [&] { signIn.handleOAuthProviderChange(OAuth2Provider::yahoo); }, Kind::dropped},
        {"method switched to password", [&] { signIn.authenticationMethodChanged(false); }, Kind::dropped},
        {"user name edited", [&] { signIn.usernameChanged("bob"); }, Kind::dropped},
        {"spaces around the address", [&] { signIn.emailAddressChanged(" alice@varek.test "); }, Kind::connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = outcomes.size();
        browser->open("");
        ASSERT_TRUE(signIn.connectOAuth(OAuth2Provider::microsoft, "alice@varek.test", "alice"));
        ASSERT_TRUE(main.runUntil([&] { return !browser->url().empty(); }));
        c.change();
        auto visit = std::async(std::launch::async, [url = browser->url()] { return provider->browse(url); });
        ASSERT_TRUE(main.runUntil([&] { return outcomes.size() > before; }, std::chrono::seconds(60)));
        EXPECT_EQ(visit.get().callback->status, 200);
        EXPECT_EQ(outcomes.back().kind, c.kind);
        EXPECT_EQ(signIn.oauthCredentials().has_value(), c.kind == Kind::connected);
        EXPECT_FALSE(signIn.oauthStatusMessage());
    }
}

TEST_F(AccountSetupOAuthSignInTest, FailuresShowUntilCredentialsExistAndChangedInputsDropCredentials) {
    using Tone = AccountSetupOAuthSignIn::CalloutTone;
    provider->nextAuthorizationFails("access_denied");
    ASSERT_EQ(connect(OAuth2Provider::microsoft, "alice@varek.test", "alice").kind, Kind::failed);
    const auto refused = signIn.statusCallout(true, OAuth2Provider::microsoft);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->tone, Tone::error);
    EXPECT_NE(refused->text.find("No authorization code in callback"), std::string::npos) << refused->text;
    EXPECT_FALSE(signIn.oauthCredentials());

    ASSERT_EQ(connect(OAuth2Provider::microsoft, "alice@varek.test", "alice").kind, Kind::connected);
    EXPECT_FALSE(signIn.oauthStatusMessage()) << "a new press clears the old failure";
    const auto first = *signIn.oauthCredentials();

    // A failed reconnect keeps the earlier credentials and shows nothing.
    provider->nextTokenAnswer(400, R"({"error":"invalid_grant"})");
    ASSERT_EQ(connect(OAuth2Provider::microsoft, "alice@varek.test", "alice").kind, Kind::failed);
    EXPECT_EQ(signIn.oauthCredentials(), first);
    EXPECT_FALSE(signIn.statusCallout(true, OAuth2Provider::microsoft));
    EXPECT_EQ(signIn.connectedLabel(), "Microsoft connected as alice@varek.test");

    // The method goes back and forth: the credentials stay.
    signIn.authenticationMethodChanged(false);
    signIn.authenticationMethodChanged(true);
    EXPECT_EQ(signIn.oauthCredentials(), first);
    // The same address as typed keeps them; any other drops them for good.
    signIn.emailAddressChanged("alice@varek.test");
    EXPECT_EQ(signIn.oauthCredentials(), first);
    signIn.emailAddressChanged("alice@varek.tes");
    signIn.emailAddressChanged("alice@varek.test");
    EXPECT_FALSE(signIn.oauthCredentials());

    ASSERT_EQ(connect(OAuth2Provider::microsoft, "alice@varek.test", "alice").kind, Kind::connected);
    signIn.handleOAuthProviderChange(OAuth2Provider::microsoft);
    EXPECT_TRUE(signIn.oauthCredentials()) << "the same provider chosen again";
    signIn.handleOAuthProviderChange(OAuth2Provider::yahoo);
    signIn.handleOAuthProviderChange(OAuth2Provider::microsoft);
    EXPECT_FALSE(signIn.oauthCredentials());
}

TEST_F(AccountSetupOAuthSignInTest, CancellingEndsTheSignInAtOnceAndALateVisitChangesNothing) {
    auto browser = std::make_shared<WaitingBrowser>();
    launcher = browser;
    ASSERT_TRUE(signIn.connectOAuth(OAuth2Provider::microsoft, "alice@varek.test", "alice"));
    ASSERT_TRUE(main.runUntil([&] { return !browser->url().empty(); }));
    signIn.cancel();
    EXPECT_FALSE(signIn.isAuthorizingOAuth());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, Kind::cancelled);
    EXPECT_FALSE(signIn.oauthStatusMessage());

    // The listener closes, so a browser coming back late reaches nothing.
    const auto callback = testkit::listenerCallback(browser->url()) + "?code=c&state=s";
    ASSERT_TRUE(main.runUntil([&] {
        try {
            testkit::kitHttpFetch(callback, "");
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    }));
    EXPECT_THROW(provider->browse(browser->url()), std::runtime_error);
    EXPECT_FALSE(signIn.oauthCredentials());
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(stat("exchange_requests"), 0);
}

TEST_F(AccountSetupOAuthSignInTest, ConfigurationDecidesTheTextsAndWhatConnectDoes) {
    using Tone = AccountSetupOAuthSignIn::CalloutTone;
    struct Case {
        const char* what;
        std::vector<OAuth2Provider> available;
        OAuth2Provider selected;
        AccountSetupOAuthSignIn::Selection normalized;
        std::string title;
        std::optional<std::string> message;
        std::string providerHint;
        std::string fieldHint;
    };
    const std::string ready = "Authorize once and Varek will refresh tokens automatically";
    const std::string noClient = "Browser sign-in is unavailable until the provider client ID is configured";
    const std::string select = "Select the provider Varek should authorize in your browser";
    const Case cases[] = {
        {"selected one available",
         {OAuth2Provider::microsoft, OAuth2Provider::yahoo},
         OAuth2Provider::yahoo,
         {true, OAuth2Provider::yahoo},
         "Connect Yahoo",
         std::nullopt,
         select,
         ready},
        {"selected one not available",
         {OAuth2Provider::microsoft, OAuth2Provider::yahoo},
         OAuth2Provider::google,
         {true, OAuth2Provider::microsoft},
         "Google Unavailable",
         "Google OAuth2 is not configured in this build yet. Choose another provider or use a password for now.",
         select,
         noClient},
        {"none available",
         {},
         OAuth2Provider::google,
         {false, OAuth2Provider::google},
         "OAuth2 Unavailable",
         "OAuth2 browser sign-in is not configured in this build yet. Use a password or app password for now.",
         "OAuth2 browser sign-in is not configured in this build",
         noClient},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        signIn.listAvailableProviders = [&c] { return c.available; };
        EXPECT_EQ(signIn.normalizeOAuthSelection(true, c.selected), c.normalized);
        EXPECT_EQ(signIn.oauthActionTitle(c.selected), c.title);
        EXPECT_EQ(signIn.oauthConfigurationMessage(true, c.selected), c.message);
        EXPECT_FALSE(signIn.oauthConfigurationMessage(false, c.selected)) << "password sign-in needs no provider";
        EXPECT_EQ(signIn.oauthProviderHint(), c.providerHint);
        EXPECT_EQ(signIn.oauthFieldHint(true, c.selected), c.fieldHint);
        EXPECT_EQ(signIn.canAuthorizeOAuth(c.selected, "alice"), !c.message);
        if (c.message) {
            EXPECT_EQ(signIn.statusCallout(true, c.selected),
                      (AccountSetupOAuthSignIn::Callout{*c.message, Tone::warning}));
            // Pressed anyway: the reason, and no browser.
            EXPECT_TRUE(signIn.connectOAuth(c.selected, "alice@varek.test", "alice"));
            EXPECT_FALSE(signIn.isAuthorizingOAuth());
            EXPECT_EQ(signIn.oauthStatusMessage(), c.message);
        }
    }

    signIn.listAvailableProviders = [] { return std::vector{OAuth2Provider::microsoft}; };
    EXPECT_TRUE(signIn.connectOAuth(OAuth2Provider::microsoft, " \n", "\t"));
    EXPECT_FALSE(signIn.isAuthorizingOAuth());
    EXPECT_EQ(signIn.oauthStatusMessage(), "Authentication Error: Credentials not configured (Enter an email "
                                           "address before connecting OAuth2)");
    EXPECT_EQ(stat("authorize_requests"), 0);
    EXPECT_TRUE(outcomes.empty());

    // Inputs are compared trimmed; the identity falls back to the user name.
    const OAuthAuthorizationInputSnapshot bare(OAuth2Provider::yahoo, "a@b.test", "");
    EXPECT_EQ(OAuthAuthorizationInputSnapshot(OAuth2Provider::yahoo, " a@b.test\n", " "), bare);
    EXPECT_NE(OAuthAuthorizationInputSnapshot(OAuth2Provider::microsoft, "a@b.test", ""), bare);
    EXPECT_EQ(OAuthAuthorizationInputSnapshot(OAuth2Provider::yahoo, "  ", " al ").identity, "al");
}

} // namespace
