// "Discover Settings" through the real discovery service: autoconfig
// documents from the kit's HTTPS server and SRV answers from its DNS server.
// What a result writes, which hosts wait for the user's word, and answers
// that come too late.
#include "varek/viewmodels/AccountSetupSettingsDiscovery.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/URLComponents.h"
#include "varek/viewmodels/AccountSetupModel.h"

#include "../services/accounts/AutoconfigDocuments.h"
#include "support/FreePort.h"
#include "support/ServerProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

using namespace std::chrono_literals;
using namespace varek;
using namespace varek::viewmodels;
using Source = services::MailAccountDiscoveryResult::Source;
using varek::testing::autoconfigDocument;
using varek::testing::autoconfigIMAP;
using varek::testing::autoconfigSMTP;

namespace {

class AccountSetupSettingsDiscoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        docroot = new testkit::TempDir("varek-setup-autoconfig-");
        publish("autoconfig.auto.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("imap.auto.test", "143", "STARTTLS", "%EMAILLOCALPART%") +
                                   autoconfigSMTP("smtp.auto.test", "587", "STARTTLS")));
        publish("autoconfig.foreign.test/mail/config-v1.1.xml",
                autoconfigDocument(autoconfigIMAP("imap.provider.example", "993", "SSL") +
                                   autoconfigSMTP("smtp.foreign.test", "465", "SSL")));
        https = new testkit::ServerProcess({"/usr/bin/python3", testkit::testkitScriptDir() + "/https-server",
                                            "--lifeline", "--docroot", docroot->path().string()});
        std::vector<std::string> dns{"/usr/bin/python3", testkit::testkitScriptDir() + "/dns-server", "--lifeline"};
        // loop.test's servers are this machine, on a port where nothing
        // listens: a sign-in there is refused at once.
        const auto closed = std::to_string(testkit::freePort());
        for (const auto& record : {
                 "_imaps._tcp.loop.test,localhost," + closed + ",0,0",
                 "_submissions._tcp.loop.test,localhost," + closed + ",0,0",
             }) {
            dns.insert(dns.end(), {"--srv", record});
        }
        for (const auto* record : {
                 "_imaps._tcp.srv.test,mail.srv.test,993,0,0",
                 "_submissions._tcp.srv.test,mail.srv.test,465,0,0",
                 "_imaps._tcp.spoofed.test,mail.attacker.example,993,0,0",
                 "_submission._tcp.spoofed.test,smtp.spoofed.test,587,0,0",
                 "_imaps._tcp.slow.test,imap.slow.test,993,0,0",
                 "_submissions._tcp.slow.test,smtp.slow.test,465,0,0",
             }) {
            dns.insert(dns.end(), {"--srv", record});
        }
        dnsServer = new testkit::ServerProcess(dns);
    }
    static void TearDownTestSuite() {
        delete dnsServer;
        delete https;
        delete docroot;
    }

    static void publish(const std::string& path, const std::string& content) {
        const auto file = docroot->path() / path;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
    }

    // Where the local server answers for an autoconfig URL: the host moves
    // into the path; slow.test's first document never comes.
    static std::string served(const std::string& url) {
        const auto origin = "https://" + https->value("host") + ":" + https->value("port");
        const auto parsed = foundation::URLComponents::parse(url);
        const auto host = parsed->host.value_or("");
        if (host == "autoconfig.slow.test") return origin + "/hang";
        return origin + "/files/" + host + parsed->path + "?" + parsed->query.value_or("");
    }

    void SetUp() override {
        discovery.apply = [this](const DiscoveredAccountSettings& settings) { applied.push_back(settings); };
    }

    // Presses the button and waits for the run to end.
    void discover(const std::string& address) {
        discovery.emailAddressChanged(address);
        discovery.discoverSettings(address);
        ASSERT_TRUE(main.runUntil([&] { return !discovery.isDiscoveringSettings(); }, 30s));
    }

    std::vector<std::string> fetched() {
        std::lock_guard guard(lock);
        return fetchedURLs;
    }

    static testkit::TempDir* docroot;
    static testkit::ServerProcess* https;
    static testkit::ServerProcess* dnsServer;
    foundation::HeadlessMainExecutor main;
    foundation::NetworkRuntime network{2};
    foundation::BlockingPool pool{6};
    std::mutex lock;
    std::vector<std::string> fetchedURLs;
    services::MailAccountDiscoveryService service{
        network.executor(),
        [this](std::string url) {
            {
                std::lock_guard guard(lock);
                fetchedURLs.push_back(url);
            }
            auto session = services::autoconfigSessionConfiguration();
            session.caFile = https->value("ca-cert");
            // Short, so that the hanging document ends the wait soon.
            session.stallTimeout = 1s;
            session.totalTimeout = 2s;
            return services::fetchAutoconfigDocument(pool, served(url), session);
        },
        [this](std::string name) {
            return services::resolveSRVRecordsWithDNSService(
                pool, std::move(name),
                services::DNSNameServer{dnsServer->value("host"),
                                        static_cast<std::uint16_t>(std::stoi(dnsServer->value("port")))},
                2s);
        },
        [](std::int64_t lower, std::int64_t) { return lower; }};
    AccountSetupSettingsDiscovery discovery{service, main.executor()};
    std::vector<DiscoveredAccountSettings> applied;
};

testkit::TempDir* AccountSetupSettingsDiscoveryTest::docroot = nullptr;
testkit::ServerProcess* AccountSetupSettingsDiscoveryTest::https = nullptr;
testkit::ServerProcess* AccountSetupSettingsDiscoveryTest::dnsServer = nullptr;

TEST_F(AccountSetupSettingsDiscoveryTest, ResultsFillTheFormAndSayWhereTheyCameFrom) {
    struct Case {
        const char* address;
        DiscoveredAccountSettings settings;
        std::string status;
    };
    const auto settings = [](std::string imap, std::string imapPort, bool imapTLS, std::string smtp,
                             std::string smtpPort, bool smtpTLS, std::string user, std::string smtpUser,
                             Source source) {
        DiscoveredAccountSettings value;
        value.imapHost = std::move(imap);
        value.imapPort = std::move(imapPort);
        value.imapUseImplicitTLS = imapTLS;
        value.smtpHost = std::move(smtp);
        value.smtpPort = std::move(smtpPort);
        value.smtpUseImplicitTLS = smtpTLS;
        value.smtpUsesIncomingCredentials = user == smtpUser;
        value.username = std::move(user);
        value.smtpUsername = std::move(smtpUser);
        value.source = source;
        return value;
    };
    const Case cases[] = {
        {" Ann@Auto.test\n",
         settings("imap.auto.test", "143", false, "smtp.auto.test", "587", false, "ann", "ann@auto.test",
                  Source::httpsAutoconfig),
         "Provider-published settings applied. Test the connection before saving."},
        {"ann@gmail.com",
         settings("imap.gmail.com", "993", true, "smtp.gmail.com", "465", true, "ann@gmail.com", "ann@gmail.com",
                  Source::builtIn),
         "Reviewed provider settings applied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        applied.clear();
        discover(c.address);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0], c.settings);
        EXPECT_EQ(discovery.discoveryStatusMessage(), c.status);
    }
    EXPECT_EQ(fetched().front(), "https://autoconfig.auto.test/mail/config-v1.1.xml?emailaddress=ann@auto.test")
        << "the address goes out trimmed and nothing else with it";
    EXPECT_EQ(fetched().size(), 1u) << "built-in providers need no network";

    // Found nothing: a status line and no field touched.
    applied.clear();
    discover("ann@nothing.test");
    EXPECT_TRUE(applied.empty());
    EXPECT_EQ(discovery.discoveryStatusMessage(),
              "No published settings were found. Enter the server details from your provider.");
    // Editing the address clears the line.
    discovery.emailAddressChanged("ann@nothing.tes");
    EXPECT_FALSE(discovery.discoveryStatusMessage());
}

TEST_F(AccountSetupSettingsDiscoveryTest, DNSAnswersAndForeignHostsWaitForTheUsersWord) {
    const struct {
        const char* address;
        QStringList hosts;
        std::string message;
    } cases[] = {
        {"ann@srv.test",
         {"mail.srv.test"},
         "Confirm these servers before Varek signs in to them:\nmail.srv.test (named by DNS)"},
        {"ann@foreign.test",
         {"imap.provider.example"},
         "Confirm these servers before Varek signs in to them:\nimap.provider.example (outside foreign.test)"},
        {"ann@spoofed.test",
         {"mail.attacker.example", "smtp.spoofed.test"},
         "Confirm these servers before Varek signs in to them:\n"
         "mail.attacker.example (named by DNS, outside spoofed.test)\nsmtp.spoofed.test (named by DNS)"},
        {"ann@auto.test", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        applied.clear();
        discover(c.address);
        ASSERT_EQ(applied.size(), 1u);
        EXPECT_EQ(applied[0].hostsAwaitingConfirmation, c.hosts);
        EXPECT_EQ(applied[0].confirmationMessage, c.message);
    }
    EXPECT_EQ(discovery.discoveryStatusMessage(),
              "Provider-published settings applied. Test the connection before saving.");
    discover("ann@srv.test");
    EXPECT_EQ(discovery.discoveryStatusMessage(), "DNS-published settings applied. Test the connection before saving.");
}

TEST_F(AccountSetupSettingsDiscoveryTest, AnswersForAnAddressNoLongerEnteredAreDropped) {
    // slow.test's document hangs until the fetch gives up; SRV answers then.
    const struct {
        const char* what;
        std::function<void()> meanwhile;
        bool appliedAfterwards;
    } cases[] = {
        {"address edited", [&] { discovery.emailAddressChanged("ann@slow.tes"); }, false},
        {"spaces typed around it", [&] { discovery.emailAddressChanged(" ann@slow.test "); }, true},
        {"discovery cancelled and another started",
         [&] {
             discovery.cancel();
             EXPECT_FALSE(discovery.isDiscoveringSettings());
             discovery.discoverSettings("ann@slow.test");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        applied.clear();
        discovery.emailAddressChanged("ann@slow.test");
        const auto asked = fetched().size();
        discovery.discoverSettings("ann@slow.test");
        EXPECT_TRUE(discovery.isDiscoveringSettings());
        EXPECT_FALSE(discovery.canDiscover("ann@slow.test"));
        discovery.discoverSettings("ann@slow.test"); // a second press does nothing
        ASSERT_TRUE(main.runUntil([&] { return fetched().size() > asked; }));
        c.meanwhile();
        ASSERT_TRUE(main.runUntil([&] { return !discovery.isDiscoveringSettings(); }, 30s));
        EXPECT_EQ(applied.size(), c.appliedAfterwards ? 1u : 0u);
        EXPECT_EQ(discovery.discoveryStatusMessage().has_value(), c.appliedAfterwards);
    }
}

TEST_F(AccountSetupSettingsDiscoveryTest, AnAddressThatIsNoAddressNeverLeaves) {
    for (const char* address : {"ann", "ann@", "@slow.test", " "}) {
        SCOPED_TRACE(address);
        EXPECT_FALSE(discovery.canDiscover(address));
        discovery.discoverSettings(address);
        EXPECT_FALSE(discovery.isDiscoveringSettings());
        EXPECT_EQ(discovery.discoveryStatusMessage(), "Enter a valid email address first.");
    }
    EXPECT_TRUE(fetched().empty());
    EXPECT_TRUE(applied.empty());
}

// The wizard's model around the same service: what an answer writes, and
// what it keeps the sign-in test from doing.
class AccountSetupModelDiscoveryTest : public AccountSetupSettingsDiscoveryTest {
protected:
    void SetUp() override {
        AccountSetupModel::Dependencies dependencies;
        dependencies.mainExecutor = main.executor();
        dependencies.networkExecutor = network.executor();
        dependencies.blockingPool = &pool;
        dependencies.discoveryService = &service;
        model = std::make_unique<AccountSetupModel>(std::move(dependencies), [](const store::Uuid&) {});
        model->setDisplayName("Ann");
        model->setPassword("ann's password");
    }

    void discover(const std::string& address) {
        model->setEmailAddress(address);
        model->discoverSettings();
        EXPECT_TRUE(model->isDiscoveringSettings());
        EXPECT_FALSE(model->areServerSettingsEditable());
        EXPECT_FALSE(model->isEmailAddressEditable());
        EXPECT_FALSE(model->isPrimaryActionEnabled());
        ASSERT_TRUE(main.runUntil([&] { return !model->isDiscoveringSettings(); }, 30s));
    }

    void verify() {
        model->runVerification();
        ASSERT_TRUE(main.runUntil([&] { return !model->isValidating(); }, 60s));
    }

    std::unique_ptr<AccountSetupModel> model;
};

TEST_F(AccountSetupModelDiscoveryTest, AnAnswerFillsTheServersAsDelivered) {
    model->setShowsSecurityOptions(true);
    model->setUsername("typed-by-ann");
    discover("ann@auto.test");
    EXPECT_EQ(model->imapHost(), "imap.auto.test");
    EXPECT_EQ(model->imapPort(), "143");
    EXPECT_FALSE(model->imapUseImplicitTLS());
    EXPECT_EQ(model->smtpHost(), "smtp.auto.test");
    EXPECT_EQ(model->smtpPort(), "587");
    EXPECT_FALSE(model->smtpUseImplicitTLS());
    EXPECT_EQ(model->username(), "ann") << "the answer replaces a typed user name";
    EXPECT_EQ(model->smtpUsername(), "ann@auto.test");
    EXPECT_FALSE(model->smtpUsesIncomingCredentials());
    EXPECT_EQ(model->smtpPassword(), "ann's password") << "separate SMTP credentials start with the password";
    EXPECT_EQ(model->discoveryStatusMessage(),
              "Provider-published settings applied. Test the connection before saving.");
    EXPECT_TRUE(model->hostsAwaitingConfirmation().isEmpty());
    EXPECT_FALSE(model->hostConfirmationMessage());
    EXPECT_TRUE(model->areServerSettingsEditable());

    // The same user name for both servers switches the shared credentials
    // back on; an SMTP password already typed is not overwritten.
    model->setSmtpPassword("smtp password");
    discover("ann@gmail.com");
    EXPECT_TRUE(model->smtpUsesIncomingCredentials());
    EXPECT_EQ(model->username(), "ann@gmail.com");
    EXPECT_EQ(model->smtpPassword(), "smtp password");
    EXPECT_EQ(model->discoveryStatusMessage(), "Reviewed provider settings applied.");
}

TEST_F(AccountSetupModelDiscoveryTest, DNSNamedHostsGetNoSecretUntilTheUserConfirmsThem) {
    discover("ann@loop.test");
    EXPECT_EQ(model->imapHost(), "localhost");
    EXPECT_EQ(model->hostsAwaitingConfirmation(), QStringList{"localhost"});
    EXPECT_EQ(model->hostConfirmationMessage(),
              "Confirm these servers before Varek signs in to them:\nlocalhost (named by DNS, outside loop.test)");
    EXPECT_EQ(model->validationState(), ValidationState::idle());

    verify();
    EXPECT_EQ(model->validationState(),
              ValidationState::failure("Confirm the server localhost before Varek sends your sign-in to it."));

    model->confirmAwaitingHosts();
    EXPECT_FALSE(model->hostConfirmationMessage());
    verify();
    EXPECT_EQ(model->validationState().kind, ValidationState::Kind::failure);
    EXPECT_EQ(model->validationState().message.find("Confirm the server"), std::string::npos)
        << "this time the run went to the server: " << model->validationState().message;
}

TEST_F(AccountSetupModelDiscoveryTest, AnAnswerForAnAddressEditedMeanwhileIsDropped) {
    model->setEmailAddress("ann@slow.test");
    const auto asked = fetched().size();
    model->discoverSettings();
    ASSERT_TRUE(main.runUntil([&] { return fetched().size() > asked; }));
    model->setEmailAddress("ann@slow.tes");
    ASSERT_TRUE(main.runUntil([&] { return !model->isDiscoveringSettings(); }, 30s));
    EXPECT_EQ(model->imapHost(), "imap.slow.tes") << "the edit's own server guess stays";
    EXPECT_TRUE(model->hostsAwaitingConfirmation().isEmpty());
    EXPECT_FALSE(model->discoveryStatusMessage());

    // An address that is none never leaves the wizard.
    model->setEmailAddress("ann");
    EXPECT_FALSE(model->canDiscoverSettings());
    model->discoverSettings();
    EXPECT_FALSE(model->isDiscoveringSettings());
    EXPECT_EQ(model->discoveryStatusMessage(), "Enter a valid email address first.");
}

TEST(DiscoveredAccountSettings, UserNamesAreOneWhenTheyMatchTrimmedAndAreWrittenAsDelivered) {
    services::MailAccountDiscoveryResult result;
    result.incoming = {"imap.x.test", 993, services::DiscoveredMailSecurity::implicitTLS, " ann@x.test"};
    result.outgoing = {"smtp.x.test", 587, services::DiscoveredMailSecurity::startTLS, "ann@x.test\n"};
    auto settings = DiscoveredAccountSettings::from(result, "ann@x.test");
    EXPECT_TRUE(settings.smtpUsesIncomingCredentials);
    EXPECT_EQ(settings.username, " ann@x.test");
    EXPECT_EQ(settings.smtpUsername, "ann@x.test\n");

    result.outgoing.username = "ann";
    EXPECT_FALSE(DiscoveredAccountSettings::from(result, "ann@x.test").smtpUsesIncomingCredentials);
}

} // namespace
