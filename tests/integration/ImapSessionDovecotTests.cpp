// The IMAP session against the kit's Dovecot: both ways into TLS, pinning,
// login, listing with and without SPECIAL-USE, summaries in pages, parts,
// APPEND, MOVE and its fall-back, IDLE, and a connection the server drops.
#include "ImapSessionSupport.h"
#include "LoopbackServers.h"
#include "support/Command.h"
#include "support/DovecotServer.h"
#include "support/WaitUntil.h"

#include <algorithm>
#include <atomic>

using namespace ostrel::imap;
using varek::integration::dovecot;
using varek::integration::drive;
using varek::integration::failureOf;
using varek::integration::fileText;
namespace asio = boost::asio;

namespace {

// Dovecot's own list without MOVE and SPECIAL-USE.
constexpr const char* plainCapabilities =
    "IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE SORT LITERAL+ UIDPLUS UNSELECT NAMESPACE QUOTA";

std::atomic<int> mailboxCounter{0};

std::string message(const std::string& subject, const std::string& body = "hello\r\n") {
    return "From: a@varek.test\r\nTo: b@varek.test\r\nSubject: " + subject + "\r\n\r\n" + body;
}

class ImapSessionDovecot : public testing::Test {
protected:
    static void SetUpTestSuite() {
        plain = new varek::testkit::DovecotServer();
        varek::testkit::DovecotServer::Variant withoutMove;
        withoutMove.imapCapability = plainCapabilities;
        plain->start(varek::testkit::DovecotServer::Options{}, withoutMove);
    }
    static void TearDownTestSuite() {
        delete plain;
        plain = nullptr;
    }

    static IMAPServer::Configuration configuration(const varek::testkit::DovecotServer& server, bool implicitTls) {
        IMAPServer::Configuration settings;
        settings.host = server.host();
        settings.port = implicitTls ? server.imapsPort() : server.imapPort();
        settings.useImplicitTLS = implicitTls;
        settings.pinnedCertificates =
            std::vector<ostrel::net::PinnedCertificate>{{fileText(server.caCertPath()), true}};
        return settings;
    }

    std::unique_ptr<IMAPServer> session(const varek::testkit::DovecotServer& server = dovecot(),
                                        bool implicitTls = true) {
        return std::make_unique<IMAPServer>(io.get_executor(), configuration(server, implicitTls));
    }

    template <class T>
    T run(IMAPServer& server, asio::awaitable<T> work) {
        return drive(io, server.executor(), std::move(work));
    }

    // A fresh mailbox of `login`, so that tests never see each other's mail.
    static std::string freshMailbox(const char* stem) { return std::string(stem) + std::to_string(++mailboxCounter); }

    static asio::awaitable<void> open(IMAPServer& server, std::string login, std::string password) {
        co_await server.connect();
        co_await server.login(std::move(login), std::move(password));
    }

    void openAs(IMAPServer& server, const std::string& login, const varek::testkit::DovecotServer& where = dovecot()) {
        run(server, open(server, login, where.user(login).password));
    }

    asio::io_context io;
    static varek::testkit::DovecotServer* plain;
};

varek::testkit::DovecotServer* ImapSessionDovecot::plain = nullptr;

TEST_F(ImapSessionDovecot, ImplicitTlsAndStartTlsBothReachAnAuthenticatedSession) {
    for (bool implicitTls : {true, false}) {
        SCOPED_TRACE(implicitTls ? "implicit TLS" : "STARTTLS");
        auto server = session(dovecot(), implicitTls);
        openAs(*server, "alice");
        EXPECT_TRUE(server->channel()->isTls());
        EXPECT_EQ(server->connectionGeneration(), 1u);
        EXPECT_TRUE(server->hasCapability("IDLE"));
        EXPECT_FALSE(server->hasCapability("STARTTLS")) << "the list after login replaces the pre-TLS one";
        ASSERT_TRUE(server->authenticationState().has_value());

        // connect on a live session sends nothing and keeps the generation.
        const auto tags = server->commandTagCounter();
        run(*server, server->connect());
        EXPECT_EQ(server->commandTagCounter(), tags);
        EXPECT_EQ(server->connectionGeneration(), 1u);
        run(*server, server->logout());
        EXPECT_FALSE(server->authenticationState().has_value());
        EXPECT_EQ(server->channel(), nullptr);
    }
}

TEST_F(ImapSessionDovecot, ACertificateThatLeadsToNoPinIsRefused) {
    // The second server's throw-away CA signed nothing of the first one; and
    // without pins the system roots apply, which know neither.
    auto pinnedElsewhere = configuration(dovecot(), true);
    pinnedElsewhere.pinnedCertificates =
        std::vector<ostrel::net::PinnedCertificate>{{fileText(plain->caCertPath()), true}};
    auto noPins = configuration(dovecot(), true);
    noPins.pinnedCertificates.reset();
    for (auto* settings : {&pinnedElsewhere, &noPins}) {
        IMAPServer server(io.get_executor(), *settings);
        EXPECT_THROW(run(server, server.connect()), std::exception);
        EXPECT_FALSE(server.isConnected());
        EXPECT_EQ(server.connectionGeneration(), 0u);
    }
}

TEST_F(ImapSessionDovecot, ARefusedLoginIsNotRemembered) {
    auto server = session();
    run(*server, server->connect());
    auto refused = failureOf<IMAPError>(io, server->executor(), server->login("alice", "wrong"));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->kind(), IMAPError::Case::loginFailed);
    EXPECT_FALSE(server->authenticationState().has_value());
    // XOAUTH2 is not offered by this server: refused before anything is sent.
    const auto tags = server->commandTagCounter();
    auto unsupported = failureOf<IMAPError>(io, server->executor(), server->authenticateXOAUTH2("a@b", "token"));
    ASSERT_TRUE(unsupported);
    EXPECT_EQ(unsupported->kind(), IMAPError::Case::unsupportedAuthMechanism);
    EXPECT_EQ(server->commandTagCounter(), tags);
}

TEST_F(ImapSessionDovecot, SpecialUseMailboxesComeFromTheServerOnly) {
    using A = Mailbox::Info::Attributes;
    for (auto* where : {&dovecot(), plain}) {
        SCOPED_TRACE(where == plain ? "without SPECIAL-USE" : "with SPECIAL-USE");
        auto server = session(*where);
        openAs(*server, "alice", *where);
        EXPECT_EQ(server->hasCapability("SPECIAL-USE"), where != plain);
        const auto named = freshMailbox("Archive");
        run(*server, server->createMailbox(MailboxName::fromText(named)));
        auto special = run(*server, server->listSpecialUseMailboxes());
        auto role = [&](const std::string& name) {
            auto found = std::find_if(special.begin(), special.end(), [&](const auto& m) { return m.name == name; });
            return found == special.end() ? A() : found->attributes & A(A::specialUse);
        };
        EXPECT_EQ(role("Trash"), A(A::trash));
        EXPECT_EQ(role("Sent"), A(A::sent));
        EXPECT_EQ(role("Drafts"), A(A::drafts));
        EXPECT_EQ(role("Junk"), A(A::junk));
        EXPECT_EQ(role("INBOX"), A(A::inbox));
        // The roles are the server's: none is guessed from a name.
        EXPECT_EQ(role(named), A());
        EXPECT_GE(server->mailboxes().size(), 5u);
        EXPECT_EQ(server->specialMailboxes().size(), special.size());
    }
}

asio::awaitable<std::vector<UID>> appendAll(IMAPServer& server, std::string mailbox, int count) {
    co_await server.createMailbox(MailboxName::fromText(mailbox));
    std::vector<UID> uids;
    for (int i = 1; i <= count; ++i) {
        std::vector<Flag> flags;
        auto appended = co_await server.append(message("note " + std::to_string(i)), MailboxName::fromText(mailbox),
                                               flags, std::nullopt);
        uids.push_back(appended.uids.at(0));
    }
    co_return uids;
}

asio::awaitable<std::vector<MessageInfo>> readSummaries(IMAPServer& server, std::string mailbox) {
    auto status = co_await server.selectMailbox(MailboxName::fromText(mailbox));
    EXPECT_EQ(status.messageCount, 1200);
    std::optional<UIDSet> all(UIDSet::startingAt(UID{1}));
    std::vector<SearchCriteria> criteria{SearchCriteria::flag(SearchCriteria::Kind::all)};
    auto uids = co_await server.search<UID>(all, criteria);
    auto stream = server.fetchMessageInfoStream(uids);
    std::vector<MessageInfo> infos;
    while (auto info = co_await stream.next())
        infos.push_back(std::move(*info));
    co_return infos;
}

TEST_F(ImapSessionDovecot, SummariesOfManyMessagesArriveInPagesInUIDOrder) {
    auto server = session();
    openAs(*server, "bob");
    const auto mailbox = freshMailbox("Pages");
    const auto appended = run(*server, appendAll(*server, mailbox, 1200));
    const auto before = server->commandTagCounter();
    const auto infos = run(*server, readSummaries(*server, mailbox));
    ASSERT_EQ(infos.size(), 1200u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        ASSERT_EQ(infos[i].uid, appended[i]);
        EXPECT_EQ(infos[i].subject, "note " + std::to_string(i + 1));
    }
    // SELECT, SEARCH and one FETCH per 25 UIDs.
    EXPECT_EQ(server->commandTagCounter() - before, 2 + 1200 / 25);
}

asio::awaitable<void> partsOfAMultipartMessage(IMAPServer& server, std::string mailbox) {
    const std::string multipart =
        "From: a@varek.test\r\nSubject: parts\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n"
        "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nfirst part\r\n"
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
        "Content-Disposition: attachment; filename=\"data.bin\"\r\n\r\naGVsbG8gd29ybGQ=\r\n"
        "--b--\r\n";
    co_await server.createMailbox(MailboxName::fromText(mailbox));
    std::vector<Flag> flags{Flag(Flag::Kind::seen), Flag::custom("$Forwarded"), Flag::custom("bad keyword")};
    auto appended =
        co_await server.append(multipart, MailboxName::fromText(mailbox), flags, std::chrono::system_clock::now());
    EXPECT_TRUE(appended.uidValidity.has_value());
    EXPECT_EQ(appended.uids.size(), 1u);
    co_await server.selectMailbox(MailboxName::fromText(mailbox));
    const UID uid = appended.uids.at(0);
    auto info = co_await server.fetchMessageInfo(uid);
    EXPECT_TRUE(info.has_value());
    if (!info) co_return;
    EXPECT_EQ(info->subject, "parts");
    std::vector<std::string> flagTexts;
    for (const auto& flag : info->flags)
        flagTexts.push_back(flag.kind() == Flag::Kind::custom ? flag.text() : "system");
    EXPECT_NE(std::find(flagTexts.begin(), flagTexts.end(), "$Forwarded"), flagTexts.end());
    EXPECT_NE(std::find(flagTexts.begin(), flagTexts.end(), "CUSTOM"), flagTexts.end());

    auto message = co_await server.fetchMessage(*info);
    EXPECT_EQ(message.parts.size(), 2u);
    if (message.parts.size() != 2) co_return;
    EXPECT_EQ(message.parts[0].data.value_or(""), "first part");
    auto decoded = co_await server.fetchDecodedPart(*info, message.parts[1]);
    EXPECT_EQ(decoded, "hello world");
    auto raw = co_await server.fetchRawMessage(uid);
    EXPECT_EQ(raw, multipart);
    auto missing = co_await server.fetchMessageInfo(UID{uid.value + 1000});
    EXPECT_FALSE(missing.has_value());
}

TEST_F(ImapSessionDovecot, AppendReportsTheUIDAndPartsComeBackAsSent) {
    auto server = session();
    openAs(*server, "alice");
    run(*server, partsOfAMultipartMessage(*server, freshMailbox("Parts")));
}

struct MovedTwice {
    std::vector<MessageMoveResult> results;
    std::int64_t arrived = 0;
    std::int64_t left = 0;
};

// Moves the first message by UID and then the remaining one by sequence
// number, and counts both mailboxes.
asio::awaitable<MovedTwice> moveTwice(IMAPServer& server, std::string source, std::string target) {
    co_await server.createMailbox(MailboxName::fromText(target));
    auto uids = co_await appendAll(server, source, 2);
    co_await server.selectMailbox(MailboxName::fromText(source));
    MovedTwice moved;
    moved.results.push_back(co_await server.moveMessages(UIDSet(uids[0]), MailboxName::fromText(target)));
    moved.results.push_back(
        co_await server.moveMessages(SequenceNumberSet(SequenceNumber{1}), MailboxName::fromText(target)));
    moved.arrived = (co_await server.selectMailbox(MailboxName::fromText(target))).messageCount;
    moved.left = (co_await server.selectMailbox(MailboxName::fromText(source))).messageCount;
    co_return moved;
}

TEST_F(ImapSessionDovecot, MoveIsNativeWhereOfferedAndCopyStoreExpungeElsewhere) {
    {
        auto server = session();
        openAs(*server, "alice");
        auto moved = run(*server, moveTwice(*server, freshMailbox("From"), freshMailbox("To")));
        for (const auto& result : moved.results) {
            EXPECT_EQ(result.method, MessageMoveMethod::nativeMove);
            EXPECT_EQ(result.stage, MessageMoveStage::expungeAccepted);
            // The server reports COPYUID in an untagged OK before its
            // expunges, not in the tagged OK.
            EXPECT_TRUE(result.copy.destinationUIDValidity.has_value());
            EXPECT_EQ(result.copy.sourceUIDs.size(), 1u);
            EXPECT_EQ(result.copy.destinationUIDs.size(), 1u);
        }
        ASSERT_EQ(moved.results.size(), 2u);
        EXPECT_NE(moved.results[0].copy.destinationUIDs, moved.results[1].copy.destinationUIDs);
        EXPECT_EQ(moved.arrived, 2);
        EXPECT_EQ(moved.left, 0);
    }
    {
        auto server = session(*plain);
        openAs(*server, "alice", *plain);
        ASSERT_FALSE(server->hasCapability("MOVE"));
        const auto tags = server->commandTagCounter();
        auto refused = failureOf<IMAPMutationCommandError>(io, server->executor(),
                                                           server->move(UIDSet(UID{1}), MailboxName::fromText("x")));
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->kind(), IMAPMutationCommandError::Case::definitivelyRejected);
        EXPECT_EQ(server->commandTagCounter(), tags);

        auto moved = run(*server, moveTwice(*server, freshMailbox("From"), freshMailbox("To")));
        EXPECT_EQ(moved.results[0].method, MessageMoveMethod::copyStoreExpunge);
        EXPECT_EQ(moved.results[0].stage, MessageMoveStage::expungeAccepted);
        EXPECT_EQ(moved.results[0].copy.destinationUIDs.size(), 1u);
        // Sequence numbers are never expunged by UID: the source stays,
        // flagged \Deleted, until the mailbox is expunged.
        EXPECT_EQ(moved.results[1].method, MessageMoveMethod::copyStoreDeferredExpunge);
        EXPECT_EQ(moved.results[1].stage, MessageMoveStage::storeAccepted);
        EXPECT_EQ(moved.arrived, 2);
        EXPECT_EQ(moved.left, 1);
    }
}

asio::awaitable<std::vector<IMAPServerEvent>> idleUntilExists(IMAPServer& watcher, IMAPServer& writer,
                                                              std::string mailbox) {
    co_await watcher.selectMailbox(MailboxName::fromText(mailbox));
    auto events = co_await watcher.idle();
    std::vector<Flag> flags;
    // The writer runs on its own strand; its APPEND is awaited from here.
    auto append = writer.perform([&](IMAPServer& other) {
        return other.append(message("pushed"), MailboxName::fromText(mailbox), flags, std::nullopt);
    });
    co_await std::move(append);
    std::vector<IMAPServerEvent> seen;
    while (auto event = co_await events.next()) {
        seen.push_back(*event);
        if (event->kind == IMAPServerEvent::Kind::exists) break;
    }
    co_await watcher.done();
    // Whatever else came before the IDLE's end is still delivered; then the
    // stream ends.
    while (co_await events.next()) {}
    co_return seen;
}

TEST_F(ImapSessionDovecot, IdleSeesAnAppendMadeByAnotherSession) {
    auto watcher = session();
    auto writer = session();
    openAs(*watcher, "alice");
    openAs(*writer, "alice");
    const auto mailbox = freshMailbox("Idle");
    run(*writer, writer->createMailbox(MailboxName::fromText(mailbox)));
    auto seen = run(*watcher, idleUntilExists(*watcher, *writer, mailbox));
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().kind, IMAPServerEvent::Kind::exists);
    EXPECT_EQ(seen.back().count, 1);
    // A second done finds nothing to end.
    run(*watcher, watcher->done());
    EXPECT_NO_THROW(run(*watcher, watcher->noop()));
}

// IDLE twice is refused; a disconnect ends the stream (an IDLE stream ends,
// it does not fail, unless its reader fell behind).
asio::awaitable<std::string> idleThenDisconnect(IMAPServer& server) {
    co_await server.selectMailbox(MailboxName::fromText("INBOX"));
    auto events = co_await server.idle();
    std::string second;
    try {
        auto again = co_await server.idle();
    } catch (const IMAPError& error) {
        second = error.what();
    }
    EXPECT_NE(second.find("IDLE session already active"), std::string::npos) << second;
    co_await server.disconnect();
    try {
        while (co_await events.next()) {}
    } catch (const IMAPError& error) {
        co_return std::string(error.what());
    }
    co_return std::string();
}

TEST_F(ImapSessionDovecot, ADisconnectEndsARunningIdle) {
    auto server = session();
    openAs(*server, "alice");
    auto ended = run(*server, idleThenDisconnect(*server));
    EXPECT_EQ(ended, "");
    EXPECT_FALSE(server->authenticationState().has_value());
    EXPECT_NO_THROW(run(*server, server->done())) << "no IDLE is left to end";
}

TEST_F(ImapSessionDovecot, ADroppedConnectionIsReportedThenRebuiltWithTheRememberedLogin) {
    auto server = session();
    openAs(*server, "bob");
    const auto generation = server->connectionGeneration();
    auto kicked = varek::testkit::runCommand({"doveadm", "-c", dovecot().configPath(), "kick", "bob"});
    ASSERT_EQ(kicked.exitStatus, 0) << kicked.output;
    // The kick reaches the server's process a little later, so commands may
    // still succeed for a while; the first one to find the connection gone
    // reports it, and at most one more reconnects and reports the reset.
    int failures = 0;
    bool reset = false;
    varek::testing::waitUntil([&] {
        try {
            run(*server, server->noop());
        } catch (const IMAPError& error) {
            ++failures;
            reset = error.kind() == IMAPError::Case::sessionReset;
        }
        return reset || failures >= 2;
    });
    EXPECT_TRUE(reset);
    EXPECT_EQ(server->connectionGeneration(), generation + 1);
    ASSERT_TRUE(server->authenticationState().has_value());
    EXPECT_NO_THROW(run(*server, server->noop())) << "logged in again on the new connection";
    EXPECT_LE(failures, 2);
}

asio::awaitable<std::vector<Flag>> flagsOf(IMAPServer& server, std::string mailbox, UID uid) {
    co_await server.selectMailbox(MailboxName::fromText(mailbox));
    auto info = co_await server.fetchMessageInfo(uid);
    co_return info ? info->flags : std::vector<Flag>{};
}

asio::awaitable<std::int64_t> countOf(IMAPServer& server, std::string mailbox) {
    co_return (co_await server.selectMailbox(MailboxName::fromText(mailbox))).messageCount;
}

asio::awaitable<UID> seededIn(IMAPServer& server, std::string mailbox) {
    auto uids = co_await appendAll(server, mailbox, 1);
    co_await server.selectMailbox(MailboxName::fromText(mailbox));
    co_return uids.at(0);
}

TEST_F(ImapSessionDovecot, MovesAndDraftsGoToTheMailboxTheCallerNames) {
    auto server = session();
    openAs(*server, "alice");
    const auto mailbox = freshMailbox("Folders");
    const auto uid = run(*server, seededIn(*server, mailbox));
    const auto trashBefore = run(*server, countOf(*server, "Trash"));
    run(*server, server->selectMailbox(MailboxName::fromText(mailbox)));
    run(*server, server->moveMessage(uid, MailboxName::fromText("Trash")));
    EXPECT_EQ(run(*server, countOf(*server, "Trash")), trashBefore + 1);
    EXPECT_EQ(run(*server, countOf(*server, mailbox)), 0);

    auto email =
        ostrel::mime::Email::fromAddressTextsWithOneRecipient("a@varek.test", "b@varek.test", {}, {}, "draft", "text");
    ASSERT_TRUE(email);
    const auto draftsBefore = run(*server, countOf(*server, "Drafts"));
    std::vector<Flag> seenFlag{Flag(Flag::Kind::seen)};
    auto saved = run(*server, server->saveDraft(*email, MailboxName::fromText("Drafts"), std::nullopt, seenFlag));
    ASSERT_EQ(saved.uids.size(), 1u);
    EXPECT_EQ(run(*server, countOf(*server, "Drafts")), draftsBefore + 1);
    auto draftFlags = run(*server, flagsOf(*server, "Drafts", saved.uids[0]));
    EXPECT_EQ(draftFlags.size(), 2u) << "\\Draft and \\Seen";
}

struct MailboxFacts {
    StatusData status;
    Quota quota;
    Identification server;
    Namespace::Response namespaces;
};

asio::awaitable<MailboxFacts> factsOf(IMAPServer& server) {
    MailboxFacts facts;
    facts.status = co_await server.mailboxStatus(MailboxName::fromText("INBOX"));
    facts.quota = co_await server.getQuotaRoot(std::nullopt);
    Identification client;
    client.name = "varek-tests";
    facts.server = co_await server.identify(client);
    facts.namespaces = co_await server.fetchNamespaces();
    co_return facts;
}

TEST_F(ImapSessionDovecot, StatusQuotaIdentificationAndNamespacesOfTheServer) {
    auto server = session();
    openAs(*server, "alice");
    auto facts = run(*server, factsOf(*server));
    EXPECT_TRUE(facts.status.value("MESSAGES").has_value());
    EXPECT_TRUE(facts.status.value("UIDNEXT").has_value()) << "asked for because the server has UIDPLUS";
    EXPECT_EQ(facts.quota.quotaRoot, "User quota");
    EXPECT_FALSE(facts.quota.resources.empty());
    EXPECT_TRUE(facts.server.name.has_value());
    ASSERT_FALSE(facts.namespaces.personal.empty());
    EXPECT_TRUE(server->namespaces().has_value());
}

asio::awaitable<int> fetchesAfterGivingUp(IMAPServer& server, std::string mailbox) {
    co_await server.selectMailbox(MailboxName::fromText(mailbox));
    const auto before = server.commandTagCounter();
    {
        auto stream = server.fetchMessageInfoStream(UIDSet(UID{1}, UID{1200}));
        auto first = co_await stream.next();
        EXPECT_TRUE(first.has_value());
    }
    // The producer learns of it at its next step; a NOOP lets it run.
    co_await server.noop();
    co_await server.noop();
    co_return static_cast<int>(server.commandTagCounter() - before - 2);
}

TEST_F(ImapSessionDovecot, GivingUpASummaryStreamStopsItsFetches) {
    auto server = session();
    openAs(*server, "bob");
    const auto mailbox = freshMailbox("GiveUp");
    run(*server, appendAll(*server, mailbox, 200));
    const int fetches = run(*server, fetchesAfterGivingUp(*server, mailbox));
    // Four FETCHes go out at once; at most one or two more before the
    // producer sees that the reader is gone.
    EXPECT_GE(fetches, 1);
    EXPECT_LE(fetches, 6);
}

} // namespace
