#include "varek/services/accounts/AccountAuthentication.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/services/accounts/KeychainSynchronizationError.h"
#include "varek/services/accounts/OAuthCredentialResolutionGate.h"

#include "CredentialStoreFixture.h"

#include <boost/asio/steady_timer.hpp>

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::HeadlessMainExecutor;
using varek::foundation::Task;
using varek::model::EmailAccountSnapshot;
using varek::store::Uuid;

namespace {

const Uuid accountID = *Uuid::parse("7A000000-0000-4000-8000-000000000001");

// An OAuth2 run that counts its starts and holds until the test releases it.
struct HeldRun {
    int starts = 0;
    std::shared_ptr<asio::steady_timer> release;
    std::exception_ptr failure;
    OAuth2Credentials credentials{"Google", "token-1", "refresh", 800000000, ""};

    static asio::awaitable<OAuth2Credentials> run(HeldRun* self) {
        ++self->starts;
        self->release = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                             asio::steady_timer::time_point::max());
        try {
            co_await self->release->async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {}
        if (self->failure) {
            std::rethrow_exception(self->failure);
        }
        co_return self->credentials;
    }
};

template <typename T>
Task<T> start(HeadlessMainExecutor& main, asio::awaitable<T> work) {
    return varek::foundation::spawnTask(main.executor(), std::move(work));
}

template <typename T>
T finish(HeadlessMainExecutor& main, const Task<T>& task) {
    EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
    return task.result();
}

TEST(OAuthCredentialResolutionGateTests, ConcurrentRequestsForOneAccountShareOneRunEvenWhenACallerIsCancelled) {
    HeadlessMainExecutor main;
    OAuthCredentialResolutionGate gate;
    HeldRun held;
    const auto request = [&] { return gate.resolveCredentials(accountID, [&] { return HeldRun::run(&held); }); };

    auto cancelled = start(main, request());
    auto waiting = start(main, request());
    ASSERT_TRUE(main.runUntil([&] { return held.release != nullptr; }));
    ASSERT_TRUE(main.runUntil([&] { return gate.callersWaiting(accountID) == 2; }));
    cancelled.cancel();
    held.release->cancel();
    EXPECT_EQ(finish(main, waiting).accessToken, "token-1");
    EXPECT_EQ(finish(main, cancelled).accessToken, "token-1");
    EXPECT_EQ(held.starts, 1);

    // A finished run is not reused; its failure reaches every caller of it.
    held.failure = std::make_exception_ptr(std::runtime_error("refresh refused"));
    auto first = start(main, request());
    auto second = start(main, request());
    ASSERT_TRUE(main.runUntil([&] { return held.starts == 2 && gate.callersWaiting(accountID) == 2; }));
    held.release->cancel();
    EXPECT_THROW(finish(main, first), std::runtime_error);
    EXPECT_THROW(finish(main, second), std::runtime_error);
    EXPECT_EQ(held.starts, 2);
}

class AccountAuthenticationTests : public CredentialStoreFixture {
protected:
    AccountAuthenticationTests() {
        resolver.gate = &gate;
        resolver.isOAuthEnabled = [this] { return oauthEnabled; };
        resolver.oauthOperation = [this](Uuid) {
            ++oauthRuns;
            return oauthResult(oauthFailure, oauth);
        };
        account.id = accountID;
        account.emailAddress = "alice@example.test";
        account.username = "alice-login";
    }

    static asio::awaitable<OAuth2Credentials> oauthResult(std::exception_ptr failure, OAuth2Credentials credentials) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return credentials;
    }

    AccountAuthentication imap() { return finish(main, start(main, resolver.resolveIMAP(account))); }
    AccountAuthentication smtp() { return finish(main, start(main, resolver.resolveSMTP(account))); }

    void storeOAuth() {
        service.saveOAuth2Credentials(
            bytes(R"({"provider":"Google","accessToken":"stored","expirationDate":1,"email":"x@y.test"})"), accountID);
    }

    HeadlessMainExecutor main;
    varek::foundation::BlockingPool pool{2};
    OAuthCredentialResolutionGate gate;
    AccountAuthenticationResolver resolver{service, pool, gate};
    EmailAccountSnapshot account;
    OAuth2Credentials oauth{"Google", "access", std::nullopt, 800000000, "token-owner@example.test"};
    std::exception_ptr oauthFailure;
    int oauthRuns = 0;
};

AccountAuthenticationResolutionError::Case missingOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const AccountAuthenticationResolutionError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no AccountAuthenticationResolutionError";
    return {};
}

TEST_F(AccountAuthenticationTests, AStoredOAuth2ItemGivesXOAuth2WithTheFirstNonEmptyAddress) {
    service.saveCredentials({"alice", "pw"}, accountID);
    storeOAuth();
    EXPECT_EQ(imap(), AccountAuthentication::xoauth2("token-owner@example.test", "access"));
    oauth.email = "";
    EXPECT_EQ(smtp(), AccountAuthentication::xoauth2("alice@example.test", "access"));
    account.emailAddress = "";
    EXPECT_EQ(imap(), AccountAuthentication::xoauth2("alice-login", "access"));

    oauthFailure = std::make_exception_ptr(std::runtime_error("refresh failed"));
    EXPECT_THROW(imap(), std::runtime_error); // never falls back to the password
}

TEST_F(AccountAuthenticationTests, TwoResolutionsAtOnceRefreshOnceAndGetTheSameToken) {
    storeOAuth();
    HeldRun held;
    resolver.oauthOperation = [&held](Uuid) { return HeldRun::run(&held); };
    auto imapTask = start(main, resolver.resolveIMAP(account));
    auto smtpTask = start(main, resolver.resolveSMTP(account));
    ASSERT_TRUE(main.runUntil([&] { return held.release != nullptr; }));
    ASSERT_TRUE(main.runUntil([&] { return gate.callersWaiting(accountID) == 2; }));
    held.release->cancel();
    const auto expected = AccountAuthentication::xoauth2("alice@example.test", "token-1");
    EXPECT_EQ(finish(main, imapTask), expected);
    EXPECT_EQ(finish(main, smtpTask), expected);
    EXPECT_EQ(held.starts, 1);
}

TEST_F(AccountAuthenticationTests, ThePasswordIsUsedWithoutAnOAuth2ItemOrWithOAuth2Off) {
    service.saveCredentials({" alice ", " "}, accountID);
    EXPECT_EQ(imap(), AccountAuthentication::password({" alice ", " "}));
    storeOAuth();
    oauthEnabled = false;
    EXPECT_EQ(smtp(), AccountAuthentication::password({" alice ", " "}));
    EXPECT_EQ(oauthRuns, 0);
}

TEST_F(AccountAuthenticationTests, MissingOrBlankIncomingCredentialsAreReportedAsMissing) {
    EXPECT_EQ(missingOf([&] { imap(); }), AccountAuthenticationResolutionError::Case::missingIncomingCredentials);
    local->set({"", "account." + accountID.toUpperString()}, bytes(R"({"username":"  ","password":"pw"})"), "t");
    // The store itself drops the blank item as invalid: that error is not a missing password.
    EXPECT_THROW(imap(), KeychainSynchronizationError);
    EXPECT_EQ(missingOf([&] { smtp(); }), AccountAuthenticationResolutionError::Case::missingIncomingCredentials);
}

TEST_F(AccountAuthenticationTests, SeparateSMTPCredentialsUseTheTrimmedAccountUserAndNeverOAuth2) {
    account.smtpUsesIncomingCredentials = false;
    account.smtpUsername = "  smtp-user \n";
    EXPECT_EQ(missingOf([&] { smtp(); }), AccountAuthenticationResolutionError::Case::missingSMTPCredentials);
    service.saveSMTPCredentials({"someone-else", "smtp-pw"}, accountID);
    storeOAuth();
    EXPECT_EQ(smtp(), AccountAuthentication::password({"smtp-user", "smtp-pw"}));
    EXPECT_EQ(oauthRuns, 0);
    account.smtpUsername = " ";
    EXPECT_EQ(missingOf([&] { smtp(); }), AccountAuthenticationResolutionError::Case::missingSMTPCredentials);
}

TEST_F(AccountAuthenticationTests, ALockedKeyringIsReportedAsLockedNotAsAMissingPassword) {
    ASSERT_TRUE(varek::testkit::secretServiceControl("lock"));
    try {
        imap();
        ADD_FAILURE() << "resolved from a locked keyring";
    } catch (const varek::platform::KeychainError& error) {
        EXPECT_EQ(error.kind(), varek::platform::KeychainError::Case::locked);
    }
}

TEST_F(AccountAuthenticationTests, TheErrorTextsTellTheUserWhatToReEnter) {
    EXPECT_STREQ(
        AccountAuthenticationResolutionError(AccountAuthenticationResolutionError::Case::missingSMTPCredentials).what(),
        "The outgoing mail credentials are missing. Re-enter the SMTP password in Account Settings.");
}

} // namespace
