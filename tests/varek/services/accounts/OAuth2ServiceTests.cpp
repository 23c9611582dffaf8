// OAuth2 end to end against the kit's provider: the browser step driven by
// the test, the code exchange, refreshes and their refusals, storage through
// the real credential store, and the tokens signing in to Dovecot.
#include "CredentialStoreFixture.h"

#include "ostrel/imap/session/IMAPServer.h"
#include "support/DovecotServer.h"
#include "support/FailureOf.h"
#include "support/KitBrowser.h"
#include "support/KitPinningStore.h"
#include "support/OAuthProvider.h"
#include "support/WaitUntil.h"
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"
#include "varek/foundation/VarekError.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/accounts/AccountConnectionLifecycleError.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"
#include "varek/services/accounts/OAuth2Service.h"
#include "varek/services/imap/IMAPIdleManager.h"
#include "varek/services/imap/IMAPService.h"

#include <fstream>
#include <limits>
#include <future>
#include <mutex>
#include <sstream>

using namespace varek::services;
using varek::foundation::VarekError;
using varek::store::Uuid;

namespace {

const Uuid account = *Uuid::parse("0A0A0A0A-1111-4222-8333-444455556666");

using varek::testkit::KitBrowser;
using varek::testkit::listenerCallback;

class OAuth2ServiceTest : public varek::services::testing::CredentialStoreFixture {
protected:
    static void SetUpTestSuite() {
        provider = new varek::testkit::OAuthProvider();
        provider->start();
        dovecot = new varek::testkit::DovecotServer();
        dovecot->start({}, provider->dovecotVariant());
    }
    static void TearDownTestSuite() {
        delete dovecot;
        delete provider;
    }

    void SetUp() override {
        CredentialStoreFixture::SetUp();
        provider->reset();
        oauth.providerConfiguration = [clientID = provider->clientID()](OAuth2Provider which) {
            if (which == OAuth2Provider::google) return OAuth2ProviderConfiguration{};
            return OAuth2ProviderConfiguration{
                clientID, std::nullopt,
                std::string(which == OAuth2Provider::yahoo ? yahooRedirectURI : microsoftRedirectURI)};
        };
        oauth.providerEndpoints = [](OAuth2Provider) {
            return OAuth2ProviderEndpoints{provider->authorizationEndpoint(), provider->tokenEndpoint()};
        };
        oauth.urlSession.caFile = provider->caCertPath();
        oauth.launcher = browser;
        oauth.now = [this] { return clock; };
    }

    // Runs `work` as a task on the main thread until it ends.
    template <class T>
    T onMain(asio::awaitable<T> work) {
        auto task = varek::foundation::spawnTask(main.executor(), std::move(work));
        if (!main.runUntil([&] { return task.isDone(); }, std::chrono::seconds(60))) {
            throw std::runtime_error("the task did not end in time");
        }
        return task.result();
    }

    template <class T>
    std::optional<VarekError> varekFailureOf(asio::awaitable<T> work) {
        return varek::testing::failureAs<VarekError>([&] { onMain(std::move(work)); });
    }

    OAuth2Tokens authorize(OAuth2Provider which = OAuth2Provider::microsoft) {
        return onMain(oauth.authorize(which, pool, network.executor()));
    }

    OAuth2Credentials validCredentials() { return onMain(oauth.validCredentials(account, service, pool)); }

    // Stores credentials for `login` that expire `secondsLeft` after the
    // test's clock.
    OAuth2Credentials storeCredentials(double secondsLeft, const std::string& login = "alice@varek.test") {
        auto tokens = OAuth2Tokens::decode(provider->issueTokens(login));
        auto credentials = OAuth2Credentials::fromTokens("Microsoft", tokens, login, clock);
        credentials.expirationDate = varek::model::secondsSinceReferenceDate(clock) + secondsLeft;
        storeRaw(credentials.encode());
        return credentials;
    }
    void storeRaw(const std::string& json) { service.saveOAuth2Credentials(varek::services::testing::bytes(json), account); }
    std::string storedRaw() {
        auto data = service.loadOAuth2CredentialData(account);
        return data ? std::string(data->begin(), data->end()) : std::string();
    }

    // XOAUTH2 to the kit's Dovecot; throws when it is refused.
    void signIn(const std::string& email, const std::string& accessToken) {
        ostrel::imap::IMAPServer::Configuration settings;
        settings.host = dovecot->host();
        settings.port = dovecot->imapsPort();
        std::ifstream ca(dovecot->caCertPath());
        std::stringstream pem;
        pem << ca.rdbuf();
        settings.pinnedCertificates = std::vector<ostrel::net::PinnedCertificate>{{pem.str(), true}};
        ostrel::imap::IMAPServer imap(network.executor(), settings);
        varek::foundation::spawnTask(network.executor(), imap.perform([&](ostrel::imap::IMAPServer& session) {
            return [](ostrel::imap::IMAPServer& session, std::string email,
                      std::string token) -> asio::awaitable<void> {
                co_await session.connect();
                co_await session.authenticateXOAUTH2(email, token);
                co_await session.logout();
            }(session, email, accessToken);
        })).waitBlocking();
    }

    std::int64_t refreshRequests() { return provider->stats().at("refresh_requests"); }

    static varek::testkit::OAuthProvider* provider;
    static varek::testkit::DovecotServer* dovecot;
    varek::foundation::HeadlessMainExecutor main;
    varek::foundation::BlockingPool pool{2};
    varek::foundation::NetworkRuntime network{1};
    std::shared_ptr<KitBrowser> browser = std::make_shared<KitBrowser>(*provider);
    varek::model::Timestamp clock = varek::model::currentTimestamp();
    OAuth2Service oauth;
};

varek::testkit::OAuthProvider* OAuth2ServiceTest::provider = nullptr;
varek::testkit::DovecotServer* OAuth2ServiceTest::dovecot = nullptr;

TEST_F(OAuth2ServiceTest, SignInRefreshAndTheTokensOpenTheMailbox) {
    const auto tokens = authorize(OAuth2Provider::yahoo);
    const auto visit = browser->lastVisit();
    ASSERT_TRUE(visit.callback.has_value()) << visit.provider.status << " " << visit.provider.body;
    EXPECT_EQ(visit.callback->status, 200);
    ASSERT_TRUE(tokens.refreshToken.has_value());
    EXPECT_EQ(tokens.expiresIn, 3600);
    signIn("alice@varek.test", tokens.accessToken);

    // Stored as the account set-up does, then due for a refresh.
    auto stored = OAuth2Credentials::fromTokens("Yahoo", tokens, "alice@varek.test", clock);
    storeRaw(stored.encode());
    clock += std::chrono::seconds(3600 - 30);
    const auto refreshed = validCredentials();
    EXPECT_NE(refreshed.accessToken, tokens.accessToken);
    EXPECT_NE(refreshed.refreshToken, tokens.refreshToken) << "the provider rotates refresh tokens";
    EXPECT_DOUBLE_EQ(refreshed.expirationDate, varek::model::secondsSinceReferenceDate(clock) + 3600);
    EXPECT_EQ(OAuth2Credentials::decode(storedRaw()), refreshed);
    signIn("alice@varek.test", refreshed.accessToken);

    // Fresh now: handed out again without asking the provider.
    const auto requests = refreshRequests();
    EXPECT_EQ(validCredentials(), refreshed);
    EXPECT_EQ(refreshRequests(), requests);
}

TEST_F(OAuth2ServiceTest, AuthorizationFailuresEndInTheirErrors) {
    using Code = VarekError::Code;
    const std::string tokens = provider->issueTokens("alice@varek.test");
    const struct {
        const char* what;
        std::function<void()> arrange;
        Code code;
        std::string context;
    } cases[] = {
        {"provider refuses in the browser", [] { provider->nextAuthorizationFails("access_denied"); },
         Code::oauthFailed, "No authorization code in callback"},
        {"code refused", [] { provider->nextTokenAnswer(400, R"({"error":"invalid_grant","error_description":"Bad code"})"); },
         Code::oauthFailed, "Token exchange: invalid_grant: Bad code"},
        {"status 201", [&] { provider->nextTokenAnswer(201, tokens); }, Code::oauthFailed, "Token exchange: HTTP 201"},
        {"redirected token request", [] { provider->nextTokenRedirects(); }, Code::unexpectedResponse,
         "OAuth2 token exchange refused an HTTP redirect"},
        {"oversized response", [] { provider->nextTokenAnswerOfSize(70000); },
         Code::unexpectedResponse, "OAuth2 token exchange exceeded the response size limit"},
        {"unusable token type",
         [] { provider->nextTokenAnswer(200, R"({"access_token":"a","expires_in":60,"token_type":"mac"})"); },
         Code::unexpectedResponse, "OAuth2 token response contained invalid credentials"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        auto error = varekFailureOf(oauth.authorize(OAuth2Provider::microsoft, pool, network.executor()));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), VarekError::Domain::authentication);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->context(), c.context);
        browser->lastVisit();
    }

    // An unconfigured provider never reaches the browser.
    auto unconfigured = varekFailureOf(oauth.authorize(OAuth2Provider::google, pool, network.executor()));
    ASSERT_TRUE(unconfigured);
    EXPECT_EQ(unconfigured->code(), Code::missingConfiguration);
    EXPECT_EQ(unconfigured->context(), "OAuth2 client ID not configured");
    EXPECT_EQ(provider->stats().at("authorize_requests"), static_cast<std::int64_t>(std::size(cases)));
}

// A request to the listener without the sign-in's state (a local program's
// forgery, or a redirect with another state) is turned away, and the
// browser's redirect that follows still completes the sign-in.
TEST_F(OAuth2ServiceTest, RedirectsWithoutTheStateLeaveTheSignInWaiting) {
    struct PersistentBrowser : varek::platform::URLLauncher {
        explicit PersistentBrowser(const varek::testkit::OAuthProvider& provider) : provider(provider) {}
        bool open(const std::string& url) override {
            std::lock_guard guard(lock);
            statuses = std::async(std::launch::async, [this, url] {
                std::vector<long> seen;
                seen.push_back(
                    varek::testkit::kitHttpFetch(listenerCallback(url) + "?code=forged&state=guess", "").status);
                provider.nextAuthorizationHasWrongState();
                for (int visit = 0; visit < 2; ++visit) {
                    const auto answer = provider.browse(url).callback;
                    seen.push_back(answer ? answer->status : 0);
                }
                return seen;
            });
            return true;
        }
        const varek::testkit::OAuthProvider& provider;
        std::mutex lock;
        std::future<std::vector<long>> statuses;
    };
    auto persistent = std::make_shared<PersistentBrowser>(*provider);
    oauth.launcher = persistent;
    const auto tokens = authorize();
    std::lock_guard guard(persistent->lock);
    EXPECT_EQ(persistent->statuses.get(), (std::vector<long>{400, 400, 200}));
    signIn("alice@varek.test", tokens.accessToken);
}

// An "expires_in" that would never come due is cut to a day, so the token
// is still refreshed ahead of its end.
TEST_F(OAuth2ServiceTest, AnEndlessTokenLifetimeIsCutToADay) {
    provider->setTokenLifetime(std::numeric_limits<std::int64_t>::max());
    storeCredentials(0);
    const auto refreshed = validCredentials();
    EXPECT_DOUBLE_EQ(refreshed.expirationDate, varek::model::secondsSinceReferenceDate(clock) + 24 * 60 * 60);
    clock += std::chrono::hours(24) - std::chrono::seconds(60);
    const auto requests = refreshRequests();
    EXPECT_NE(validCredentials().accessToken, refreshed.accessToken);
    EXPECT_EQ(refreshRequests(), requests + 1);
}

TEST_F(OAuth2ServiceTest, CredentialsAreRefreshedFromSixtySecondsBeforeExpiry) {
    for (double secondsLeft : {61.0, 60.0, 59.0, -10.0}) {
        SCOPED_TRACE(secondsLeft);
        const auto stored = storeCredentials(secondsLeft);
        const auto requests = refreshRequests();
        const auto valid = validCredentials();
        EXPECT_EQ(refreshRequests(), requests + (secondsLeft > 60 ? 0 : 1));
        EXPECT_EQ(valid == stored, secondsLeft > 60);
    }
}

TEST_F(OAuth2ServiceTest, ARefreshWithoutANewRefreshTokenKeepsTheStoredOne) {
    provider->setRefreshRotation(false);
    const auto stored = storeCredentials(0);
    const auto refreshed = validCredentials();
    EXPECT_NE(refreshed.accessToken, stored.accessToken);
    EXPECT_EQ(refreshed.refreshToken, stored.refreshToken);
    EXPECT_EQ(OAuth2Credentials::decode(storedRaw()).refreshToken, stored.refreshToken);
}

TEST_F(OAuth2ServiceTest, ARefusedRefreshTokenKeepsTheStoreAndIsNotSentAgain) {
    const auto stored = storeCredentials(0);
    provider->revokeRefreshToken(*stored.refreshToken);
    const auto before = storedRaw();
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        auto error = varekFailureOf(oauth.validCredentials(account, service, pool));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), VarekError::Code::tokenRefreshFailed);
        EXPECT_EQ(error->context(), "invalid_grant: Token has been expired or revoked.");
        EXPECT_EQ(storedRaw(), before);
    }
    EXPECT_EQ(refreshRequests(), 1);

    // A passing failure is not remembered: the next call asks again.
    const auto other = storeCredentials(0);
    provider->nextTokenAnswer(503, "");
    auto unavailable = varekFailureOf(oauth.validCredentials(account, service, pool));
    ASSERT_TRUE(unavailable);
    EXPECT_EQ(unavailable->context(), "HTTP 503");
    EXPECT_NE(validCredentials().accessToken, other.accessToken);
}

TEST_F(OAuth2ServiceTest, CredentialsChangedDuringARefreshWinAndTheRefreshIsInvalidated) {
    storeCredentials(0);
    provider->holdTokenRequests(true);
    auto task = varek::foundation::spawnTask(main.executor(), oauth.validCredentials(account, service, pool));
    ASSERT_TRUE(main.runUntil([&] { return provider->stats().at("held") == 1; }));
    const auto newer = storeCredentials(3600, "bob@varek.test").encode();
    provider->holdTokenRequests(false);
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), AccountConnectionLifecycleError);
    EXPECT_EQ(storedRaw(), newer);
}

TEST_F(OAuth2ServiceTest, StoredCredentialsThatCannotBeRefreshedAreReported) {
    using Code = VarekError::Code;
    const struct {
        const char* what;
        std::optional<std::string> stored;
        Code code;
        std::optional<std::string> context;
    } cases[] = {
        {"nothing stored", std::nullopt, Code::missingCredentials, "No stored OAuth2 credentials"},
        {"no refresh token",
         R"({"provider":"Microsoft","accessToken":"a","expirationDate":0,"email":"alice@varek.test"})",
         Code::noRefreshToken, std::nullopt},
        {"unknown provider",
         R"({"provider":"microsoft","accessToken":"a","refreshToken":"r","expirationDate":0,"email":"a@b"})",
         Code::unexpectedResponse, "Unknown OAuth2 provider"},
    };
    // Records that the synchronised store would refuse, as an older version
    // may have left them in the local item.
    oauthEnabled = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        service.deleteOAuth2Credentials(account);
        if (c.stored) storeRaw(*c.stored);
        auto error = varekFailureOf(oauth.validCredentials(account, service, pool));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), VarekError::Domain::authentication);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(error->context(), c.context);
    }
    EXPECT_EQ(refreshRequests(), 0);
}

// Two connections of one account asking at once while its token is due:
// one refresh, one shared result (or one shared refusal), and the token
// opens the mailbox.
TEST_F(OAuth2ServiceTest, ConcurrentResolutionsShareOneRefresh) {
    OAuthCredentialResolutionGate gate;
    AccountAuthenticationResolver resolver(service, pool, gate);
    resolver.isOAuthEnabled = [] { return true; };
    resolver.gate = &gate;
    resolver.oauthOperation = [this](Uuid id) { return oauth.validCredentials(id, service, pool); };
    varek::model::EmailAccountSnapshot snapshot;
    snapshot.id = account;
    snapshot.emailAddress = "alice@varek.test";

    for (bool revoked : {false, true}) {
        SCOPED_TRACE(revoked ? "refresh token revoked" : "refresh succeeds");
        const auto stored = storeCredentials(0);
        if (revoked) provider->revokeRefreshToken(*stored.refreshToken);
        const auto requests = refreshRequests();
        provider->holdTokenRequests(true);
        auto imap = varek::foundation::spawnTask(main.executor(), resolver.resolveIMAP(snapshot));
        auto smtp = varek::foundation::spawnTask(main.executor(), resolver.resolveSMTP(snapshot));
        ASSERT_TRUE(main.runUntil([&] { return gate.callersWaiting(account) == 2; }));
        ASSERT_TRUE(main.runUntil([&] { return provider->stats().at("held") == 1; }));
        provider->holdTokenRequests(false);
        ASSERT_TRUE(main.runUntil([&] { return imap.isDone() && smtp.isDone(); }));
        EXPECT_EQ(refreshRequests(), requests + 1);
        if (!revoked) {
            const auto first = imap.result();
            EXPECT_EQ(first, smtp.result());
            EXPECT_NE(first.oauth2().accessToken, stored.accessToken);
            signIn(first.oauth2().email, first.oauth2().accessToken);
            continue;
        }
        for (auto* task : {&imap, &smtp}) {
            try {
                task->result();
                ADD_FAILURE() << "resolved with a revoked refresh token";
            } catch (const VarekError& error) {
                EXPECT_EQ(error.code(), VarekError::Code::tokenRefreshFailed);
                EXPECT_EQ(error.context(), "invalid_grant: Token has been expired or revoked.");
            }
        }
    }
}

// A user who never finishes in the browser: cancelling the sign-in closes
// the loopback listener.
TEST_F(OAuth2ServiceTest, CancellingASignInClosesTheListener) {
    struct IdleBrowser : varek::platform::URLLauncher {
        bool open(const std::string& url) override {
            std::lock_guard guard(lock);
            opened = url;
            return true;
        }
        std::mutex lock;
        std::string opened;
    };
    auto idle = std::make_shared<IdleBrowser>();
    oauth.launcher = idle;
    auto task = varek::foundation::spawnTask(main.executor(),
                                             oauth.authorize(OAuth2Provider::microsoft, pool, network.executor()));
    std::string url;
    ASSERT_TRUE(main.runUntil([&] {
        std::lock_guard guard(idle->lock);
        url = idle->opened;
        return !url.empty();
    }));
    const auto callback = listenerCallback(url) + "?code=c&state=s";
    task.cancel();
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), varek::foundation::CancellationError);
    EXPECT_TRUE(varek::testing::waitUntil([&] {
        try {
            varek::testkit::kitHttpFetch(callback, "");
            return false;
        } catch (const std::runtime_error&) {
            return true;
        }
    }));
}

// A token the mail server refuses before its expiry date (revoked at the
// provider, say) is refreshed once and the sign-in made again on the same
// connection; a refusal of the refreshed token is then reported.
class RefusedAccessTokenTest : public OAuth2ServiceTest {
protected:
    // Signs in to Dovecot with the stored credentials as a new connection
    // does; the sign-in attempts are counted.
    asio::awaitable<void> connectAndSignIn() {
        IMAPService::Configuration configuration;
        configuration.host = dovecot->host();
        configuration.port = dovecot->imapsPort();
        configuration.useSSL = true;
        auto imap = IMAPService::create(network.executor(), configuration,
                                        std::make_shared<varek::testkit::KitPinningStore>(dovecot->caCertPath()));
        co_await imap->connect();
        // Named first: g++ 12 destroys temporaries of an argument list that
        // holds a co_await twice.
        std::function<asio::awaitable<void>(AccountAuthentication)> signIn = [this, imap](auto authentication) {
            ++attempts;
            return imap->authenticateXOAUTH2(authentication.oauth2().email, authentication.oauth2().accessToken);
        };
        std::function<asio::awaitable<AccountAuthentication>()> resolve = [this] {
            return resolver.resolveIMAP(snapshot);
        };
        std::exception_ptr failure;
        try {
            auto authentication = co_await resolver.resolveIMAP(snapshot);
            co_await signInRefreshingRefusedToken(account, std::move(authentication), signIn, resolve);
        } catch (...) {
            failure = std::current_exception();
        }
        co_await imap->disconnect();
        if (failure) std::rethrow_exception(failure);
    }

    // Starts IDLE on INBOX as the sync does: the provider resolves afresh at
    // each call, one call per sign-in attempt.
    asio::awaitable<void> startIdle(std::shared_ptr<IMAPIdleManager> manager) {
        IMAPIdleAuthenticationProvider provider = [this] {
            ++attempts;
            return resolver.resolveIMAP(snapshot);
        };
        co_await manager->startMonitoring(account, "INBOX", dovecot->host(), dovecot->imapsPort(), true, provider);
    }

    void SetUp() override {
        OAuth2ServiceTest::SetUp();
        resolver.isOAuthEnabled = [] { return true; };
        resolver.gate = &gate;
        resolver.oauthOperation = [this](Uuid id) { return oauth.validCredentials(id, service, pool); };
        snapshot.id = account;
        snapshot.emailAddress = "alice@varek.test";
    }

    OAuthCredentialResolutionGate gate;
    AccountAuthenticationResolver resolver{service, pool, gate};
    varek::model::EmailAccountSnapshot snapshot;
    int attempts = 0;
};

TEST_F(RefusedAccessTokenTest, IsRefreshedOnceAndTheSignInMadeAgain) {
    auto stored = storeCredentials(3600);
    stored.accessToken = "revoked-before-its-time";
    storeRaw(stored.encode());
    const auto requests = refreshRequests();
    onMain(connectAndSignIn());
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(refreshRequests(), requests + 1);
    const auto refreshed = OAuth2Credentials::decode(storedRaw());
    EXPECT_NE(refreshed.accessToken, stored.accessToken);

    // The refreshed token is not refreshed again on the next connection.
    attempts = 0;
    onMain(connectAndSignIn());
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(refreshRequests(), requests + 1);
}

TEST_F(RefusedAccessTokenTest, ASecondRefusalIsReportedAfterOneRefresh) {
    // Someone else's tokens: every access token they give is refused for
    // this address.
    auto tokens = OAuth2Tokens::decode(provider->issueTokens("bob@varek.test"));
    storeRaw(OAuth2Credentials::fromTokens("Microsoft", tokens, "alice@varek.test", clock).encode());
    const auto requests = refreshRequests();
    auto error = varekFailureOf(connectAndSignIn());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VarekError::Code::invalidCredentials);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(refreshRequests(), requests + 1);
}

// A suite of its own, so its Dovecot has counted no earlier failed sign-ins:
// the server delays each sign-in after a failure from the same address, and
// the delays the tests above build up outlast the sign-in's time limit.
class RefusedAccessTokenIdleTest : public RefusedAccessTokenTest {};

TEST_F(RefusedAccessTokenIdleTest, TheIdleConnectionRefreshesARefusedTokenOnceToo) {
    auto manager =
        IMAPIdleManager::create(network.executor(), std::make_shared<varek::testkit::KitPinningStore>(dovecot->caCertPath()));
    auto stored = storeCredentials(3600);
    stored.accessToken = "revoked-before-its-time";
    storeRaw(stored.encode());
    const auto requests = refreshRequests();
    onMain(startIdle(manager));
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(refreshRequests(), requests + 1);
    EXPECT_EQ(manager->idleTaskAccounts(), std::vector<Uuid>{account});
    onMain(manager->stopMonitoring(account));

    // Someone else's tokens: refused again after the one refresh.
    auto tokens = OAuth2Tokens::decode(provider->issueTokens("bob@varek.test"));
    storeRaw(OAuth2Credentials::fromTokens("Microsoft", tokens, "alice@varek.test", clock).encode());
    attempts = 0;
    auto error = varekFailureOf(startIdle(manager));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), VarekError::Code::invalidCredentials);
    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(refreshRequests(), requests + 2);
    EXPECT_TRUE(manager->idleTaskAccounts().empty());
}

} // namespace
