// Server hits of a conversation: the checks a header page passes, and how
// its hits become stored rows without undoing what waits for the server.
#include "varek/services/threading/ConversationRepository.h"

#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/threading/ConversationRepositoryError.h"
#include "varek/services/threading/ThreadingService.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"

#include "../../model/ModelStoreFixture.h"

#include <boost/asio/steady_timer.hpp>
#include <gtest/gtest.h>

using namespace varek;
using namespace varek::services;
using Error = ConversationRepositoryError;

namespace {

IMAPMessageHeader header(std::uint32_t uid, std::optional<std::string> messageId = std::nullopt) {
    IMAPMessageHeader h;
    h.uid = uid;
    h.messageId = std::move(messageId);
    h.subject = "Re: Plans";
    h.fromAddress = "ann@example.com";
    h.date = std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 50));
    return h;
}

class ConversationServerHitsTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        account->setIsEnabled(true);
        inbox = makeMailbox(*account, "INBOX", "inbox");
        context().save();
        target = {account->id(), inbox->id(), "INBOX", std::nullopt, true};
    }

    ConversationServerHit hit(IMAPMessageHeader h, std::optional<std::uint32_t> uidValidity = std::nullopt) {
        return {{account->id(), inbox->id(), uidValidity, h.uid}, std::move(h)};
    }

    std::vector<model::Message> rowsWithUID(std::int64_t uid) {
        std::vector<model::Message> rows;
        for (auto* row : context().fetch(store::FetchRequest(
                 "Message", store::Predicate::equal("uid", uid) && store::Predicate::equal("mailbox.id", inbox->id()))))
            rows.emplace_back(*row);
        return rows;
    }

    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox;
    MailSearchTarget target;
};

TEST_F(ConversationServerHitsTest, HeaderPagesMustNameTheTargetAndEveryRequestedUID) {
    const Uuid other = Uuid::random();
    const auto base = [&](std::uint32_t uid) { return hit(header(uid), 7); };
    struct Case {
        const char* name;
        std::vector<ConversationServerHit> hits;
        std::unordered_set<std::uint32_t> requested;
        std::optional<Error::Case> failure;
        std::size_t kept = 0;
    };
    auto foreignAccount = base(1);
    foreignAccount.key.accountID = other;
    auto foreignMailbox = base(1);
    foreignMailbox.key.mailboxID = other;
    auto noEpoch = base(1);
    noEpoch.key.uidValidity.reset();
    auto otherEpoch = base(1);
    otherEpoch.key.uidValidity = 8;
    auto mismatchedUID = base(1);
    mismatchedUID.header.uid = 2;
    const std::vector<Case> cases{
        {"complete page, repeats dropped", {base(2), base(1), base(2)}, {1, 2}, std::nullopt, 2},
        {"empty page for an empty request", {}, {}, std::nullopt, 0},
        {"another account", {foreignAccount}, {1}, Error::Case::invalidRemoteIdentity},
        {"another mailbox", {foreignMailbox}, {1}, Error::Case::invalidRemoteIdentity},
        {"no UIDVALIDITY where one is expected", {noEpoch}, {1}, Error::Case::invalidRemoteIdentity},
        {"another UIDVALIDITY", {otherEpoch}, {1}, Error::Case::invalidRemoteIdentity},
        {"key and header disagree", {mismatchedUID}, {1, 2}, Error::Case::invalidRemoteIdentity},
        {"a UID not asked for", {base(3)}, {1}, Error::Case::invalidRemoteIdentity},
        {"nothing may come for an empty request", {base(1)}, {}, Error::Case::invalidRemoteIdentity},
        {"a requested UID missing", {base(1)}, {1, 2}, Error::Case::incompleteServerResponse},
        {"foreign and incomplete", {foreignAccount}, {1, 2}, Error::Case::invalidRemoteIdentity},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            const auto kept = validatedServerHits(c.hits, c.requested, 7, target);
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(kept.size(), c.kept);
        } catch (const Error& error) {
            ASSERT_TRUE(c.failure);
            EXPECT_EQ(error.kind(), *c.failure);
        }
    }
}

TEST_F(ConversationServerHitsTest, HitsRefreshTheirRowOrBecomeNewRowsOnce) {
    auto stored = makeMessage(*inbox, 10);
    stored.setSnippet("kept");
    auto movedHere = makeMessage(*inbox, 11);
    movedHere.setPendingActionRaw("move");
    movedHere.setPendingDestinationMailboxPath("INBOX");
    context().save();

    auto first = header(10, "<one@x>");
    auto second = header(11, "<two@x>");
    auto repeated = second;
    repeated.subject = "Second copy";
    ConversationRepository repository(context());
    repository.materializeServerHits({hit(first, 9), hit(second, 9), hit(repeated, 9)}, target, 9);

    EXPECT_FALSE(context().hasChanges());
    EXPECT_EQ(inbox->uidValidity(), 9);
    ASSERT_EQ(rowsWithUID(10).size(), 1u);
    EXPECT_EQ(rowsWithUID(10).front().id(), stored.id());
    EXPECT_EQ(stored.messageId(), "<one@x>");
    EXPECT_EQ(stored.snippet(), "kept");
    EXPECT_EQ(stored.conversationIdentityVersionRaw(), 1);
    // The locally moved row keeps no server identity; the hit gets a row of
    // its own, and the repeat refreshes that row.
    const auto eleven = rowsWithUID(11);
    ASSERT_EQ(eleven.size(), 2u);
    const auto fresh = eleven[0].id() == movedHere.id() ? eleven[1] : eleven[0];
    EXPECT_EQ(fresh.subject(), "Second copy");
    EXPECT_EQ(movedHere.subject(), "Subject");
    EXPECT_EQ(repository.localQueryMetrics().upsertUIDLookupCount, 1);
    EXPECT_EQ(repository.localQueryMetrics().fetchedMessageCount, 2);
}

TEST_F(ConversationServerHitsTest, TargetsAndEpochsAreCheckedBeforeAnyRowChanges) {
    ConversationRepository repository(context());
    inbox->setUidValidity(5);
    context().save();
    try {
        repository.materializeServerHits({hit(header(1), 6)}, target, 6);
        ADD_FAILURE() << "a changed UIDVALIDITY was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::mailboxEpochChanged);
    }
    EXPECT_TRUE(rowsWithUID(1).empty());
    EXPECT_EQ(inbox->uidValidity(), 5);

    // An absent UIDVALIDITY is accepted whatever the mailbox stores.
    repository.materializeServerHits({hit(header(1))}, target, std::nullopt);
    EXPECT_EQ(rowsWithUID(1).size(), 1u);

    auto gone = target;
    gone.accountID = Uuid::random();
    try {
        repository.materializeServerHits({hit(header(2))}, gone, std::nullopt);
        ADD_FAILURE() << "a mailbox of another account was written";
    } catch (const MailSearchProviderError& error) {
        EXPECT_EQ(error.kind(), MailSearchProviderError::Case::targetUnavailable);
    }
}

TEST_F(ConversationServerHitsTest, ServerHeadersKeepWhatStillWaitsForTheServer) {
    auto row = makeMessage(*inbox, 20);
    row.setMessageId("<kept@x>");
    row.setFromName("Kept Name");
    row.setSnippet("stored snippet");
    row.setHasAttachments(true);
    row.setReplyToAddress("old@example.com");
    row.setPendingReadStateRaw(false);
    auto& mutation = context().insert("PendingMessageMutation");
    mutation.set("id", Uuid::random());
    mutation.set("accountID", account->id());
    mutation.set("mailboxID", inbox->id());
    mutation.set("mailboxPath", std::string("INBOX"));
    mutation.set("uidValidity", std::int64_t{1});
    mutation.set("uid", std::int64_t{20});
    mutation.set("flagRaw", std::string("flagged"));
    mutation.set("desiredState", true);
    mutation.set("createdAt", store::now());
    mutation.set("updatedAt", store::now());
    mutation.setToOne("message", &row.object());
    context().save();

    auto h = header(20);
    h.flags.rawValue = IMAPMessageFlags::seen | IMAPMessageFlags::flagged | IMAPMessageFlags::deleted |
                       IMAPMessageFlags::answered;
    h.inReplyTo = "<parent@x>";
    h.references = {"<root@x>", "<parent@x>"};
    h.headers = {{"reply-to", "new@example.com"}};
    h.identityHeadersNeedReview = false;
    ConversationRepository repository(context());
    repository.applyServerHeader(h, row);
    EXPECT_EQ(row.messageId(), "<kept@x>");
    EXPECT_EQ(row.fromName(), "Kept Name");
    EXPECT_EQ(row.snippet(), "stored snippet");
    EXPECT_TRUE(row.hasAttachments());
    EXPECT_FALSE(row.isRead());
    EXPECT_FALSE(row.isFlagged());
    EXPECT_TRUE(row.isDeletedFlag());
    EXPECT_TRUE(row.isAnswered());
    EXPECT_EQ(row.replyToAddress(), "new@example.com");
    // The first reference names the thread even when In-Reply-To differs.
    EXPECT_EQ(row.threadId(), ThreadingService::normalizedMessageIdentifier("<root@x>"));

    // A header whose identity needs review leaves a stored row's Reply-To.
    auto review = header(20);
    review.headers = {{"Reply-To", "third@example.com"}};
    review.identityHeadersNeedReview = true;
    repository.applyServerHeader(review, row);
    EXPECT_EQ(row.replyToAddress(), "new@example.com");
    EXPECT_EQ(row.conversationIdentityVersionRaw(), 2);

    // A new row takes it from the same header; without identifiers the
    // subject names the thread.
    auto fresh = model::Message::insert(context());
    fresh.setId(Uuid::random());
    fresh.setMailbox(*inbox);
    fresh.setSnippet("");
    auto bare = header(21);
    bare.headers = review.headers;
    repository.applyServerHeader(bare, fresh);
    EXPECT_EQ(fresh.replyToAddress(), "third@example.com");
    EXPECT_EQ(fresh.threadId(), ThreadingService::subjectThreadKey("Re: Plans"));
}

// Fails the test when asked anything: the loads below must not reach it.
class UnreachableServer : public ConversationServerProviding {
public:
    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string>,
                                                                         MailSearchTarget) override {
        ADD_FAILURE() << "the server was searched";
        co_return MailSearchServerIndex{};
    }
    asio::awaitable<std::vector<ConversationServerHit>> fetchConversationHeaderPage(std::vector<std::uint32_t>,
                                                                                    std::optional<std::uint32_t>,
                                                                                    MailSearchTarget) override {
        ADD_FAILURE() << "headers were fetched";
        co_return std::vector<ConversationServerHit>{};
    }
};

// The first mailbox answers with one reply; the second never answers.
class StallingServer : public ConversationServerProviding {
public:
    Uuid answeringMailbox;
    bool stalled = false;

    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string>,
                                                                         MailSearchTarget target) override {
        if (target.mailboxID != answeringMailbox) {
            stalled = true;
            asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
            co_await never.async_wait(asio::use_awaitable);
        }
        co_return MailSearchServerIndex{std::nullopt, {5}};
    }
    asio::awaitable<std::vector<ConversationServerHit>> fetchConversationHeaderPage(std::vector<std::uint32_t>,
                                                                                    std::optional<std::uint32_t>,
                                                                                    MailSearchTarget target) override {
        auto reply = header(5, "<reply@x>");
        reply.inReplyTo = "<a@x>";
        co_return std::vector<ConversationServerHit>{{{target.accountID, target.mailboxID, std::nullopt, 5}, reply}};
    }
};

TEST_F(ConversationServerHitsTest, ACancelledLookupEndsWithoutAFailureRowAndKeepsWhatItStored) {
    foundation::HeadlessMainExecutor main;
    auto sent = makeMailbox(*account, "Sent", "sent");
    auto seed = makeMessage(*inbox, 1);
    seed.setMessageId("<a@x>");
    context().save();
    auto server = std::make_shared<StallingServer>();
    server->answeringMailbox = inbox->id();
    ConversationRepository repository(context(), server);
    const std::vector<MailSearchTarget> targets{target, {account->id(), sent.id(), "Sent", std::nullopt, true}};
    auto task = foundation::spawnTask(
        main.executor(),
        repository.hydrateFromServer(seed, account->id(), {inbox->id(), sent.id()}, targets, server), nullptr);
    ASSERT_TRUE(main.runUntil([&] { return server->stalled; }));
    task.cancel();
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), foundation::CancellationError);
    EXPECT_EQ(rowsWithUID(5).size(), 1u);
    EXPECT_FALSE(context().hasChanges());
}

TEST_F(ConversationServerHitsTest, LoadsWithoutAServerToAskSayWhyPerMailbox) {
    foundation::HeadlessMainExecutor main;
    const auto load = [&](std::shared_ptr<ConversationServerProviding> provider, model::Message seed) {
        ConversationRepository repository(context(), std::move(provider));
        auto task = foundation::spawnTask(main.executor(), repository.loadSnapshot(seed), nullptr);
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
        return task.result();
    };
    auto sent = makeMailbox(*account, "Sent", "sent");
    auto seed = makeMessage(*inbox, 1);
    seed.setMessageId("<a@x>");
    context().save();
    const auto server = std::make_shared<UnreachableServer>();

    account->setIsEnabled(false);
    const auto disabled = load(server, seed);
    ASSERT_EQ(disabled.failures.size(), 2u);
    for (const auto& failure : disabled.failures)
        EXPECT_EQ(failure.message, "Server conversation lookup is not available.");
    EXPECT_EQ(disabled.entries.size(), 1u);

    account->setAccountKindRaw("localArchive");
    EXPECT_TRUE(load(server, seed).failures.empty());

    try {
        load(nullptr, seed);
        ADD_FAILURE() << "loaded without a server";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::serverUnavailable);
    }
    // The account is tested before the server.
    auto orphan = makeMessage(std::nullopt, 2);
    try {
        load(nullptr, orphan);
        ADD_FAILURE() << "loaded without an account";
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::missingAccount);
    }
}

} // namespace
