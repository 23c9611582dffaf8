// The IMAP service against the kit's Dovecot: sign-in, capabilities,
// selection, header pages over a large mailbox, searches, mailbox management.
#include "ImapServiceTestSupport.h"
#include "ostrel/imap/session/IMAPServer.h"
#include "support/Command.h"
#include <algorithm>

using namespace varek::services;
using namespace varek::services::testing;
using varek::foundation::VarekError;

namespace {

class ImapServiceDovecot : public ::testing::Test {
protected:
    void TearDown() override {
        if (service) run(service->disconnect());
    }
    std::shared_ptr<IMAPService> service = dovecotService();
};

std::vector<std::uint32_t> uidRange(std::uint32_t first, std::uint32_t last) {
    std::vector<std::uint32_t> uids;
    for (auto uid = first; uid <= last; ++uid) uids.push_back(uid);
    return uids;
}

TEST_F(ImapServiceDovecot, SignsInWithPasswordOverEitherWayIntoTLSAndReadsCapabilitiesOnce) {
    for (bool implicitTLS : {true, false}) {
        auto signedIn = dovecotService(implicitTLS);
        run(signIn(signedIn));
        const auto state = run(signedIn->connectionState());
        EXPECT_TRUE(state.isConnected);
        EXPECT_EQ(state.configuredResponseLiteralLimitBytes, IMAPService::defaultLiteralLimitBytes);
        EXPECT_EQ(state.server->minimumCommandTimeoutSeconds(), 65);
        // A second connect is a no-op on the same session.
        run(signedIn->connect());
        EXPECT_EQ(run(signedIn->connectionState()).server, state.server);

        EXPECT_TRUE(run(signedIn->refreshCapabilities()));
        const auto capabilities = run(signedIn->capabilities());
        EXPECT_TRUE(capabilities.supportsIdle);
        EXPECT_TRUE(capabilities.supportsUIDPlus);
        EXPECT_NE(std::find(capabilities.raw.begin(), capabilities.raw.end(), "IMAP4REV1"), capabilities.raw.end());
        const auto tags = state.server->commandTagCounter();
        run(signedIn->capabilities());
        EXPECT_EQ(state.server->commandTagCounter(), tags) << "known capabilities are not asked again";
        run(signedIn->disconnect());
        EXPECT_FALSE(run(signedIn->connectionState()).isConnected);
        EXPECT_FALSE(run(signedIn->refreshCapabilities()));
    }
}

TEST_F(ImapServiceDovecot, WrongPasswordIsInvalidCredentialsAndKeepsTheConnection) {
    run(service->connect());
    auto failure = failureOf<VarekError>(service->login("bob", "not-the-password"));
    expectVarekError(failure, VarekError::Domain::authentication, VarekError::Code::invalidCredentials, "IMAP");
    EXPECT_TRUE(run(service->connectionState()).isConnected);
    run(service->login("bob", sharedDovecot().user("bob").password));
}

TEST_F(ImapServiceDovecot, OperationsWithoutAConnectionFailAtOnce) {
    const auto notConnected = [](auto work) {
        expectVarekError(failureOf<VarekError>(std::move(work)), VarekError::Domain::imap,
                         VarekError::Code::notConnected);
    };
    notConnected(service->login("bob", "x"));
    notConnected(service->listMailboxes());
    notConnected(service->selectMailbox("INBOX"));
    notConnected(service->fetchHeadersForUIDs("INBOX", {1}));
    notConnected(service->capabilities());
    EXPECT_FALSE(run(service->isUsable()));
    // Disconnecting a service that never connected touches nothing.
    run(service->disconnect());
}

TEST_F(ImapServiceDovecot, ConnectionFailuresAreRetriedThenReportedAsNetworkErrors) {
    IMAPService::Configuration configuration;
    configuration.host = sharedDovecot().host();
    configuration.port = 1; // nothing listens there
    auto unreachable = IMAPService::create(network().executor(), configuration, pinsFor(sharedDovecot().caCertPath()));
    auto failure = failureOf<VarekError>(unreachable->connect());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), VarekError::Domain::network);
    EXPECT_EQ(failure->context(), "IMAP");
    EXPECT_FALSE(run(unreachable->connectionState()).isConnected);
}

TEST_F(ImapServiceDovecot, TheAccountLiteralLimitIsCappedAndDefaulted) {
    const struct {
        std::optional<std::int64_t> account;
        std::int64_t session;
    } cases[] = {{200ll << 20, 100ll << 20}, {10ll << 20, 10ll << 20}, {std::nullopt, 50ll << 20}, {0, 50ll << 20}};
    for (const auto& c : cases) {
        auto configuration = service->configuration();
        configuration.responseLiteralSizeLimitBytes = c.account;
        auto limited = IMAPService::create(network().executor(), configuration, pinsFor(sharedDovecot().caCertPath()));
        run(limited->connect());
        const auto state = run(limited->connectionState());
        EXPECT_EQ(state.configuredResponseLiteralLimitBytes, c.session);
        EXPECT_EQ(state.server->responseLiteralSizeLimit(), c.session);
        run(limited->disconnect());
    }
}

namespace {
class BrokenPins final : public varek::foundation::TLSPinningStoring {
public:
    std::vector<varek::foundation::TLSCertificatePin> pinnedCertificates(std::string_view) const override {
        const std::string text = "-----BEGIN CERTIFICATE-----\nnot a certificate\n-----END CERTIFICATE-----\n";
        return {{std::vector<std::uint8_t>(text.begin(), text.end()), varek::foundation::TLSCertificatePinFormat::pem}};
    }
};
} // namespace

TEST_F(ImapServiceDovecot, AnUnreadablePinFailsTheConnectBeforeAnyAttempt) {
    auto pinned = IMAPService::create(network().executor(), service->configuration(), std::make_shared<BrokenPins>());
    const auto failure = failureOf<VarekError>(pinned->connect());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->domain(), VarekError::Domain::network);
    EXPECT_EQ(failure->context(), "IMAP");
    EXPECT_FALSE(run(pinned->connectionState()).server);
}

TEST_F(ImapServiceDovecot, SelectionCountsUnreadAndNamesTheLastComponent) {
    const auto mailbox = freshMailbox("Archive/Select");
    seedMessages("bob", mailbox, 5, "select", 2);
    run(signIn(service));
    const auto info = run(service->selectMailbox(mailbox));
    EXPECT_EQ(info.path, mailbox);
    EXPECT_EQ(info.name, mailbox.substr(mailbox.find('/') + 1));
    EXPECT_EQ(info.delimiter, "/");
    EXPECT_EQ(info.specialUse, varek::model::MailboxType::other);
    EXPECT_EQ(info.messageCount, 5);
    EXPECT_EQ(info.unreadCount, 3);
    EXPECT_TRUE(info.uidValidity.has_value());
    EXPECT_EQ(info.uidNext, 6u);
    EXPECT_FALSE(info.isSubscribed.has_value());
    const auto state = run(service->connectionState());
    EXPECT_EQ(state.currentMailbox, mailbox);
    EXPECT_EQ(state.selectedConnectionGeneration, state.server->connectionGeneration());
}

TEST_F(ImapServiceDovecot, ASelectionFromAnEarlierChannelIsMadeAgain) {
    const auto mailbox = freshMailbox("Reselect");
    seedMessages("bob", mailbox, 3, "reselect");
    run(signIn(service));
    run(service->selectMailbox(mailbox));
    auto session = run(service->connectionState()).server;
    const auto before = session->connectionGeneration();

    // The server drops the connection; the session opens a new channel and
    // signs in again by itself, where nothing is selected.
    const auto kicked = varek::testkit::runCommand({"doveadm", "-c", sharedDovecot().configPath(), "kick", "bob"});
    ASSERT_EQ(kicked.exitStatus, 0) << kicked.output;
    ASSERT_TRUE(varek::testing::waitUntil([&] {
        return !run(session->perform([](ostrel::imap::IMAPServer& s) -> asio::awaitable<bool> {
            return [](ostrel::imap::IMAPServer* server) -> asio::awaitable<bool> {
                co_return server->isConnected();
            }(&s);
        }));
    }));
    run(session->perform([](ostrel::imap::IMAPServer& s) {
        return [](ostrel::imap::IMAPServer* server) -> asio::awaitable<void> {
            co_await server->connect();
            co_await server->reauthenticate();
        }(&s);
    }));
    ASSERT_GT(session->connectionGeneration(), before);

    const auto headers = run(service->fetchHeadersInUIDRange(mailbox, 1, 3));
    EXPECT_EQ(uidsOf(headers), uidRange(1, 3));
    EXPECT_EQ(run(service->connectionState()).selectedConnectionGeneration, session->connectionGeneration());
}

TEST_F(ImapServiceDovecot, AThousandTwoHundredMessagesAreReadInPagesOfAtMostFiveHundred) {
    const auto mailbox = freshMailbox("Large");
    seedMessages("bob", mailbox, 1200, "note");
    run(signIn(service));

    // Not selected yet: the page selects first and uses the fresh count,
    // not the stale one passed in.
    IMAPMailboxInfo stale;
    stale.messageCount = 3;
    auto newest = run(service->fetchRecentHeaders(mailbox, stale, 500));
    EXPECT_EQ(uidsOf(newest), uidRange(701, 1200));
    const auto& last = newest.back();
    EXPECT_EQ(last.subject, "note 1200");
    EXPECT_EQ(last.fromAddress.find("sender@varek.test") != std::string::npos, true) << last.fromAddress;
    EXPECT_EQ(last.messageId, "<note.1200@varek.test>");
    EXPECT_EQ(last.toAddresses.size(), 1u);
    EXPECT_FALSE(last.flags.contains(IMAPMessageFlags::seen));

    const auto info = run(service->selectMailbox(mailbox));
    EXPECT_EQ(uidsOf(run(service->fetchRecentHeaders(mailbox, info, 50))), uidRange(1151, 1200));
    EXPECT_TRUE(run(service->fetchRecentHeaders(mailbox, info, 0)).empty());

    // Older windows by UID.
    EXPECT_EQ(uidsOf(run(service->fetchHeadersInUIDRange(mailbox, 201, 700))), uidRange(201, 700));
    EXPECT_EQ(uidsOf(run(service->fetchHeadersInUIDRange(mailbox, 1, 200))), uidRange(1, 200));
    EXPECT_EQ(uidsOf(run(service->fetchHeadersForUIDs(mailbox, {5, 3, 5}))), (std::vector<std::uint32_t>{3, 5}));
    EXPECT_EQ(run(service->searchAllUIDs(mailbox)).size(), 1200u);
}

TEST_F(ImapServiceDovecot, OverLargeUIDRequestsAreRefusedBeforeAnythingIsSent) {
    run(signIn(service));
    const auto session = run(service->connectionState()).server;
    const auto tags = session->commandTagCounter();
    const auto refused = [](auto work) {
        expectVarekError(failureOf<VarekError>(std::move(work)), VarekError::Domain::imap,
                         VarekError::Code::fetchFailed, "UID header page exceeds the local safety limit");
    };
    refused(service->fetchHeadersInUIDRange("INBOX", 1, 501));
    refused(service->fetchHeadersForUIDs("INBOX", uidRange(1, 501)));
    EXPECT_TRUE(run(service->fetchHeadersForUIDs("INBOX", {})).empty());
    EXPECT_EQ(session->commandTagCounter(), tags);
    EXPECT_FALSE(run(service->connectionState()).currentMailbox.has_value());
}

TEST_F(ImapServiceDovecot, SearchesReturnHighestUIDFirst) {
    const auto mailbox = freshMailbox("Search");
    seedMessages("bob", mailbox, 6, "findme");
    run(signIn(service));
    const auto bySubject = run(service->searchMessages("findme", varek::model::SearchScope::subject, mailbox));
    EXPECT_EQ(bySubject.uids, (std::vector<std::uint32_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_TRUE(bySubject.uidValidity.has_value());
    const auto anywhere = run(service->searchMessages("Body 4", varek::model::SearchScope::all, mailbox));
    EXPECT_EQ(anywhere.uids, (std::vector<std::uint32_t>{4}));
    const auto blank = run(service->searchMessages("  \n", varek::model::SearchScope::all, mailbox));
    EXPECT_EQ(blank.uidValidity, bySubject.uidValidity);
    EXPECT_TRUE(blank.uids.empty());
}

TEST_F(ImapServiceDovecot, MailboxManagementAndSubscriptions) {
    run(signIn(service));
    const auto parent = freshMailbox("Projects");
    const auto child = parent + "/Plans";
    run(service->selectMailbox("INBOX"));
    run(service->createMailbox(child));
    // Management leaves the selected mailbox first.
    EXPECT_FALSE(run(service->connectionState()).currentMailbox.has_value());
    run(service->setMailboxSubscription(true, child));
    run(service->renameMailbox(child, parent + "/Done"));

    auto listed = run(service->listMailboxes());
    const auto find = [&](const std::string& path) {
        return std::find_if(listed.begin(), listed.end(), [&](const auto& info) { return info.path == path; });
    };
    ASSERT_NE(find("INBOX"), listed.end());
    EXPECT_EQ(find("INBOX")->specialUse, varek::model::MailboxType::inbox);
    EXPECT_EQ(find("INBOX")->delimiter, "/");
    ASSERT_NE(find(parent + "/Done"), listed.end());
    EXPECT_EQ(find(parent + "/Done")->isSubscribed, false) << "the subscription stays with the old name";
    EXPECT_EQ(find(parent), listed.end()) << "a container that is no mailbox is not listed";
    ASSERT_NE(find("Sent"), listed.end());
    EXPECT_EQ(find("Sent")->specialUse, varek::model::MailboxType::sent);

    run(service->setMailboxSubscription(true, parent + "/Done"));
    listed = run(service->listMailboxes());
    EXPECT_EQ(find(parent + "/Done")->isSubscribed, true);
    run(service->deleteMailbox(parent + "/Done"));
    listed = run(service->listMailboxes());
    EXPECT_EQ(find(parent + "/Done"), listed.end());
}

TEST_F(ImapServiceDovecot, DisconnectFromACancelledTaskStillClosesTheConnection) {
    auto alice = dovecotService();
    run(signIn(alice, "alice"));
    ASSERT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 1; }));
    auto closing = startCancelledDisconnect(alice);
    finish(closing);
    const auto state = run(alice->connectionState());
    EXPECT_FALSE(state.isConnected);
    EXPECT_FALSE(state.server);
    EXPECT_TRUE(varek::testing::waitUntil([] { return openConnections("alice") == 0; }));
}

} // namespace
