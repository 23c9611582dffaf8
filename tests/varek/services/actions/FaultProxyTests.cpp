// The kit's fault proxy against the real Dovecot: each drop point cuts the
// client at the promised moment and leaves the server in the promised state,
// and a hidden capability is gone from what the client is told.
#include "support/FaultProxy.h"
#include "varek/services/imap/IMAPMutationTypes.h"

#include "../imap/ImapServiceTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using testkit::FaultProxy;

namespace {

std::shared_ptr<IMAPService> serviceThrough(const FaultProxy& proxy) {
    IMAPService::Configuration configuration;
    configuration.host = proxy.host();
    configuration.port = proxy.port();
    configuration.useSSL = true;
    return IMAPService::create(network().executor(), configuration, pinsFor(sharedDovecot().caCertPath()));
}

std::int64_t messagesIn(const std::string& path) {
    auto direct = dovecotService();
    run(signIn(direct));
    const auto count = run(direct->selectMailbox(path)).messageCount;
    run(direct->disconnect());
    return count;
}

TEST(FaultProxy, CutsAMoveAtEachPointAndPassesEverythingElse) {
    struct Case {
        FaultProxy::DropPoint point;
        bool serverMoves;
    };
    const std::vector<Case> cases{
        {FaultProxy::DropPoint::beforeCommand, false},
        {FaultProxy::DropPoint::afterCommandSent, true},
        {FaultProxy::DropPoint::afterTaggedAnswer, true},
    };
    FaultProxy proxy(sharedDovecot());
    for (const auto& [point, serverMoves] : cases) {
        SCOPED_TRACE(static_cast<int>(point));
        const auto source = freshMailbox("ProxySource");
        const auto destination = freshMailbox("ProxyDestination");
        seedMessages("bob", source, 1, "proxied");

        auto service = serviceThrough(proxy);
        run(signIn(service));
        run(service->createMailbox(destination));
        const auto epoch = run(service->selectMailbox(source)).uidValidity;
        ASSERT_TRUE(epoch);
        const auto fault = proxy.dropAt(point, "^UID MOVE ");
        const auto cut = failureOf<IMAPMessageMutationError>(service->moveMessages({1}, source, *epoch, destination));
        ASSERT_TRUE(cut);
        EXPECT_EQ(cut->kind(), IMAPMessageMutationError::Case::responseUnknown);
        EXPECT_TRUE(proxy.hasFired(fault));
        EXPECT_FALSE(run(service->isUsable()));

        // The server's side, seen past the proxy: a command cut after it
        // was sent still completes there.
        EXPECT_TRUE(varek::testing::waitUntil([&] { return messagesIn(destination) == (serverMoves ? 1 : 0); },
                                              std::chrono::seconds(30)));
        EXPECT_EQ(messagesIn(source), serverMoves ? 0 : 1);
    }
    EXPECT_EQ(proxy.connectionCount(), cases.size());
    const auto lines = proxy.clientLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("UID MOVE") != std::string::npos; }),
              3);
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(sharedDovecot().user("bob").password) != std::string::npos;
    })) << "no password in the proxy's log";
}

TEST(FaultProxy, HidesACapabilityFromTheClient) {
    FaultProxy proxy(sharedDovecot(), {"MOVE"});
    auto service = serviceThrough(proxy);
    run(signIn(service));
    const auto known = run(service->capabilities());
    EXPECT_FALSE(known.supportsMove);
    EXPECT_TRUE(known.supportsUIDPlus) << "only the hidden one is gone";
    run(service->disconnect());
}

} // namespace
