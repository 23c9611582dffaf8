#include "varek/services/threading/ConversationRepository.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace varek;
using namespace varek::services;
using Error = ConversationRepositoryError;

namespace {

store::Date at(int hour) { return store::Date(std::chrono::hours(24 * 365 * 50 + hour)); }

class ConversationRepositoryTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        inbox = box("INBOX", "inbox", 7);
        sent = box("Sent", "sent");
        archive = box("Archive", "archive");
        trash = box("Trash", "trash");
        junk = box("Junk", "junk");
        drafts = box("Drafts", "drafts");
    }

    model::Mailbox box(std::string path, std::string role, std::optional<std::int64_t> uidValidity = std::nullopt) {
        auto mailbox = makeMailbox(*account, std::move(path), std::move(role));
        mailbox.setUidValidity(uidValidity);
        return mailbox;
    }

    model::Message row(const model::Mailbox& mailbox, std::optional<std::string> messageId, int hour,
                       std::optional<std::string> inReplyTo = std::nullopt, std::int64_t uid = 0) {
        static std::int64_t nextUid = 100;
        auto m = makeMessage(mailbox, uid ? uid : ++nextUid);
        m.setMessageId(std::move(messageId));
        m.setInReplyTo(std::move(inReplyTo));
        m.setDate(at(hour));
        model::ConversationIdentifier::indexMessage(m, context(), false);
        return m;
    }

    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox, sent, archive, trash, junk, drafts;
};

TEST_F(ConversationRepositoryTest, ScopeHoldsInboxSentArchiveAndTheMessagesOwnMailbox) {
    auto seed = row(*trash, "<a>", 1);
    const auto scope = conversationScopeMailboxIDs(*account, seed);
    EXPECT_EQ(scope, (ConversationScopeIDs{inbox->id(), sent->id(), archive->id(), trash->id()}));

    auto second = box("Archive/10", "other");
    auto first = box("Archive/2", "other");
    second.setSortOrder(100);
    first.setSortOrder(100);
    inbox->setSortOrder(1);
    account->setIsEnabled(false);
    const auto targets = conversationSearchTargets(*account, {first.id(), second.id(), inbox->id()});
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].mailboxPath, "INBOX");
    EXPECT_EQ(targets[0].uidValidity, 7u);
    EXPECT_EQ(targets[1].mailboxPath, "Archive/2");
    EXPECT_EQ(targets[2].mailboxPath, "Archive/10");
    EXPECT_FALSE(targets[0].searchesServer);
}

TEST_F(ConversationRepositoryTest, ActionScopesMustFitTheMessagesAccount) {
    auto seed = row(*inbox, "<a>", 1);
    auto other = makeMailbox(makeAccount("b@example.com"), "INBOX", "inbox");
    auto orphan = makeMessage(std::nullopt);
    struct Case {
        const char* name;
        model::Message message;
        ConversationScopeIDs scope;
        std::optional<Error::Case> expected;
    };
    const Case cases[] = {
        {"fits", seed, {inbox->id(), sent->id()}, std::nullopt},
        {"no mailbox", orphan, {inbox->id()}, Error::Case::missingAccount},
        {"empty", seed, {}, Error::Case::invalidActionScope},
        {"without its own mailbox", seed, {sent->id()}, Error::Case::invalidActionScope},
        {"another account's mailbox", seed, {inbox->id(), other.id()}, Error::Case::invalidActionScope},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(actionScopeAccount(c.message, c.scope).id(), account->id()) << c.name;
            EXPECT_FALSE(c.expected) << c.name;
        } catch (const Error& error) {
            EXPECT_EQ(std::optional(error.kind()), c.expected) << c.name;
        }
    }
}

TEST_F(ConversationRepositoryTest, LocalSnapshotFollowsKeysAcrossScopeMailboxesOnly) {
    auto seed = row(*trash, "<Root@Host>", 1);
    auto inboxCopy = row(*inbox, "root@host", 1);
    auto archiveCopy = row(*archive, "  <ROOT@HOST> ", 1);
    archiveCopy.setBodyFetched(true);
    auto reply = row(*sent, "<reply@host>", 3, "<root@host>");
    auto replyToReply = row(*inbox, std::nullopt, 4, "<reply@host>");
    replyToReply.setUid(0);
    auto byThread = row(*archive, "<other@host>", 5);
    byThread.setThreadId("account:" + account->id().toString() + ":reply@host");
    auto deleting = row(*inbox, "<gone@host>", 6, "<root@host>");
    deleting.setPendingActionRaw(std::string("delete"));
    auto failedDelete = row(*inbox, "<kept@host>", 7, "<root@host>");
    failedDelete.setPendingActionRaw(std::string("delete"));
    failedDelete.setPendingActionStatusRaw(std::string("failed"));
    auto outOfScope = row(*junk, "<junk@host>", 8, "<root@host>");
    auto stranger = row(*inbox, "<stranger@host>", 9);
    context().save();

    ConversationRepository repository(context());
    const auto snapshot = repository.localSnapshot(seed);
    EXPECT_EQ(snapshot.accountID, account->id());
    ASSERT_EQ(snapshot.entries.size(), 5u);
    const auto& root = snapshot.entries[0];
    EXPECT_EQ(root.id.orderingText(), "message-id|root@host");
    EXPECT_EQ(root.message.id(), seed.id());
    EXPECT_EQ(root.remoteKeys.size(), 3u);
    EXPECT_EQ(snapshot.entries[1].message.id(), reply.id());
    EXPECT_EQ(snapshot.entries[2].id.orderingText(), "local|" + replyToReply.id().toUpperString());
    EXPECT_EQ(snapshot.entries[3].message.id(), byThread.id());
    EXPECT_EQ(snapshot.entries[4].message.id(), failedDelete.id());
    EXPECT_TRUE(snapshot.failures.empty());

    // Without the seed among them, a copy with its body wins, then the inbox.
    inboxCopy.setBodyFetched(true);
    const auto rows = repository.localMembers(account->id(), {inbox->id(), archive->id()}, reply);
    const auto entry = repository.makeSnapshot(account->id(), reply, rows, {}).entries.front();
    EXPECT_EQ(entry.message.id(), inboxCopy.id());
}

TEST_F(ConversationRepositoryTest, KeyPagesHoldTwentyKeysInOrder) {
    auto lone = row(*inbox, std::nullopt, 1);
    ConversationRepository repository(context());
    const auto alone = repository.localSnapshot(lone);
    EXPECT_EQ(alone.entries.size(), 1u);
    EXPECT_EQ(repository.localQueryMetrics().frontierPageCount, 0);
    EXPECT_EQ(repository.localQueryMetrics().fetchRequestCount, 1);

    store::StringList references;
    for (int i = 0; i < 20; ++i)
        references.push_back("<r" + std::to_string(i) + ">");
    auto seed = row(*inbox, "<seed>", 1);
    seed.setReferences(references);
    context().save();
    repository.localSnapshot(seed);
    EXPECT_EQ(repository.localQueryMetrics().frontierPageCount, 2);
}

TEST_F(ConversationRepositoryTest, AMemberPageOfExactly128RowsIsFollowedByAnother) {
    auto seed = row(*inbox, "<seed>", 1);
    for (int i = 0; i < 127; ++i)
        row(*inbox, "<m" + std::to_string(i) + ">", 2, "<seed>");
    context().save();
    ConversationRepository repository(context());
    EXPECT_EQ(repository.localSnapshot(seed).entries.size(), 128u);
    EXPECT_GE(repository.localQueryMetrics().largestFetchResult, 128);
}

TEST_F(ConversationRepositoryTest, ActionSnapshotsStopAtUnindexedRows) {
    auto seed = row(*inbox, "<seed>", 1);
    auto reply = row(*inbox, "<reply>", 2, "<seed>");
    context().save();
    ConversationRepository repository(context());
    const ConversationScopeIDs scope{inbox->id()};
    EXPECT_EQ(repository.localActionSnapshot(seed, scope).messages.size(), 2u);

    reply.setConversationIdentityVersionRaw(2);
    auto snapshot = repository.localActionSnapshot(seed, scope);
    EXPECT_EQ(snapshot.messages.size(), 2u);
    ASSERT_EQ(snapshot.failures.size(), 1u);
    EXPECT_EQ(snapshot.failures[0].message, Error::description(Error::Case::conversationIdentityNeedsReview));

    reply.setConversationIdentityVersionRaw(0);
    snapshot = repository.localActionSnapshot(seed, scope);
    ASSERT_EQ(snapshot.messages.size(), 1u);
    EXPECT_EQ(snapshot.failures.at(0).message, Error::description(Error::Case::conversationIndexingIncomplete));
    EXPECT_EQ(snapshot.failures[0].mailboxPath, "INBOX");
}

TEST_F(ConversationRepositoryTest, TheAsynchronousExpansionFindsTheSameMembersAndStopsWhenCancelled) {
    auto seed = row(*inbox, "<seed>", 1);
    row(*sent, "<reply>", 2, "<seed>");
    row(*archive, "<later>", 3, "<reply>");
    context().save();
    foundation::HeadlessMainExecutor main;
    ConversationRepository repository(context());
    const ConversationScopeIDs scope{inbox->id(), sent->id(), archive->id()};

    auto finished = foundation::spawnTask(main.executor(), repository.loadLocalMembers(account->id(), scope, seed));
    ASSERT_TRUE(main.runUntil([&] { return finished.isDone(); }));
    EXPECT_EQ(finished.result().size(), 3u);

    auto cancelled = foundation::spawnTask(main.executor(), repository.loadLocalMembers(account->id(), scope, seed));
    cancelled.cancel();
    ASSERT_TRUE(main.runUntil([&] { return cancelled.isDone(); }));
    EXPECT_THROW(cancelled.result(), foundation::CancellationError);
}

TEST_F(ConversationRepositoryTest, ASeedWithoutAccountFails) {
    auto orphan = makeMessage(std::nullopt);
    ConversationRepository repository(context());
    try {
        repository.localSnapshot(orphan);
        FAIL();
    } catch (const Error& error) {
        EXPECT_EQ(error.kind(), Error::Case::missingAccount);
        EXPECT_STREQ(error.what(), "This message is not attached to a mail account.");
    }
}

TEST(ConversationEntryIDTest, CasesNeverEqualAndOrderLocalMessageIdRemote) {
    const auto id = *store::Uuid::parse("0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");
    const ConversationEntryID local{ConversationEntryID::Local{id}};
    const ConversationEntryID messageID{ConversationEntryID::MessageID{"a@b"}};
    const ConversationEntryID remote{RemoteMessageKey{id, id, std::nullopt, 4}};
    EXPECT_NE(local, messageID);
    EXPECT_NE(remote, (ConversationEntryID{RemoteMessageKey{id, id, 0, 4}}));
    EXPECT_LT(local.orderingText(), messageID.orderingText());
    EXPECT_LT(messageID.orderingText(), remote.orderingText());
    EXPECT_TRUE(remote.orderingText().ends_with("|unknown|4"));
    EXPECT_EQ(std::hash<ConversationEntryID>()(remote), std::hash<ConversationEntryID>()(ConversationEntryID{remote}));
}

} // namespace
