// The add-account wizard against the kit's Dovecot: the sign-in test over
// implicit TLS and STARTTLS at IMAP and submission, what a refused sign-in
// shows, the order of the two sessions in Dovecot's log, and the save with
// a keychain that refuses any one of its writes.
#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/VarekError.h"
#include "varek/model/entities/Mailbox.h"
#include "varek/platform/InMemoryKeychain.h"
#include "varek/services/accounts/KeychainService.h"
#include "varek/services/accounts/OAuth2Service.h"
#include "varek/viewmodels/AccountSetupModel.h"

#include "KitDovecot.h"
#include "ViewModelStoreFixture.h"
#include "support/FreePort.h"
#include "support/KitBrowser.h"
#include "support/KitPinningStore.h"
#include "support/OAuthProvider.h"
#include "support/OfflineDiscovery.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace varek;
using namespace varek::viewmodels;
using foundation::VarekError;

namespace {

// The keychain's items in memory, with every write and removal recorded by
// item and the n-th write refused.
class RecordingKeychain : public platform::Keychain {
public:
    std::optional<Bytes> read(const platform::KeychainItem& item) override { return inner_.read(item); }
    bool add(const platform::KeychainItem& item, const Bytes& value, const std::string& label) override {
        write(item);
        return inner_.add(item, value, label);
    }
    void set(const platform::KeychainItem& item, const Bytes& value, const std::string& label) override {
        write(item);
        inner_.set(item, value, label);
    }
    bool remove(const platform::KeychainItem& item) override {
        record("remove " + item.account);
        return inner_.remove(item);
    }
    std::map<std::string, Bytes> allItems() override { return inner_.allItems(); }

    void refuseWrite(int number) {
        const std::lock_guard guard(lock_);
        refusedWrite_ = number;
    }
    std::vector<std::string> calls() {
        const std::lock_guard guard(lock_);
        return calls_;
    }

private:
    void record(std::string call) {
        const std::lock_guard guard(lock_);
        calls_.push_back(std::move(call));
    }
    void write(const platform::KeychainItem& item) {
        const std::lock_guard guard(lock_);
        calls_.push_back("write " + item.account);
        if (++writes_ == refusedWrite_) {
            throw platform::KeychainError(platform::KeychainError::Case::failed, "The keyring refused the item.");
        }
    }

    platform::InMemoryKeychain inner_;
    std::mutex lock_;
    std::vector<std::string> calls_;
    int writes_ = 0;
    int refusedWrite_ = 0;
};

struct SynchronizationOff : services::KeychainSynchronizationPreferenceStoring {
    bool isEnabled() override { return false; }
    void setEnabled(bool) override {}
};

// Dovecot's log from the moment the object is made.
class LogTail {
public:
    LogTail() : path_(std::filesystem::path(fixtures::kitDovecot().configPath()).parent_path() / "dovecot.log") {
        start_ = std::filesystem::exists(path_) ? std::filesystem::file_size(path_) : 0;
    }
    std::vector<std::string> lines() const {
        std::ifstream in(path_);
        in.seekg(static_cast<std::streamoff>(start_));
        std::vector<std::string> result;
        for (std::string line; std::getline(in, line);)
            result.push_back(line);
        return result;
    }

private:
    std::filesystem::path path_;
    std::uintmax_t start_ = 0;
};

std::optional<std::size_t> firstLine(const std::vector<std::string>& lines, std::initializer_list<std::string> parts) {
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (std::all_of(parts.begin(), parts.end(),
                        [&](const std::string& part) { return lines[index].find(part) != std::string::npos; })) {
            return index;
        }
    }
    return std::nullopt;
}

class AccountSetupDovecotTest : public fixtures::ViewModelStoreFixture {
protected:
    void SetUp() override {
        ViewModelStoreFixture::SetUp();
        keychain_ = std::make_shared<RecordingKeychain>();
        auto synchronized = std::make_shared<services::SynchronizedCollectionSecretStore>(
            std::make_shared<platform::InMemoryKeychain>());
        keychainService_ =
            std::make_shared<services::KeychainService>(keychain_,
                                                        std::make_shared<services::SynchronizableSecretsController>(
                                                            synchronized, std::make_shared<SynchronizationOff>()),
                                                        [] { return false; });
        auto dependencies = this->dependencies(fixtures::kitDovecot());
        dependencies.isOAuthProviderAvailable = [](services::OAuth2Provider) { return false; };
        dependencies.saveContext = [this](store::ObjectContext& context) {
            if (failStoreSave_) throw std::runtime_error("The disk is full.");
            context.save();
        };
        model_ = std::make_unique<AccountSetupModel>(std::move(dependencies),
                                                     [this](const store::Uuid& id) { savedIDs_.push_back(id); });
        QObject::connect(model_.get(), &AccountSetupModel::dismissRequested, [this] { ++dismissals_; });
    }

    void TearDown() override {
        model_.reset();
        drain();
    }

    // alice's address and password at the kit's servers, over implicit TLS
    // or STARTTLS, on the Verify step.
    void enterAlice(bool implicitTLS, const std::string& password = {}) {
        const auto& server = fixtures::kitDovecot();
        const auto& alice = server.user("alice");
        model_->setDisplayName("Alice Liddell");
        std::string shouted = alice.address;
        std::transform(shouted.begin(), shouted.end(), shouted.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        model_->setEmailAddress("  " + shouted + " ");
        model_->setUsername(alice.login);
        model_->setPassword(password.empty() ? alice.password : password);
        model_->performPrimaryAction();
        model_->setImapHost(" " + server.host());
        model_->setSmtpHost(server.host());
        model_->setImapUseImplicitTLS(implicitTLS);
        model_->setSmtpUseImplicitTLS(implicitTLS);
        model_->setImapPort(std::to_string(implicitTLS ? server.imapsPort() : server.imapPort()));
        model_->setSmtpPort(std::to_string(implicitTLS ? server.submissionsPort() : server.submissionPort()));
        model_->performPrimaryAction();
        ASSERT_EQ(model_->currentStep(), AccountSetupStep::verification);
    }

    void verify() {
        model_->performPrimaryAction();
        EXPECT_TRUE(model_->isValidating());
        EXPECT_FALSE(model_->isBackEnabled());
        EXPECT_FALSE(model_->isPrimaryActionEnabled());
        EXPECT_EQ(model_->statusAnnouncement(), "Verifying IMAP and SMTP");
        ASSERT_TRUE(runUntil([&] { return !model_->isValidating(); }));
    }

    void save() {
        ASSERT_EQ(model_->primaryActionTitle(), "Add Account");
        model_->performPrimaryAction();
        ASSERT_TRUE(model_->isSaving());
        ASSERT_TRUE(runUntil([&] { return !model_->isSaving(); }));
    }

    std::vector<model::EmailAccount> accounts() {
        std::vector<model::EmailAccount> result;
        for (auto* object : context().fetch(store::FetchRequest(std::string(model::EmailAccount::entityName))))
            result.emplace_back(*object);
        return result;
    }

    // The dependencies of a model at `server`, with `refresh` for tokens.
    AccountSetupModel::Dependencies dependencies(const testkit::DovecotServer& server) {
        AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = mainExecutor();
        dependencies.networkExecutor = network_.executor();
        dependencies.blockingPool = &blocking_;
        dependencies.discoveryService = &discovery_;
        dependencies.keychain = keychainService_;
        dependencies.context = context_;
        dependencies.tlsPinningStore = std::make_shared<testkit::KitPinningStore>(server.caCertPath());
        return dependencies;
    }

    foundation::NetworkRuntime network_{1};
    foundation::BlockingPool blocking_{2};
    services::MailAccountDiscoveryService discovery_ = testkit::offlineDiscoveryService(network_.executor());
    std::shared_ptr<RecordingKeychain> keychain_;
    std::shared_ptr<services::KeychainService> keychainService_;
    std::unique_ptr<AccountSetupModel> model_;
    std::vector<store::Uuid> savedIDs_;
    int dismissals_ = 0;
    bool failStoreSave_ = false;
};

TEST_F(AccountSetupDovecotTest, ImplicitTLSSignsInToIMAPThenSubmissionAndSavesTheAccount) {
    LogTail log;
    enterAlice(true);
    verify();
    ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;
    EXPECT_EQ(model_->statusAnnouncement(), "Connection successful. Your account is ready to use.");

    // The IMAP session had ended before submission took the sign-in.
    const auto user = "user=<" + fixtures::kitDovecot().user("alice").login + ">";
    std::vector<std::string> lines;
    ASSERT_TRUE(varek::testing::waitUntil(
        [&] {
            lines = log.lines();
            return firstLine(lines, {"submission-login", "Login:", user}).has_value();
        },
        std::chrono::seconds(10)));
    const auto imapLogin = firstLine(lines, {"imap-login", "Login:", user});
    const auto imapEnd = firstLine(lines, {"imap(alice", "Logged out"});
    const auto submissionLogin = firstLine(lines, {"submission-login", "Login:", user});
    ASSERT_TRUE(imapLogin && imapEnd) << ::testing::PrintToString(lines);
    EXPECT_LT(*imapLogin, *imapEnd);
    EXPECT_LT(*imapEnd, *submissionLogin);

    save();
    ASSERT_EQ(savedIDs_.size(), 1U);
    EXPECT_EQ(dismissals_, 1);
    const auto stored = accounts();
    ASSERT_EQ(stored.size(), 1U);
    const auto& account = stored.front();
    EXPECT_EQ(account.id(), savedIDs_.front());
    EXPECT_EQ(account.emailAddress(), fixtures::kitDovecot().user("alice").address) << "trimmed and lower-cased";
    EXPECT_EQ(account.imapHost(), fixtures::kitDovecot().host()) << "trimmed";
    EXPECT_EQ(account.imapPort(), fixtures::kitDovecot().imapsPort());
    EXPECT_EQ(account.smtpPort(), fixtures::kitDovecot().submissionsPort());
    EXPECT_TRUE(account.useSSL());
    EXPECT_EQ(account.smtpUseImplicitTLSRaw(), true);
    EXPECT_EQ(account.smtpUsername(), std::nullopt);
    EXPECT_TRUE(account.isEnabled());
    EXPECT_EQ(account.accountKindRaw(), "imap");

    const auto identities = account.identities();
    ASSERT_EQ(identities.size(), 1U);
    EXPECT_TRUE(identities.front().isDefault());
    EXPECT_EQ(identities.front().sortOrder(), 0);
    EXPECT_EQ(identities.front().displayName(), "Alice Liddell");
    EXPECT_EQ(identities.front().emailAddress(), account.emailAddress());
    EXPECT_NE(identities.front().id(), account.id());

    std::set<std::string> paths;
    for (const auto& mailbox : account.mailboxes())
        paths.insert(mailbox.path());
    EXPECT_EQ(paths, (std::set<std::string>{"INBOX", "Sent", "Drafts", "Trash", "Junk", "Archive"}));

    const auto credentials = keychainService_->loadCredentials(account.id());
    EXPECT_EQ(credentials, (services::EmailCredentials{"alice", fixtures::kitDovecot().user("alice").password}));
    EXPECT_FALSE(keychainService_->loadOAuth2CredentialData(account.id()));
    EXPECT_THROW(keychainService_->loadSMTPCredentials(account.id()), std::exception);
}

TEST_F(AccountSetupDovecotTest, STARTTLSSignsInAndAnEditAfterSuccessReturnsToUnverified) {
    enterAlice(false);
    verify();
    ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;

    // Going back and forth without edits keeps the success.
    model_->goBack();
    model_->advanceStep();
    EXPECT_EQ(model_->primaryActionTitle(), "Add Account");

    const auto password = model_->password();
    model_->setPassword(password + "x");
    model_->setPassword(password);
    EXPECT_EQ(model_->validationState(), ValidationState::idle());
    EXPECT_EQ(model_->primaryActionTitle(), "Verify");
    EXPECT_FALSE(model_->verificationTracker().verifiedSnapshot);
    model_->addAccount();
    EXPECT_FALSE(model_->isSaving());
    EXPECT_TRUE(accounts().empty());
}

TEST_F(AccountSetupDovecotTest, RefusedSignInsFailWithTheServersCredentialError) {
    enterAlice(true, "not-alices-password");
    verify();
    EXPECT_EQ(model_->validationState(),
              ValidationState::failure(
                  VarekError(VarekError::Domain::authentication, VarekError::Code::invalidCredentials, "IMAP").what()));
    EXPECT_EQ(model_->primaryActionTitle(), "Try Again");
    // A failure stays through edits until the next run.
    model_->setDisplayName("Alice");
    EXPECT_EQ(model_->validationState().kind, ValidationState::Kind::failure);

    // Separate SMTP credentials go to submission only, by password.
    model_->setPassword(fixtures::kitDovecot().user("alice").password);
    model_->setSmtpUsesIncomingCredentials(false);
    model_->setSmtpUsername(" alice ");
    model_->setSmtpPassword("not-alices-password");
    verify();
    EXPECT_EQ(model_->validationState(),
              ValidationState::failure(
                  VarekError(VarekError::Domain::authentication, VarekError::Code::invalidCredentials, "SMTP").what()));

    model_->setSmtpPassword(fixtures::kitDovecot().user("alice").password);
    verify();
    EXPECT_EQ(model_->validationState(), ValidationState::success()) << "the SMTP user name is sent trimmed";
}

TEST_F(AccountSetupDovecotTest, ASubmissionServerThatRefusesTheConnectionIsANetworkFailure) {
    enterAlice(true);
    model_->goBack();
    model_->setSmtpPort(std::to_string(testkit::freePort()));
    model_->advanceStep();
    verify();
    EXPECT_EQ(model_->validationState(),
              ValidationState::failure(
                  VarekError(VarekError::Domain::network, VarekError::Code::connectionRefused, "SMTP").what()));
}

TEST_F(AccountSetupDovecotTest, AFailedSaveLeavesNoAccountAndNoKeychainItem) {
    enum class Failure { incomingWrite, smtpWrite, storeSave };
    for (const auto failure : {Failure::incomingWrite, Failure::smtpWrite, Failure::storeSave}) {
        SCOPED_TRACE(static_cast<int>(failure));
        TearDown();
        SetUp();
        enterAlice(true);
        model_->setSmtpUsesIncomingCredentials(false);
        model_->setSmtpPassword(fixtures::kitDovecot().user("alice").password);
        verify();
        ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;

        if (failure == Failure::incomingWrite) keychain_->refuseWrite(1);
        if (failure == Failure::smtpWrite) keychain_->refuseWrite(2);
        failStoreSave_ = failure == Failure::storeSave;
        save();

        const auto& message = model_->validationState().message;
        EXPECT_EQ(model_->validationState().kind, ValidationState::Kind::failure);
        EXPECT_EQ(message.rfind("Could not save the account: ", 0), 0U) << message;
        EXPECT_NE(message.find(failure == Failure::storeSave ? "The disk is full." : "The keyring refused the item."),
                  std::string::npos)
            << message;
        EXPECT_EQ(model_->primaryActionTitle(), "Try Again");
        EXPECT_EQ(model_->displayName(), "Alice Liddell") << "every input keeps its value";
        EXPECT_TRUE(savedIDs_.empty());
        EXPECT_EQ(dismissals_, 0);

        EXPECT_TRUE(accounts().empty());
        EXPECT_EQ(store_->newContext({})->count(store::FetchRequest("EmailAccount")), 0) << "nothing was saved";
        EXPECT_TRUE(keychain_->allItems().empty());
        std::set<std::string> removed;
        for (const auto& call : keychain_->calls()) {
            if (call.rfind("remove ", 0) == 0) removed.insert(call.substr(7, call.find('.', 7) - 7 + 1));
        }
        EXPECT_EQ(removed, (std::set<std::string>{"account.", "smtp.", "oauth2."}));
    }
}

// XOAUTH2 at a Dovecot that asks the kit's OAuth2 provider about tokens.
class AccountSetupOAuthTest : public AccountSetupDovecotTest {
protected:
    static void SetUpTestSuite() {
        provider = new testkit::OAuthProvider();
        provider->start();
        server = new testkit::DovecotServer();
        server->start({}, provider->dovecotVariant());
    }
    static void TearDownTestSuite() {
        delete server;
        delete provider;
    }

    void SetUp() override {
        AccountSetupDovecotTest::SetUp();
        // The browser's return is delivered to the installed main executor.
        foundation::MainExecutor::install(mainExecutor());
        provider->reset();
        auto dependencies = this->dependencies(*server);
        dependencies.isOAuthProviderAvailable = [](services::OAuth2Provider which) {
            return which == services::OAuth2Provider::microsoft;
        };
        // The browser signs in at the kit's provider; the wizard's clock
        // moves on by hand, the provider's stays real.
        dependencies.makeOAuthService = [this] {
            services::OAuth2Service service;
            service.providerConfiguration = [](services::OAuth2Provider) {
                return services::OAuth2ProviderConfiguration{provider->clientID(), std::nullopt,
                                                             std::string(services::microsoftRedirectURI)};
            };
            service.providerEndpoints = [](services::OAuth2Provider) {
                return services::OAuth2ProviderEndpoints{provider->authorizationEndpoint(), provider->tokenEndpoint()};
            };
            service.urlSession.caFile = provider->caCertPath();
            service.launcher = std::make_shared<testkit::KitBrowser>(*provider, server->user("alice").address);
            service.now = [this] { return clock_; };
            return service;
        };
        dependencies.now = [this] { return clock_; };
        model_ = std::make_unique<AccountSetupModel>(std::move(dependencies), [](const store::Uuid&) {});
    }
    void TearDown() override {
        AccountSetupDovecotTest::TearDown();
        foundation::MainExecutor::uninstall();
    }

    // alice's address and OAuth2 sign-in, through the browser.
    void signIn() {
        model_->connectOAuth();
        ASSERT_TRUE(runUntil([&] { return !model_->isAuthorizingOAuth(); }));
        ASSERT_TRUE(model_->oauthCredentials()) << model_->oauthStatusMessage().value_or("");
    }

    // The servers, and on to the Verify step.
    void enterServers() {
        model_->performPrimaryAction();
        model_->setImapHost(server->host());
        model_->setImapPort(std::to_string(server->imapsPort()));
        model_->setSmtpHost(server->host());
        model_->setSmtpPort(std::to_string(server->submissionsPort()));
        model_->performPrimaryAction();
        EXPECT_EQ(model_->currentStep(), AccountSetupStep::verification);
    }

    // alice signed in with the provider, her tokens expiring `secondsLeft`
    // from now, on the Verify step.
    services::OAuth2Credentials enterAlice(double secondsLeft, bool withRefreshToken = true) {
        constexpr int lifetime = 3600;
        if (!withRefreshToken) {
            provider->nextTokenAnswer(200, R"({"access_token":"no-refresh","expires_in":3600,"token_type":"Bearer"})");
        }
        model_->setDisplayName("Alice");
        model_->setEmailAddress(server->user("alice").address);
        model_->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
        signIn();
        const auto credentials = model_->oauthCredentials().value_or(services::OAuth2Credentials{});
        EXPECT_EQ(credentials.refreshToken.has_value(), withRefreshToken);
        clock_ += std::chrono::seconds(static_cast<std::int64_t>(lifetime - secondsLeft));
        enterServers();
        return credentials;
    }

    static testkit::OAuthProvider* provider;
    static testkit::DovecotServer* server;
    model::Timestamp clock_ = model::currentTimestamp();
};

testkit::OAuthProvider* AccountSetupOAuthTest::provider = nullptr;
testkit::DovecotServer* AccountSetupOAuthTest::server = nullptr;

TEST_F(AccountSetupOAuthTest, ASignInThroughTheWizardVerifiesAndANewSignInWithdrawsTheVerification) {
    const auto address = server->user("alice").address;
    model_->setDisplayName("Alice");
    model_->setEmailAddress(address);
    model_->setUsername("");
    model_->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
    EXPECT_EQ(model_->oauthProvider(), services::OAuth2Provider::microsoft) << "the one configured";
    EXPECT_EQ(model_->validationMessage(), "Enter the account username.");

    // While the browser is open, what the sign-in depends on is locked.
    model_->connectOAuth();
    EXPECT_TRUE(model_->isAuthorizingOAuth());
    EXPECT_FALSE(model_->isEmailAddressEditable());
    EXPECT_FALSE(model_->isUsernameEditable());
    EXPECT_FALSE(model_->isAuthenticationMethodEditable());
    EXPECT_FALSE(model_->isOAuthProviderEditable());
    EXPECT_FALSE(model_->isPrimaryActionEnabled());
    EXPECT_FALSE(model_->canAuthorizeOAuth());
    ASSERT_TRUE(runUntil([&] { return !model_->isAuthorizingOAuth(); }));
    ASSERT_TRUE(model_->oauthCredentials()) << model_->oauthStatusMessage().value_or("");
    EXPECT_EQ(model_->username(), address) << "a blank user name becomes the identity signed in as";
    EXPECT_EQ(model_->oauthConnectedLabel(), "Microsoft connected as " + address);
    EXPECT_EQ(model_->oauthActionTitle(), "Reconnect Microsoft");
    EXPECT_EQ(model_->validationMessage(), std::nullopt);

    enterServers();
    verify();
    ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;
    EXPECT_GE(provider->stats().at("introspections"), 1) << "Dovecot asked the provider about the token";

    // Reconnecting gives new tokens: the inputs are no longer those tested.
    model_->goBack();
    model_->goBack();
    signIn();
    EXPECT_FALSE(model_->verificationTracker().verifiedSnapshot);
    EXPECT_EQ(model_->validationState(), ValidationState::idle());
    // Switching to password and back keeps the credentials; another
    // address drops them.
    model_->setAuthenticationMethod(AccountSetupAuthenticationMethod::password);
    model_->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
    EXPECT_TRUE(model_->oauthCredentials());
    model_->setEmailAddress("bob@" + address.substr(address.find('@') + 1));
    EXPECT_FALSE(model_->oauthCredentials());
}

TEST_F(AccountSetupOAuthTest, ATokenExpiringWithinAMinuteIsRefreshedOnceAndSignsInToBoth) {
    const auto entered = enterAlice(59);
    verify();
    ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;
    EXPECT_EQ(provider->stats().at("refresh_requests"), 1);
    ASSERT_TRUE(model_->oauthCredentials());
    EXPECT_NE(model_->oauthCredentials()->accessToken, entered.accessToken);
    EXPECT_TRUE(model_->verificationTracker().matches(model_->makeVerificationSnapshot()))
        << "the verified inputs hold the tokens that signed in";

    // The saved account keeps exactly those tokens and no password.
    save();
    const auto stored = accounts();
    ASSERT_EQ(stored.size(), 1U);
    const auto data = keychainService_->loadOAuth2CredentialData(stored.front().id());
    ASSERT_TRUE(data);
    EXPECT_EQ(services::OAuth2Credentials::decode(std::string(data->begin(), data->end())),
              *model_->oauthCredentials());
    EXPECT_THROW(keychainService_->loadCredentials(stored.front().id()), std::exception);
}

TEST_F(AccountSetupOAuthTest, ATokenWithMoreThanAMinuteLeftIsUsedAsItIs) {
    const auto entered = enterAlice(61);
    verify();
    ASSERT_EQ(model_->validationState(), ValidationState::success()) << model_->validationState().message;
    EXPECT_EQ(provider->stats().at("refresh_requests"), 0);
    EXPECT_EQ(model_->oauthCredentials(), entered);
}

TEST_F(AccountSetupOAuthTest, AnExpiredTokenWithoutRefreshTokenFailsBeforeAnyConnection) {
    enterAlice(-10, false);
    const auto introspections = provider->stats().at("introspections");
    verify();
    EXPECT_EQ(model_->validationState(),
              ValidationState::failure(
                  VarekError(VarekError::Domain::authentication, VarekError::Code::noRefreshToken).what()));
    EXPECT_EQ(provider->stats().at("introspections"), introspections) << "no token reached the server";
}

} // namespace
