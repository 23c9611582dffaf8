// Flag stores, moves, copies, deletion, the move with its stage, the
// mutation observation, remote drafts, the Sent copy lookup and header
// searches, against the kit's Dovecot and against Dovecots that advertise
// no MOVE (and no UIDPLUS).
#include "ostrel/imap/types/SearchCriteria.h"

#include "ImapServiceTestSupport.h"
#include "support/ImapScriptServer.h"

#include <algorithm>

using namespace varek::services;
using namespace varek::services::testing;
using ostrel::imap::MessageMoveMethod;
using ostrel::imap::MessageMoveStage;
using varek::foundation::VarekError;
using Command = IMAPMessageMutationCommand;

namespace {

std::string message(const std::string& messageID, const std::string& subject = "test",
                    const std::string& extraHeaders = "") {
    return "From: a@example.test\r\nTo: bob@example.test\r\nSubject: " + subject + "\r\nMessage-ID: " + messageID +
           "\r\n" + extraHeaders + "\r\nbody\r\n";
}

// What a raw SEARCH of the service's own session finds, for checks that
// the service's answers do not cover (keywords).
std::vector<std::uint32_t> rawSearch(IMAPService& service, ostrel::imap::SearchCriteria criteria) {
    const auto session = run(service.connectionState()).server;
    const auto found = run(session->perform(
        [&](ostrel::imap::IMAPServer& server) { return server.search<ostrel::imap::UID>(std::nullopt, {criteria}); }));
    std::vector<std::uint32_t> uids;
    for (const auto uid : found.toArray())
        uids.push_back(uid.value);
    return uids;
}

std::shared_ptr<IMAPService> serviceOn(const varek::testkit::DovecotServer& server) {
    IMAPService::Configuration configuration;
    configuration.host = server.host();
    configuration.port = server.imapsPort();
    auto service = IMAPService::create(network().executor(), configuration, pinsFor(server.caCertPath()));
    run([](std::shared_ptr<IMAPService> s, std::string password) -> asio::awaitable<void> {
        co_await s->connect();
        co_await s->login("bob", password);
    }(service, server.user("bob").password));
    return service;
}

// A Dovecot whose capability list leaves out `dropped`.
varek::testkit::DovecotServer& dovecotWithout(const std::vector<std::string>& dropped) {
    static std::map<std::vector<std::string>, std::unique_ptr<varek::testkit::DovecotServer>> servers;
    auto& server = servers[dropped];
    if (!server) {
        auto probe = dovecotService();
        run(signIn(probe));
        std::string capabilities;
        for (const auto& token : run(probe->capabilities()).raw) {
            if (std::find(dropped.begin(), dropped.end(), token) != dropped.end()) continue;
            capabilities += (capabilities.empty() ? "" : " ") + token;
        }
        run(probe->disconnect());
        server = std::make_unique<varek::testkit::DovecotServer>();
        server->start({}, {capabilities, false});
    }
    return *server;
}

class ImapMutationsDovecot : public ::testing::Test {
protected:
    void SetUp() override { run(signIn(service)); }
    void TearDown() override { run(service->disconnect()); }
    std::uint32_t epochOf(const std::string& mailbox) { return *run(service->selectMailbox(mailbox)).uidValidity; }
    std::shared_ptr<IMAPService> service = dovecotService();
};

TEST_F(ImapMutationsDovecot, StoresOneFlagOrKeywordPerGroup) {
    const auto mailbox = freshMailbox("Flags");
    seedMessages("bob", mailbox, 3, "flags");
    const auto epoch = epochOf(mailbox);
    const auto group = [&](varek::model::MessageMutationFlag flag, bool state, std::vector<std::uint32_t> uids) {
        varek::model::PendingMutationReplayGroup g;
        g.mailboxPath = mailbox;
        g.uidValidity = epoch;
        g.flag = std::move(flag);
        g.desiredState = state;
        g.uids = std::move(uids);
        return g;
    };
    using Flag = varek::model::MessageMutationFlag;
    run(service->storeFlags(group(Flag::seen(), true, {3, 1, 3, 0})));
    run(service->storeFlags(group(Flag::flagged(), true, {1, 2})));
    run(service->storeFlags(group(Flag::flagged(), false, {2})));
    run(service->storeFlags(group(Flag::keyword("$Label1"), true, {2, 3})));
    run(service->storeFlags(group(Flag::keyword("$Label1"), false, {3})));
    const auto headers = run(service->fetchHeadersForUIDs(mailbox, {1, 2, 3}));
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].flags.rawValue, IMAPMessageFlags::seen | IMAPMessageFlags::flagged);
    EXPECT_EQ(headers[1].flags.rawValue, 0);
    EXPECT_EQ(headers[2].flags.rawValue, IMAPMessageFlags::seen);
    using ostrel::imap::SearchCriteria;
    EXPECT_EQ(rawSearch(*service, SearchCriteria::text(SearchCriteria::Kind::keyword, "$Label1")),
              std::vector<std::uint32_t>{2});

    const auto tags = run(service->connectionState()).server->commandTagCounter();
    EXPECT_TRUE(failureOf<PendingMessageMutationError>(service->storeFlags(group(Flag::keyword("a b"), true, {}))));
    run(service->storeFlags(group(Flag::seen(), true, {0, 0})));
    EXPECT_EQ(run(service->connectionState()).server->commandTagCounter(), tags) << "nothing sent";
    for (const std::int64_t wrong : {std::int64_t(0), std::int64_t(4294967296), std::int64_t(epoch) + 1}) {
        auto stale = group(Flag::seen(), false, {1});
        stale.uidValidity = wrong;
        EXPECT_EQ(failureOf<IMAPMessageMutationError>(service->storeFlags(stale)),
                  IMAPMessageMutationError::mailboxEpochChanged());
    }
    EXPECT_TRUE(run(service->fetchHeadersForUIDs(mailbox, {1}))[0].flags.contains(IMAPMessageFlags::seen));

    // Without a connection nothing is checked before the connection itself.
    run(service->disconnect());
    expectVarekError(failureOf<VarekError>(service->storeFlags(group(Flag::keyword("a b"), true, {1}))),
                     VarekError::Domain::imap, VarekError::Code::notConnected);
    const auto rejected = failureOf<IMAPMessageMutationError>(service->markMessagesDeleted({1}, mailbox, epoch));
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->kind(), IMAPMessageMutationError::Case::definitivelyRejected);
    EXPECT_EQ(rejected->command(), Command::storeDeleted);
    expectVarekError(failureOf<VarekError>(service->fetchAttachmentData(1, "1", mailbox, epoch)),
                     VarekError::Domain::imap, VarekError::Code::notConnected);
}

TEST_F(ImapMutationsDovecot, MovesAndCopiesReportTheirMappingsAndRefusals) {
    const auto source = freshMailbox("MoveSource");
    const auto destination = freshMailbox("MoveDestination");
    seedMessages("bob", source, 3, "move");
    run(service->createMailbox(destination));
    const auto epoch = epochOf(source);
    const auto destinationEpoch = epochOf(destination);

    const auto copied = run(service->copyMessages({3, 0, 1, 3}, source, epoch, destination));
    EXPECT_EQ(copied.destinationUIDValidity, destinationEpoch);
    EXPECT_EQ(copied.mappings, (std::vector<IMAPUIDMapping>{{1, 1}, {3, 2}}));
    const auto moved = run(service->moveMessages({2}, source, epoch, destination));
    EXPECT_EQ(moved.mappings, (std::vector<IMAPUIDMapping>{{2, 3}}));
    EXPECT_EQ(uidsOf(run(service->fetchHeadersInUIDRange(source, 1, 10))), (std::vector<std::uint32_t>{1, 3}));

    EXPECT_EQ(failureOf<IMAPMessageMutationError>(service->moveMessages({1}, source, epoch + 1, destination)),
              IMAPMessageMutationError::mailboxEpochChanged());
    EXPECT_EQ(failureOf<IMAPMessageMutationError>(service->copyMessages({0}, source, epoch, destination)),
              IMAPMessageMutationError::definitivelyRejected(Command::copy, "The message UID set is empty."));
    const auto refused = failureOf<IMAPMessageMutationError>(service->moveMessages({1}, source, epoch, "NoSuchBox"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), IMAPMessageMutationError::Case::definitivelyRejected);
    EXPECT_EQ(refused->command(), Command::nativeMove);
    EXPECT_TRUE(run(service->isUsable())) << "a refusal leaves the connection in use";

    EXPECT_EQ(run(service->deleteMessages({0}, source)), IMAPDeleteOutcome::flaggedOnly);
    EXPECT_EQ(run(service->deleteMessages({1}, source)), IMAPDeleteOutcome::expunged);
    EXPECT_EQ(uidsOf(run(service->fetchHeadersInUIDRange(source, 1, 10))), std::vector<std::uint32_t>{3});
}

TEST_F(ImapMutationsDovecot, MoveReportsItsStageWithAndWithoutMoveAndUIDPlus) {
    struct Case {
        std::vector<std::string> dropped;
        MessageMoveMethod method;
        MessageMoveStage stage;
    };
    const std::vector<Case> cases{
        {{}, MessageMoveMethod::nativeMove, MessageMoveStage::expungeAccepted},
        {{"MOVE"}, MessageMoveMethod::copyStoreExpunge, MessageMoveStage::expungeAccepted},
        {{"MOVE", "UIDPLUS"}, MessageMoveMethod::copyStoreDeferredExpunge, MessageMoveStage::storeAccepted},
    };
    for (const auto& [dropped, method, stage] : cases) {
        SCOPED_TRACE(dropped.size());
        auto& server = dropped.empty() ? sharedDovecot() : dovecotWithout(dropped);
        auto mover = serviceOn(server);
        const auto source = freshMailbox("StageSource");
        const auto destination = freshMailbox("StageDestination");
        for (int index = 1; index <= 3; ++index) {
            server.append("bob", source, message("<stage" + std::to_string(index) + "@example.test>"));
        }
        server.append("bob", destination, message("<other@example.test>"));
        // Someone else's message marked deleted: no expunge of this move may take it.
        const auto epoch = *run(mover->selectMailbox(source)).uidValidity;
        run(mover->markMessagesDeleted({3}, source, epoch));

        const auto outcome = run(mover->moveMessagesWithObservation({2, 0, 2, 1}, source, destination));
        EXPECT_EQ(outcome.method, method);
        EXPECT_EQ(outcome.stage, stage);
        EXPECT_EQ(outcome.mappings, (std::vector<IMAPUIDMapping>{{1, 2}, {2, 3}}));
        EXPECT_EQ(uidsOf(run(mover->fetchHeadersInUIDRange(destination, 1, 10))),
                  (std::vector<std::uint32_t>{1, 2, 3}));
        const auto left = run(mover->fetchHeadersInUIDRange(source, 1, 10));
        if (stage == MessageMoveStage::storeAccepted) {
            EXPECT_EQ(uidsOf(left), (std::vector<std::uint32_t>{1, 2, 3})) << "nothing expunged";
            for (const auto& header : left)
                EXPECT_TRUE(header.flags.contains(IMAPMessageFlags::deleted));
            EXPECT_EQ(
                failureOf<IMAPMessageMutationError>(mover->expungeMessages({1}, source, epoch)),
                IMAPMessageMutationError::definitivelyRejected(Command::uidExpunge, "UID EXPUNGE requires UIDPLUS."));
            EXPECT_EQ(run(mover->deleteMessages({1}, source)), IMAPDeleteOutcome::flaggedOnly);
        } else {
            EXPECT_EQ(uidsOf(left), std::vector<std::uint32_t>{3}) << "only the moved messages left";
        }
        if (dropped.size() == 1) {
            const auto refused =
                failureOf<IMAPMessageMutationError>(mover->moveMessages({3}, source, epoch, destination));
            ASSERT_TRUE(refused);
            EXPECT_EQ(*refused, IMAPMessageMutationError::definitivelyRejected(
                                    Command::nativeMove, "The server does not advertise the MOVE extension."));
        }
        run(mover->disconnect());
    }
}

TEST_F(ImapMutationsDovecot, ObservationFindsTheMovedMessageByItsExactMessageID) {
    const auto source = freshMailbox("ObserveSource");
    const auto destination = freshMailbox("ObserveDestination");
    sharedDovecot().append("bob", source, message("<Moved@Example.test>"));
    sharedDovecot().append("bob", destination, message("<old@example.test>"));
    // Contains the moved message's identifier, but is another message.
    sharedDovecot().append("bob", destination, message("<xmoved@example.test.decoy>"));
    const auto sourceEpoch = epochOf(source);
    const auto destinationEpoch = epochOf(destination);
    run(service->copyMessages({1}, source, sourceEpoch, destination));
    run(service->markMessagesDeleted({1}, source, sourceEpoch));

    IMAPMessageMutationObservationRequest request;
    request.sourceMailboxPath = source;
    request.sourceUIDValidity = sourceEpoch;
    request.sourceUID = 1;
    request.destinationMailboxPath = destination;
    request.normalizedMessageID = normalizedMessageID("<Moved@Example.test>");
    request.destinationBaselineUIDValidity = destinationEpoch;
    request.destinationBaselineUIDs = {1};
    auto observed = run(service->observeMessageMutation(request));
    EXPECT_TRUE(observed.sourceEpochMatches);
    EXPECT_TRUE(observed.sourceExists);
    EXPECT_TRUE(observed.sourceIsDeleted);
    EXPECT_EQ(observed.sourceMessageIDMatches, true);
    EXPECT_TRUE(observed.destinationEpochMatches);
    EXPECT_EQ(observed.destinationCandidateUIDs, std::vector<std::uint32_t>{3});
    EXPECT_FALSE(observed.destinationSearchWasAmbiguous);

    request.destinationBaselineUIDs = {1, 3};
    observed = run(service->observeMessageMutation(request));
    EXPECT_TRUE(observed.destinationCandidateUIDs.empty());
    EXPECT_FALSE(observed.destinationSearchWasAmbiguous);

    // Sixteen fresh hits are compared one by one; a seventeenth makes the
    // search too wide to decide.
    for (int copy = 0; copy < 14; ++copy)
        sharedDovecot().append("bob", destination, message("<moved@example.test>"));
    request.destinationBaselineUIDs = {1};
    observed = run(service->observeMessageMutation(request));
    EXPECT_EQ(observed.destinationCandidateUIDs.size(), 15u) << "the decoy is not among them";
    EXPECT_TRUE(observed.destinationSearchWasAmbiguous);
    sharedDovecot().append("bob", destination, message("<moved@example.test>"));
    sharedDovecot().append("bob", destination, message("<moved@example.test>"));
    observed = run(service->observeMessageMutation(request));
    EXPECT_TRUE(observed.destinationCandidateUIDs.empty());
    EXPECT_TRUE(observed.destinationSearchWasAmbiguous);

    request.sourceUIDValidity = sourceEpoch + 1;
    request.destinationUIDValidity = destinationEpoch + 1;
    observed = run(service->observeMessageMutation(request));
    EXPECT_FALSE(observed.sourceEpochMatches);
    EXPECT_FALSE(observed.sourceExists);
    EXPECT_EQ(observed.sourceMessageIDMatches, false);
    EXPECT_FALSE(observed.destinationEpochMatches);
    EXPECT_TRUE(observed.destinationSearchWasAmbiguous);

    request.destinationMailboxPath.reset();
    observed = run(service->observeMessageMutation(request));
    EXPECT_TRUE(observed.destinationEpochMatches);
    EXPECT_FALSE(observed.destinationSearchWasAmbiguous);
}

TEST_F(ImapMutationsDovecot, MessageIDSearchesAndTheSentCopyAreExact) {
    const auto sent = freshMailbox("Sent");
    sharedDovecot().append("bob", sent, message("<xsent-1@example.test.other>"));
    sharedDovecot().append("bob", sent, message("<SENT-1@example.test>"));
    EXPECT_EQ(run(service->searchUIDsByHeader("Message-ID", "sent-1@example.test", sent)),
              std::vector<std::uint32_t>{2});
    EXPECT_EQ(run(service->searchUIDsByHeader("message-id", " <sent-1@example.test>\r\n", sent)),
              std::vector<std::uint32_t>{2});
    EXPECT_EQ(run(service->searchUIDsByHeader("Subject", "tes", sent)), (std::vector<std::uint32_t>{1, 2}))
        << "other headers keep the server's substring match";
    EXPECT_TRUE(run(service->searchUIDsByHeader("Message-ID", " ", sent)).empty());

    const auto epoch = epochOf(sent);
    const auto header = run(service->fetchHeaderForUID(epoch, 2, sent));
    ASSERT_TRUE(header);
    EXPECT_EQ(normalizedMessageID(header->messageId), "sent-1@example.test");
    EXPECT_TRUE(run(service->fetchHeaderForUID(std::nullopt, 2, sent)));
    EXPECT_FALSE(run(service->fetchHeaderForUID(epoch + 1, 2, sent)));
    EXPECT_FALSE(run(service->fetchHeaderForUID(epoch, 7, sent)));
    EXPECT_FALSE(run(service->fetchHeaderForUID(epoch, std::nullopt, sent)));
}

TEST_F(ImapMutationsDovecot, SearchTextWithLineBreaksAndQuotesSendsNothingExtra) {
    const auto mailbox = freshMailbox("Quoted");
    sharedDovecot().append("bob", mailbox, message("<q@example.test>", "say \"hi\" now"));
    const auto injected = freshMailbox("Injected");
    const std::string hostile = "x\" \r\nA1 CREATE " + injected + "\r\nA2 SEARCH \"";
    EXPECT_TRUE(run(service->searchUIDsByHeader("Subject", hostile, mailbox)).empty());
    EXPECT_TRUE(run(service->searchMessages(hostile, varek::model::SearchScope::all, mailbox)).uids.empty());
    EXPECT_EQ(run(service->searchUIDsByHeader("Subject", "\"hi\"", mailbox)), std::vector<std::uint32_t>{1});
    EXPECT_EQ(run(service->searchMessages("say \"hi\"", varek::model::SearchScope::subject, mailbox)).uids,
              std::vector<std::uint32_t>{1});
    for (const auto& listed : run(service->listMailboxes()))
        EXPECT_NE(listed.path, injected);
    EXPECT_TRUE(run(service->isUsable()));
}

TEST_F(ImapMutationsDovecot, ConversationSearchCleansAndCapsItsIdentifiers) {
    const auto mailbox = freshMailbox("Conversation");
    sharedDovecot().append("bob", mailbox, message("<root@example.test>"));
    sharedDovecot().append("bob", mailbox,
                           message("<reply@example.test>", "re", "In-Reply-To: <root@example.test>\r\n"));
    sharedDovecot().append("bob", mailbox,
                           message("<later@example.test>", "re", "References: <root@example.test>\r\n"));
    sharedDovecot().append("bob", mailbox, message("<unrelated@example.test>"));
    const auto epoch = epochOf(mailbox);
    run(service->markMessagesDeleted({3}, mailbox, epoch));
    auto found = run(service->searchConversation({" <root@example.test>", "<root@example.test>\n"}, mailbox));
    EXPECT_EQ(found.uidValidity, epoch);
    EXPECT_EQ(found.uids, (std::vector<std::uint32_t>{2, 1})) << "highest first, deleted ones left out";

    std::vector<std::string> identifiers;
    for (int index = 0; index < 25; ++index)
        identifiers.push_back("<id" + std::to_string(index % 20) + "@x> ");
    EXPECT_TRUE(run(service->searchConversation(identifiers, mailbox)).uids.empty());
    identifiers.push_back("<id-extra@x>");
    expectVarekError(failureOf<VarekError>(service->searchConversation(identifiers, mailbox)), VarekError::Domain::imap,
                     VarekError::Code::fetchFailed, "Conversation search identifier page exceeds the safety limit");
    EXPECT_TRUE(run(service->searchConversation({" ", ""}, mailbox)).uids.empty());
}

TEST_F(ImapMutationsDovecot, DraftRevisionsAreAppendedFoundAndDeletedByPosition) {
    const auto drafts = freshMailbox("Drafts");
    run(service->createMailbox(drafts));
    const auto stableID = varek::store::Uuid::random();
    const auto revision = [&](const std::string& id, const std::string& generation) {
        return "From: bob@example.test\r\nSubject: draft\r\nMessage-ID: <draft-" + generation +
               "@example.test>\r\nX-Varek-Draft-ID: " + id + "\r\nX-Varek-Draft-Generation: " + generation +
               "\r\nX-Varek-Draft-Hash:  hash-" + generation + " \r\n\r\ndraft body\r\n";
    };
    const auto first = run(service->appendDraftRevision(revision(stableID.toUpperString(), "1"), drafts));
    const auto second = run(service->appendDraftRevision(revision(stableID.toString(), "2"), drafts));
    const auto epoch = epochOf(drafts);
    EXPECT_EQ(first.uidValidity, epoch);
    EXPECT_EQ(first.uid, 1u);
    EXPECT_EQ(second.uid, 2u);
    sharedDovecot().append("bob", drafts, revision(varek::store::Uuid::random().toString(), "1"));

    const auto found = run(service->searchDraftRevisions(stableID, drafts));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0], (RemoteDraftObservation{stableID, 1, "hash-1", {epoch, 1}}));
    EXPECT_EQ(found[1].generation, 2);
    EXPECT_TRUE(run(service->searchDraftRevisions(varek::store::Uuid::random(), drafts)).empty());

    EXPECT_EQ(failureOf<IMAPDraftSyncError>(service->deleteMessageWithUIDValidity({epoch + 1, 1}, drafts))->kind(),
              IMAPDraftSyncError::Case::mailboxEpochChanged);
    run(service->deleteMessageWithUIDValidity({epoch, 1}, drafts));
    EXPECT_EQ(run(service->searchDraftRevisions(stableID, drafts)).size(), 1u);

    // A revision whose generation is not a positive number leaves the set unknown.
    run(service->appendDraftRevision(revision(stableID.toString(), "0"), drafts));
    EXPECT_EQ(failureOf<IMAPDraftSyncError>(service->searchDraftRevisions(stableID, drafts))->kind(),
              IMAPDraftSyncError::Case::incompleteObservation);

    const auto refused = failureOf<RemoteDraftTransportError>(service->appendDraftRevision("x", "NoSuchDrafts"));
    EXPECT_EQ(refused->kind(), RemoteDraftTransportError::Case::ambiguousAppend);
    run(service->disconnect());
    EXPECT_EQ(failureOf<RemoteDraftTransportError>(service->appendDraftRevision("x", drafts))->kind(),
              RemoteDraftTransportError::Case::definitiveFailure);
}

} // namespace

namespace {

TEST_F(ImapMutationsDovecot, SmartFolderPredicatesSearchUndeletedMessages) {
    using Predicate = varek::model::SmartFolderServerPredicate;
    using Kind = Predicate::Kind;
    const auto mailbox = freshMailbox("Smart");
    sharedDovecot().append("bob", mailbox,
                           message("<s1@example.test>", "alpha", "Date: Mon, 1 Jun 2026 10:00:00 +0000\r\n"));
    sharedDovecot().append("bob", mailbox,
                           message("<s2@example.test>", "beta", "Date: Tue, 1 Dec 2026 10:00:00 +0000\r\n"));
    sharedDovecot().append("bob", mailbox, message("<s3@example.test>", "alpha beta"));
    const auto epoch = epochOf(mailbox);
    run(service->markMessagesDeleted({3}, mailbox, epoch));
    run(service->storeFlags({{}, {}, mailbox, epoch, varek::model::MessageMutationFlag::seen(), true, {1}}));

    const auto search = [&](Predicate predicate) { return run(service->searchSmartFolder(predicate, mailbox)).uids; };
    const std::vector<std::uint32_t> none;
    EXPECT_EQ(search(Predicate::joined(Kind::and_, {})), (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(search(Predicate::joined(Kind::or_, {Predicate::matching(Kind::subject, "alpha")})),
              std::vector<std::uint32_t>{1});
    EXPECT_EQ(search(Predicate::joined(Kind::or_,
                                       {Predicate::matching(Kind::subject, "alpha"),
                                        Predicate::matching(Kind::subject, "beta"), Predicate::flag(Kind::flagged)})),
              (std::vector<std::uint32_t>{2, 1}));
    EXPECT_EQ(search(Predicate::negation(Predicate::flag(Kind::seen))), std::vector<std::uint32_t>{2});
    EXPECT_EQ(search(Predicate::joined(Kind::and_,
                                       {Predicate::flag(Kind::unseen), Predicate::matching(Kind::subject, "alpha")})),
              none);
    const auto november = std::chrono::sys_days(std::chrono::year(2026) / 11 / 1);
    EXPECT_EQ(search(Predicate::dated(Kind::sentSince, november)), std::vector<std::uint32_t>{2});
    EXPECT_EQ(search(Predicate::dated(Kind::sentBefore, november)), std::vector<std::uint32_t>{1});
    EXPECT_EQ(run(service->searchSmartFolder(Predicate::flag(Kind::all), mailbox)).uidValidity, epoch);
}

} // namespace

namespace {

// A connection lost once UID COPY was written: the copy may have happened,
// and the service lets the session go.
TEST(ImapMutationsScripted, ACopyWhoseAnswerIsLostIsOfUnknownOutcome) {
    const std::string capabilities = "IMAP4rev1 UIDPLUS MOVE";
    varek::testkit::ImapScriptServer server({{
        "S:* OK [CAPABILITY " + capabilities + "] scripted",
        "C:LOGIN",
        "S:{tag} OK [CAPABILITY " + capabilities + "] welcome",
        "C:STATUS",
        "S:* STATUS INBOX (MESSAGES 2 UNSEEN 0)",
        "S:{tag} OK counted",
        "C:SELECT",
        "S:* 2 EXISTS",
        "S:* OK [UIDVALIDITY 7] ids",
        "S:* OK [UIDNEXT 3] next",
        "S:{tag} OK [READ-WRITE] selected",
        "C:UID COPY",
        "CLOSE",
    }});
    auto service = scriptedService(server);
    run([](std::shared_ptr<IMAPService> s) -> asio::awaitable<void> {
        co_await s->connect();
        co_await s->login("user", "secret");
    }(service));
    const auto failure = failureOf<IMAPMessageMutationError>(service->copyMessages({1, 2}, "INBOX", 7, "Archive"));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind(), IMAPMessageMutationError::Case::responseUnknown);
    EXPECT_EQ(failure->command(), Command::copy);
    EXPECT_FALSE(run(service->connectionState()).isConnected);
    expectVarekError(failureOf<VarekError>(service->selectMailbox("INBOX")), VarekError::Domain::imap,
                     VarekError::Code::notConnected);
}

} // namespace
