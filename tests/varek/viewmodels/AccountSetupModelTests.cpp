// The add-account wizard's state without servers: its steps and footer,
// the step checks, provider presets, the rules that tie fields together,
// and what withdraws a verification.
#include "varek/viewmodels/AccountSetupModel.h"

#include "ViewModelStoreFixture.h"
#include "support/OfflineDiscovery.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

using namespace varek;
using namespace varek::viewmodels;
using services::OAuth2Provider;

namespace {

class AccountSetupTest : public fixtures::ViewModelStoreFixture {
protected:
    std::unique_ptr<AccountSetupModel> makeModel(std::set<OAuth2Provider> available = {}) {
        AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = mainExecutor();
        dependencies.networkExecutor = mainExecutor();
        dependencies.blockingPool = &pool_;
        dependencies.discoveryService = &discovery_;
        dependencies.context = context_;
        dependencies.isOAuthProviderAvailable = [available](OAuth2Provider provider) {
            return available.count(provider) != 0;
        };
        return std::make_unique<AccountSetupModel>(std::move(dependencies), [](const store::Uuid&) {});
    }

    // A complete account step of a domain without a preset.
    static void fillAccountStep(AccountSetupModel& model) {
        model.setDisplayName("Alice");
        model.setEmailAddress("alice@example.org");
        model.setPassword("secret");
    }

    foundation::BlockingPool pool_{1};
    services::MailAccountDiscoveryService discovery_ = testkit::offlineDiscoveryService(mainExecutor());
};

TEST_F(AccountSetupTest, StepsFooterAndFocusFollowTheWizardsOrder) {
    auto model = makeModel();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::account);
    EXPECT_EQ(title(model->currentStep()), "Account");
    EXPECT_EQ(model->stepProgressText(), "Step 1 of 3");
    EXPECT_EQ(model->statusAnnouncement(), "Account, step 1 of 3");
    EXPECT_FALSE(model->showsBackButton());
    EXPECT_FALSE(model->isPrimaryActionEnabled());
    EXPECT_EQ(model->primaryActionTitle(), "Continue");
    EXPECT_EQ(model->primaryActionToolTip(), "Enter the name recipients should see.");
    EXPECT_EQ(model->focusedField(), AccountSetupField::displayName);

    fillAccountStep(*model);
    ASSERT_TRUE(model->isPrimaryActionEnabled());
    model->performPrimaryAction();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::servers);
    EXPECT_EQ(model->focusedField(), AccountSetupField::imapHost);
    EXPECT_EQ(model->statusAnnouncement(), "Servers, step 2 of 3");
    EXPECT_EQ(model->imapPort(), "993");
    EXPECT_EQ(model->smtpPort(), "465");
    EXPECT_TRUE(model->imapUseImplicitTLS());
    EXPECT_TRUE(model->smtpUseImplicitTLS());

    model->performPrimaryAction();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::verification);
    EXPECT_EQ(model->focusedField(), AccountSetupField::verifyConnection);
    EXPECT_EQ(model->primaryActionTitle(), "Verify");
    EXPECT_EQ(model->progressAccessibilityLabel(), "Verify, step 3 of 3");
    model->advanceStep();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::verification);

    model->goBack();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::servers);
    model->goBack();
    model->goBack();
    EXPECT_EQ(model->currentStep(), AccountSetupStep::account);
    EXPECT_EQ(model->displayName(), "Alice") << "going back keeps every input";

    EXPECT_EQ(accountSetupStepFromRawValue(2), AccountSetupStep::verification);
    EXPECT_EQ(accountSetupStepFromRawValue(3), std::nullopt);
    EXPECT_EQ(accountSetupAuthenticationMethodFromRawValue("oauth2"), AccountSetupAuthenticationMethod::oauth2);
    EXPECT_EQ(accountSetupAuthenticationMethodFromRawValue("OAuth2"), std::nullopt);
}

TEST_F(AccountSetupTest, PortAndHostRules) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> ports{
        {"993", 993},     {"0993", 993},
        {"+993", 993},    {"1", 1},
        {"65535", 65535}, {"0", {}},
        {"65536", {}},    {"-1", {}},
        {"+", {}},        {"99a", {}},
        {"", {}},         {" 993", {}},
        {"993 ", {}},     {"9223372036854775808", {}},
        {"-993", {}},
    };
    for (const auto& [text, expected] : ports)
        EXPECT_EQ(parsePortNumber(text), expected) << '"' << text << '"';

    const std::vector<std::pair<std::string, bool>> hosts{
        {"imap.example.org", true},  {"  imap.example.org \n", true}, {"   ", false}, {"", false},
        {"imap example.org", false}, {"imap\texample.org", false},
    };
    for (const auto& [text, expected] : hosts)
        EXPECT_EQ(isValidServerHost(text), expected) << '"' << text << '"';
}

TEST_F(AccountSetupTest, ValidationMessagesNameTheFirstProblemOfTheStep) {
    struct Case {
        std::string name;
        std::function<void(AccountSetupModel&)> edit;
        std::optional<std::string> message;
    };
    const std::vector<Case> accountCases{
        {"complete", [](auto&) {}, std::nullopt},
        {"blank name", [](auto& m) { m.setDisplayName(" \n"); }, "Enter the name recipients should see."},
        {"bad address", [](auto& m) { m.setEmailAddress("alice"); }, "Enter a valid email address."},
        {"address with spaces", [](auto& m) { m.setEmailAddress("  Alice@Example.org "); }, std::nullopt},
        {"blank user", [](auto& m) { m.setUsername("  "); }, "Enter the account username."},
        {"no password", [](auto& m) { m.setPassword(""); }, "Enter a password or app password."},
        {"password of spaces", [](auto& m) { m.setPassword("   "); }, std::nullopt},
        {"name and address",
         [](auto& m) {
             m.setDisplayName("");
             m.setEmailAddress("x");
         },
         "Enter the name recipients should see."},
    };
    for (const auto& c : accountCases) {
        auto model = makeModel();
        fillAccountStep(*model);
        c.edit(*model);
        EXPECT_EQ(model->validationMessage(), c.message) << c.name;
        EXPECT_EQ(model->isCurrentStepComplete(), !c.message) << c.name;
    }

    const std::vector<Case> serverCases{
        {"complete", [](auto&) {}, std::nullopt},
        {"imap port 0", [](auto& m) { m.setImapPort("0"); }, "Enter an IMAP port from 1 through 65535."},
        {"imap port 65536", [](auto& m) { m.setImapPort("65536"); }, "Enter an IMAP port from 1 through 65535."},
        {"imap port with space", [](auto& m) { m.setImapPort(" 993"); }, "Enter an IMAP port from 1 through 65535."},
        {"imap host hides port",
         [](auto& m) {
             m.setImapHost("a b");
             m.setImapPort("x");
         },
         "Enter a valid IMAP server."},
        {"smtp host", [](auto& m) { m.setSmtpHost(" "); }, "Enter a valid SMTP server."},
        {"smtp port", [](auto& m) { m.setSmtpPort("70000"); }, "Enter an SMTP port from 1 through 65535."},
        {"separate smtp user",
         [](auto& m) {
             m.setSmtpUsesIncomingCredentials(false);
             m.setSmtpUsername(" ");
         },
         "Enter the outgoing mail username."},
        {"separate smtp password", [](auto& m) { m.setSmtpUsesIncomingCredentials(false); },
         "Enter the outgoing mail password or app password."},
        {"shared credentials ignore the smtp fields",
         [](auto& m) {
             m.setSmtpUsername("");
             m.setSmtpPassword("");
         },
         std::nullopt},
    };
    for (const auto& c : serverCases) {
        auto model = makeModel();
        fillAccountStep(*model);
        model->advanceStep();
        c.edit(*model);
        EXPECT_EQ(model->validationMessage(), c.message) << c.name;
        EXPECT_EQ(model->isPrimaryActionEnabled(), !c.message) << c.name;
    }
}

// With credentials, through the kit's provider: AccountSetupOAuthTest.
TEST_F(AccountSetupTest, OAuth2NeedsCredentialsAndIgnoresThePassword) {
    auto model = makeModel({OAuth2Provider::google});
    fillAccountStep(*model);
    model->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
    model->setPassword("");
    EXPECT_EQ(model->validationMessage(), "Connect the selected OAuth2 provider.");
    EXPECT_EQ(model->oauthActionTitle(), "Connect Google");
    EXPECT_TRUE(model->canAuthorizeOAuth());

    model->setOAuthProvider(OAuth2Provider::yahoo);
    EXPECT_TRUE(model->oauthConfigurationMessage()) << "Yahoo is not configured in this build";
    EXPECT_EQ(model->oauthStatusCallout()->tone, AccountSetupOAuthSignIn::CalloutTone::warning);
    EXPECT_FALSE(model->canAuthorizeOAuth());
    // Pressed anyway: the reason, no browser, and the footer stays usable.
    model->connectOAuth();
    EXPECT_FALSE(model->isAuthorizingOAuth());
    EXPECT_EQ(model->oauthStatusMessage(), model->oauthConfigurationMessage());
    model->setOAuthProvider(OAuth2Provider::google);
    EXPECT_FALSE(model->oauthStatusMessage()) << "a change of provider clears it";
}

TEST_F(AccountSetupTest, WithoutConfiguredProvidersTheMethodIsPassword) {
    auto model = makeModel();
    EXPECT_FALSE(model->showsAuthenticationMethodPicker());
    model->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
    EXPECT_EQ(model->authenticationMethod(), AccountSetupAuthenticationMethod::password);

    auto configured = makeModel({OAuth2Provider::microsoft});
    EXPECT_TRUE(configured->showsAuthenticationMethodPicker());
    configured->setAuthenticationMethod(AccountSetupAuthenticationMethod::oauth2);
    EXPECT_EQ(configured->oauthProvider(), OAuth2Provider::microsoft) << "the first available provider";
}

TEST_F(AccountSetupTest, PresetsByDomain) {
    struct Case {
        std::string address;
        std::string imapHost, imapPort, smtpHost, smtpPort;
        bool imapTLS, smtpTLS;
        std::optional<AccountSetupProvider> provider;
    };
    const std::vector<Case> cases{
        {"a@gmail.com", "imap.gmail.com", "993", "smtp.gmail.com", "465", true, true, AccountSetupProvider::gmail},
        {"a@GoogleMail.com ", "imap.gmail.com", "993", "smtp.gmail.com", "465", true, true,
         AccountSetupProvider::gmail},
        {"a@hotmail.com", "outlook.office365.com", "993", "smtp-mail.outlook.com", "587", true, false,
         AccountSetupProvider::outlook},
        {"a@me.com", "imap.mail.me.com", "993", "smtp.mail.me.com", "587", true, false, AccountSetupProvider::icloud},
        {"a@yahoo.com", "imap.mail.yahoo.com", "993", "smtp.mail.yahoo.com", "465", true, true,
         AccountSetupProvider::yahoo},
        // Subdomains and country domains of a provider are other domains.
        {"a@mail.gmail.com", "imap.mail.gmail.com", "993", "smtp.mail.gmail.com", "465", true, true, std::nullopt},
        {"a@yahoo.co.uk", "imap.yahoo.co.uk", "993", "smtp.yahoo.co.uk", "465", true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        auto model = makeModel();
        model->setEmailAddress(c.address);
        EXPECT_EQ(model->suggestedOAuthProvider(), c.provider) << c.address;
        EXPECT_EQ(model->providerHintText().has_value(), c.provider.has_value()) << c.address;
        EXPECT_EQ(model->imapHost(), c.imapHost) << c.address;
        EXPECT_EQ(model->imapPort(), c.imapPort) << c.address;
        EXPECT_EQ(model->smtpHost(), c.smtpHost) << c.address;
        EXPECT_EQ(model->smtpPort(), c.smtpPort) << c.address;
        EXPECT_EQ(model->imapUseImplicitTLS(), c.imapTLS) << c.address;
        EXPECT_EQ(model->smtpUseImplicitTLS(), c.smtpTLS) << c.address;
    }

    // A Microsoft preset's port and STARTTLS stay when the address moves to
    // an unlisted domain; an address that does not parse changes nothing.
    auto model = makeModel();
    model->setEmailAddress("a@outlook.com");
    model->setEmailAddress("a@example.net");
    EXPECT_EQ(model->smtpHost(), "smtp.example.net");
    EXPECT_EQ(model->smtpPort(), "587");
    EXPECT_FALSE(model->smtpUseImplicitTLS());
    model->setEmailAddress("a@");
    EXPECT_EQ(model->imapHost(), "imap.example.net");
}

TEST_F(AccountSetupTest, UserNamesFollowTheAddressUntilTheUserChangesThem) {
    auto model = makeModel();
    model->setEmailAddress("a");
    model->setEmailAddress("al");
    EXPECT_EQ(model->username(), "al");
    EXPECT_EQ(model->smtpUsername(), "al");

    model->setUsername("alice-login");
    model->setEmailAddress("ali");
    EXPECT_EQ(model->username(), "alice-login");
    EXPECT_EQ(model->smtpUsername(), "ali");

    model->setUsername("");
    model->setEmailAddress(" alice@example.org");
    EXPECT_EQ(model->username(), " alice@example.org") << "taken as typed";

    // Switching the shared SMTP credentials off copies the user name into an
    // empty SMTP user name only; switching back clears nothing.
    model->setSmtpUsername("");
    model->setSmtpUsesIncomingCredentials(false);
    EXPECT_EQ(model->smtpUsername(), " alice@example.org");
    model->setSmtpUsesIncomingCredentials(true);
    model->setSmtpUsername("  ");
    model->setSmtpPassword("smtp-secret");
    model->setSmtpUsesIncomingCredentials(false);
    EXPECT_EQ(model->smtpUsername(), "  ");
    EXPECT_EQ(model->smtpPassword(), "smtp-secret");
}

TEST_F(AccountSetupTest, ASecurityChangeMovesOnlyTheOtherModesStandardPort) {
    struct Case {
        bool imap;
        std::string port;
        bool implicitTLS;
        std::string expected;
    };
    const std::vector<Case> cases{
        {true, "993", false, "143"},   {true, "143", true, "993"},     {true, "1993", false, "1993"},
        {true, "0993", false, "0993"}, {false, "465", false, "587"},   {false, "587", true, "465"},
        {false, "1465", true, "1465"}, {false, "2525", false, "2525"},
    };
    for (const auto& c : cases) {
        for (const bool expanded : {false, true}) {
            auto model = makeModel();
            model->setShowsSecurityOptions(expanded);
            if (c.imap) {
                model->setImapUseImplicitTLS(!c.implicitTLS);
                model->setImapPort(c.port);
                model->setImapUseImplicitTLS(c.implicitTLS);
                EXPECT_EQ(model->imapPort(), c.expected) << c.port << " expanded " << expanded;
            } else {
                model->setSmtpUseImplicitTLS(!c.implicitTLS);
                model->setSmtpPort(c.port);
                model->setSmtpUseImplicitTLS(c.implicitTLS);
                EXPECT_EQ(model->smtpPort(), c.expected) << c.port << " expanded " << expanded;
            }
        }
    }
}

TEST_F(AccountSetupTest, SnapshotsCompareTheInputsExactlyAsTyped) {
    auto model = makeModel({OAuth2Provider::google});
    fillAccountStep(*model);
    model->setImapHost("imap.example.org");
    const auto base = model->makeVerificationSnapshot();

    const std::vector<std::pair<std::string, std::function<void(AccountSetupModel&)>>> edits{
        {"display name", [](auto& m) { m.setDisplayName(m.displayName() + " "); }},
        {"address", [](auto& m) { m.setEmailAddress(m.emailAddress() + " "); }},
        {"user name", [](auto& m) { m.setUsername(m.username() + " "); }},
        {"password", [](auto& m) { m.setPassword(m.password() + " "); }},
        {"imap host", [](auto& m) { m.setImapHost(m.imapHost() + " "); }},
        {"imap port", [](auto& m) { m.setImapPort("0993"); }},
        {"smtp port", [](auto& m) { m.setSmtpPort(" 465"); }},
        {"smtp password", [](auto& m) { m.setSmtpPassword(" "); }},
        {"shared credentials", [](auto& m) { m.setSmtpUsesIncomingCredentials(false); }},
        {"imap security", [](auto& m) { m.setImapUseImplicitTLS(false); }},
    };
    for (const auto& [name, edit] : edits) {
        auto edited = makeModel({OAuth2Provider::google});
        fillAccountStep(*edited);
        edited->setImapHost("imap.example.org");
        edit(*edited);
        EXPECT_NE(edited->makeVerificationSnapshot(), base) << name;
    }

    // What only changes the view is not an input.
    EXPECT_EQ(model->passwordVisibilityActionTitle(), "Show password");
    model->togglePasswordVisibility();
    EXPECT_EQ(model->passwordVisibilityActionTitle(), "Hide password");
    model->toggleSMTPPasswordVisibility();
    model->setShowsSecurityOptions(true);
    model->setFocusedField(AccountSetupField::smtpPort);
    model->advanceStep();
    EXPECT_EQ(model->makeVerificationSnapshot(), base);

    // The snapshot's log text never carries a secret.
    model->setPassword("hunter2-password");
    auto withTokens = model->makeVerificationSnapshot();
    withTokens.oauthAccessToken = "ya29.access";
    withTokens.oauthRefreshToken = "1//refresh";
    const auto text = withTokens.debugDescription();
    for (const std::string secret : {"hunter2-password", "ya29.access", "1//refresh"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    }
    EXPECT_NE(text.find("alice@example.org"), std::string::npos);
}

TEST_F(AccountSetupTest, UnconfirmedHostsGetNoSecretAndLeaveWithTheirHost) {
    auto model = makeModel();
    fillAccountStep(*model);
    model->setImapHost("imap.provider-hosting.example");
    model->setSmtpHost("smtp.provider-hosting.example");
    model->setHostsAwaitingConfirmation({"imap.provider-hosting.example", "smtp.provider-hosting.example"});
    model->advanceStep();
    model->advanceStep();
    model->performPrimaryAction();
    ASSERT_TRUE(runUntil([&] { return !model->isValidating(); }));
    EXPECT_EQ(model->validationState(),
              ValidationState::failure(
                  "Confirm the server imap.provider-hosting.example before Varek sends your sign-in to it."));
    EXPECT_EQ(model->primaryActionTitle(), "Try Again");
    EXPECT_FALSE(model->verificationTracker().verifiedSnapshot);

    // An edit that takes a host out of use drops it; hosts in use stay.
    model->setImapHost("imap.example.org");
    EXPECT_EQ(model->hostsAwaitingConfirmation(), QStringList{"smtp.provider-hosting.example"});
    EXPECT_EQ(model->hostConfirmationMessage(),
              "Confirm these servers before Varek signs in to them:\nsmtp.provider-hosting.example");
    model->setHostsAwaitingConfirmation({"unrelated.example"});
    EXPECT_TRUE(model->hostsAwaitingConfirmation().isEmpty());
    model->setHostsAwaitingConfirmation({" SMTP.provider-hosting.example"});
    model->confirmAwaitingHosts();
    EXPECT_TRUE(model->hostsAwaitingConfirmation().isEmpty());
    EXPECT_FALSE(model->hostConfirmationMessage());
}

TEST_F(AccountSetupTest, InvalidServerSettingsFailTheRunWithoutAConnection) {
    auto model = makeModel();
    fillAccountStep(*model);
    model->advanceStep();
    model->advanceStep();
    // Reached only by a caller that skips the step checks.
    model->setImapPort("0");
    model->runVerification();
    ASSERT_TRUE(runUntil([&] { return !model->isValidating(); }));
    EXPECT_EQ(model->validationState(),
              ValidationState::failure("Enter valid mail server hostnames and ports from 1 through 65535."));
    EXPECT_EQ(model->statusAnnouncement(),
              "Connection failed. Enter valid mail server hostnames and ports from 1 through 65535.");

    // Saving without a passed test stores nothing and returns to idle.
    model->addAccount();
    EXPECT_EQ(model->validationState(), ValidationState::idle());
    EXPECT_FALSE(model->isSaving());
}

TEST_F(AccountSetupTest, PasswordSelectionIsCutToThePassword) {
    EXPECT_EQ(AccountSetupModel::clampedPasswordSelection(2, 3, 10), std::make_pair(2, 3));
    EXPECT_EQ(AccountSetupModel::clampedPasswordSelection(8, 5, 10), std::make_pair(8, 2));
    EXPECT_EQ(AccountSetupModel::clampedPasswordSelection(12, 1, 10), std::make_pair(10, 0));
}

} // namespace
