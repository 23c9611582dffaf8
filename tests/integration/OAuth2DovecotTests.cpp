// Bearer tokens from the kit's OAuth2 provider sign in to a Dovecot whose
// oauth2 passdb asks that provider (RFC 7662 introspection): XOAUTH2 through
// the IMAP session, OAUTHBEARER on the wire, and the refusals that show the
// token is really checked.
#include "varek/foundation/Base64.h"

#include "ImapSessionSupport.h"
#include "LineClient.h"
#include "LoopbackServers.h"
#include "support/DovecotServer.h"
#include "support/OAuthProvider.h"

#include <nlohmann/json.hpp>

using namespace ostrel::imap;
using varek::integration::drive;
using varek::integration::failureOf;
using varek::integration::fileText;
using varek::integration::LineClient;
using varek::integration::runTask;

namespace {

class OAuth2Dovecot : public testing::Test {
protected:
    static void SetUpTestSuite() {
        provider = new varek::testkit::OAuthProvider();
        provider->start();
        server = new varek::testkit::DovecotServer();
        server->start({}, provider->dovecotVariant());
    }
    static void TearDownTestSuite() {
        delete server;
        delete provider;
        server = nullptr;
        provider = nullptr;
    }

    static std::string accessTokenFor(const std::string& login) {
        return nlohmann::json::parse(provider->issueTokens(login)).at("access_token").get<std::string>();
    }

    std::unique_ptr<IMAPServer> session(bool implicitTls) {
        IMAPServer::Configuration settings;
        settings.host = server->host();
        settings.port = implicitTls ? server->imapsPort() : server->imapPort();
        settings.useImplicitTLS = implicitTls;
        settings.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(server->caCertPath()), true}};
        return std::make_unique<IMAPServer>(io.get_executor(), settings);
    }

    // One AUTHENTICATE OAUTHBEARER (RFC 7628) with the token as initial
    // response; returns the server's tagged reply, after answering a
    // failure challenge with the empty response the RFC asks for.
    static std::string oauthBearer(const std::string& user, const std::string& token) {
        return runTask([&]() -> asio::awaitable<std::string> {
            LineClient client(co_await asio::this_coro::executor, server->caCertPath());
            co_await client.connectTls(server->host(), server->imapsPort());
            co_await client.readLine();
            const std::string message = "n,a=" + user + ",\x01host=" + server->host() +
                                        "\x01port=" + std::to_string(server->imapsPort()) + "\x01" + "auth=Bearer " +
                                        token + "\x01\x01";
            co_await client.writeLine("a AUTHENTICATE OAUTHBEARER " + varek::foundation::base64Encoded(message));
            auto reply = co_await client.readLine();
            if (reply.starts_with("+ ")) {
                co_await client.writeLine("\x01");
                reply = co_await client.readUntil("a ");
            } else if (!reply.starts_with("a ")) {
                reply = co_await client.readUntil("a ");
            }
            co_return reply;
        }());
    }

    asio::io_context io;
    static varek::testkit::OAuthProvider* provider;
    static varek::testkit::DovecotServer* server;
};

varek::testkit::OAuthProvider* OAuth2Dovecot::provider = nullptr;
varek::testkit::DovecotServer* OAuth2Dovecot::server = nullptr;

TEST_F(OAuth2Dovecot, XOAUTH2SignsInWithAnIssuedTokenOverEitherTls) {
    const auto& alice = server->user("alice");
    for (bool implicitTls : {true, false}) {
        SCOPED_TRACE(implicitTls ? "implicit TLS" : "STARTTLS");
        auto imap = session(implicitTls);
        drive(io, imap->executor(), imap->connect());
        ASSERT_TRUE(imap->hasCapability("AUTH=XOAUTH2"));
        drive(io, imap->executor(), imap->authenticateXOAUTH2(alice.address, accessTokenFor(alice.address)));
        ASSERT_TRUE(imap->authenticationState().has_value());
        EXPECT_FALSE(drive(io, imap->executor(), imap->selectMailbox(MailboxName::fromText("INBOX"))).isReadOnly);
        drive(io, imap->executor(), imap->logout());
    }
    // Password logins still work beside the tokens.
    auto imap = session(true);
    drive(io, imap->executor(), imap->connect());
    drive(io, imap->executor(), imap->login(alice.login, alice.password));
}

TEST_F(OAuth2Dovecot, XOAUTH2RefusesTokensTheProviderDoesNotVouchFor) {
    const auto& alice = server->user("alice");
    const auto& bob = server->user("bob");
    const struct {
        const char* what;
        std::string user;
        std::string token;
    } cases[] = {
        {"unknown token", alice.address, "not-a-token-of-the-provider"},
        {"another user's token", alice.address, accessTokenFor(bob.address)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto imap = session(true);
        drive(io, imap->executor(), imap->connect());
        auto refused = failureOf<IMAPError>(io, imap->executor(), imap->authenticateXOAUTH2(c.user, c.token));
        ASSERT_TRUE(refused);
        EXPECT_FALSE(imap->authenticationState().has_value());
    }
}

TEST_F(OAuth2Dovecot, OAuthBearerSignsInAndAnExpiredTokenIsRefused) {
    const auto& bob = server->user("bob");
    const auto live = oauthBearer(bob.address, accessTokenFor(bob.address));
    EXPECT_TRUE(live.starts_with("a OK")) << live;

    provider->setTokenLifetime(-1);
    const auto expired = accessTokenFor(bob.address);
    provider->setTokenLifetime(3600);
    const auto refused = oauthBearer(bob.address, expired);
    EXPECT_TRUE(refused.starts_with("a NO")) << refused;
}

} // namespace
