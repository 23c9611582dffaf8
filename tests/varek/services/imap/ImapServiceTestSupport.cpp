#include "ImapServiceTestSupport.h"

#include "ostrel/imap/session/IMAPServer.h"

#include "support/Command.h"

#include <openssl/ssl.h>

#include <atomic>
#include <fstream>
#include <sstream>

namespace varek::services::testing {

namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StaticPins final : public foundation::TLSPinningStoring {
public:
    explicit StaticPins(std::string pem) : pem_(std::move(pem)) {}
    std::vector<foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
        return {{std::vector<std::uint8_t>(pem_.begin(), pem_.end()), foundation::TLSCertificatePinFormat::pem}};
    }

private:
    std::string pem_;
};

asio::awaitable<void> appendAll(ostrel::imap::IMAPServer* session, std::string login, std::string password,
                                std::string mailbox, int count, std::string stem, int seen) {
    co_await session->connect();
    co_await session->login(login, password);
    try {
        co_await session->createMailbox(ostrel::imap::MailboxName::fromText(mailbox));
    } catch (...) {}
    for (int i = 1; i <= count; ++i) {
        std::string message = "From: Sender <sender@varek.test>\r\nTo: bob@varek.test\r\nSubject: " + stem + " " +
                              std::to_string(i) + "\r\nMessage-ID: <" + stem + "." + std::to_string(i) +
                              "@varek.test>\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\nBody " + std::to_string(i) +
                              "\r\n";
        std::vector<ostrel::imap::Flag> flags;
        if (i <= seen) flags.emplace_back(ostrel::imap::Flag::Kind::seen);
        co_await session->append(std::move(message), ostrel::imap::MailboxName::fromText(mailbox), std::move(flags),
                                 std::nullopt);
    }
    co_await session->disconnect();
}

} // namespace

testkit::DovecotServer& sharedDovecot() {
    static testkit::DovecotServer server;
    static const bool started = (server.start(), true);
    (void)started;
    return server;
}

foundation::NetworkRuntime& network() {
    // OpenSSL first, so that its clean-up at exit runs after the network
    // threads have ended and released their per-thread state.
    static const bool openssl = OPENSSL_init_ssl(0, nullptr) == 1;
    (void)openssl;
    static foundation::NetworkRuntime runtime(2);
    return runtime;
}

std::string freshMailbox(const std::string& stem) {
    static std::atomic<int> counter{0};
    return stem + std::to_string(++counter);
}

std::shared_ptr<const foundation::TLSPinningStoring> pinsFor(const std::string& caCertPath) {
    return std::make_shared<StaticPins>(fileText(caCertPath));
}

std::shared_ptr<IMAPService> dovecotService(bool implicitTLS) {
    auto& server = sharedDovecot();
    IMAPService::Configuration configuration;
    configuration.host = server.host();
    configuration.port = implicitTLS ? server.imapsPort() : server.imapPort();
    configuration.useSSL = implicitTLS;
    return IMAPService::create(network().executor(), configuration, pinsFor(server.caCertPath()));
}

std::shared_ptr<IMAPService> scriptedService(const testkit::ImapScriptServer& server) {
    IMAPService::Configuration configuration;
    configuration.host = server.host();
    configuration.port = server.port();
    configuration.useSSL = true;
    return IMAPService::create(network().executor(), configuration, pinsFor(server.caCertPath()));
}

asio::awaitable<void> signIn(std::shared_ptr<IMAPService> service, std::string login) {
    co_await service->connect();
    co_await service->login(login, sharedDovecot().user(login).password);
}

void seedMessages(const std::string& login, const std::string& mailbox, int count, const std::string& stem, int seen) {
    auto& server = sharedDovecot();
    ostrel::imap::IMAPServer::Configuration configuration;
    configuration.host = server.host();
    configuration.port = server.imapsPort();
    configuration.pinnedCertificates =
        std::vector<ostrel::net::PinnedCertificate>{{fileText(server.caCertPath()), true}};
    auto session = std::make_shared<ostrel::imap::IMAPServer>(network().executor(), configuration);
    run(session->perform([&](ostrel::imap::IMAPServer& s) {
        return appendAll(&s, login, server.user(login).password, mailbox, count, stem, seen);
    }));
}

int openConnections(const std::string& login) {
    const auto who = testkit::runCommand({"doveadm", "-c", sharedDovecot().configPath(), "who", "-1", login});
    int count = 0;
    std::istringstream lines(who.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind(login + " ", 0) == 0 && line.find("imap") != std::string::npos) ++count;
    }
    return count;
}

namespace {

asio::awaitable<void> disconnectOnceCancelled(std::shared_ptr<IMAPService> service) {
    try {
        co_await foundation::sleepFor(std::chrono::hours(1));
    } catch (...) {}
    // A cancelled task awaits nothing more unless it says so.
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await service->disconnect();
}

} // namespace

foundation::Task<void> startCancelledDisconnect(std::shared_ptr<IMAPService> service) {
    auto task = start(disconnectOnceCancelled(std::move(service)));
    task.cancel();
    return task;
}

void expectVarekError(const std::optional<foundation::VarekError>& error, foundation::VarekError::Domain domain,
                      foundation::VarekError::Code code, std::optional<std::string> context) {
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain(), domain) << error->debugDescription();
    EXPECT_EQ(error->code(), code) << error->debugDescription();
    if (context) {
        EXPECT_EQ(error->context(), context);
    }
}

} // namespace varek::services::testing
