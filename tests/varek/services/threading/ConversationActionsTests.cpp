// Resolving a list selection before a conversation-wide action: the checks
// of the selection, the choice of the seed, the failures without a server or
// for mailboxes the server lookup cannot reach, and the alert texts.

#include "varek/services/threading/ConversationActions.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/Task.h"
#include "varek/model/threading/ConversationIdentifier.h"
#include "varek/services/threading/ConversationRepositoryError.h"

#include "../../model/ModelStoreFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>

using namespace varek;
using namespace varek::services;
using Error = ConversationRepositoryError;

namespace {

store::Date at(int hour) { return store::Date(std::chrono::hours(24 * 365 * 50 + hour)); }

// Records which mailboxes the server lookup searched; a mailbox in
// `failing` fails its search, the others hold no further message. (The
// server pages themselves run against Dovecot in the sync tests.)
class ScriptedServer : public ConversationServerProviding {
public:
    std::vector<std::string> searchedPaths;
    std::set<std::string> failing;

    asio::awaitable<MailSearchServerIndex> fetchConversationIdentifierPage(std::vector<std::string>,
                                                                         MailSearchTarget target) override {
        if (std::find(searchedPaths.begin(), searchedPaths.end(), target.mailboxPath) == searchedPaths.end())
            searchedPaths.push_back(target.mailboxPath);
        if (failing.contains(target.mailboxPath)) throw std::runtime_error("lookup failed");
        co_return MailSearchServerIndex{target.uidValidity, {}};
    }
    asio::awaitable<std::vector<ConversationServerHit>> fetchConversationHeaderPage(std::vector<std::uint32_t>,
                                                                                    std::optional<std::uint32_t>,
                                                                                    MailSearchTarget) override {
        co_return std::vector<ConversationServerHit>{};
    }
};

class RecordingAppState : public AppErrorPresenting {
public:
    std::optional<PresentedAppError> presented;
    void setPresentedError(PresentedAppError error) override { presented = std::move(error); }
};

class ConversationActionsTest : public model::testing::ModelStoreFixture {
protected:
    void SetUp() override {
        ModelStoreFixture::SetUp();
        account = makeAccount();
        inbox = makeMailbox(*account, "INBOX", "inbox");
        sent = makeMailbox(*account, "Sent", "sent");
        work = makeMailbox(*account, "Work", "other");
    }

    model::Message row(const model::Mailbox& mailbox, std::string messageId, int hour, bool indexed = true) {
        auto m = makeMessage(mailbox, ++uid);
        m.setMessageId(std::move(messageId));
        m.setDate(at(hour));
        if (indexed) model::ConversationIdentifier::indexMessage(m, context(), false);
        return m;
    }

    ConversationActionSnapshot load(std::vector<model::Message> selection,
                                    std::optional<ConversationScopeIDs> scope = std::nullopt,
                                    std::shared_ptr<ConversationServerProviding> server = nullptr) {
        context().save();
        auto task = foundation::spawnTask(
            main.executor(), loadConversationActionSnapshot(std::move(selection), std::move(scope), context(), server));
        EXPECT_TRUE(main.runUntil([&] { return task.isDone(); }));
        return task.result();
    }

    Error::Case failureOf(std::vector<model::Message> selection, std::optional<ConversationScopeIDs> scope = {}) {
        try {
            load(std::move(selection), std::move(scope));
        } catch (const Error& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        return Error::Case::serverUnavailable;
    }

    static std::vector<std::string> paths(const std::vector<ConversationFailure>& failures) {
        std::vector<std::string> out;
        for (const auto& failure : failures) out.push_back(failure.mailboxPath);
        return out;
    }

    foundation::HeadlessMainExecutor main;
    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox, sent, work;
    std::int64_t uid = 0;
};

TEST_F(ConversationActionsTest, TheSelectionMustBeLiveAndOfOneAccountWithinTheScope) {
    auto a = row(*inbox, "<a>", 1);
    auto b = row(*work, "<b>", 2);
    auto other = makeMailbox(makeAccount("b@example.com"), "INBOX", "inbox");
    auto foreign = row(other, "<f>", 3);
    context().save();

    EXPECT_EQ(failureOf({}), Error::Case::missingAccount);
    // The seed (newest) is the foreign row; its account's mailboxes do not hold the others.
    EXPECT_EQ(failureOf({a, foreign}, ConversationScopeIDs{inbox->id(), work->id(), sent->id(), other.id()}),
              Error::Case::invalidActionScope);
    EXPECT_EQ(failureOf({a, b}, ConversationScopeIDs{inbox->id()}), Error::Case::invalidActionScope);
    EXPECT_EQ(failureOf({a}, ConversationScopeIDs{}), Error::Case::invalidActionScope);

    context().deleteObject(a.object());
    context().deleteObject(b.object());
    context().save();
    EXPECT_EQ(failureOf({a, b}), Error::Case::missingAccount);
}

TEST_F(ConversationActionsTest, TheSeedIsTheNewestRowAndTheLargerIdBreaksTies) {
    // Not indexed: the snapshot is the seed alone with one failure, so it shows which row was chosen.
    auto older = row(*inbox, "<u>", 4, false);
    auto first = row(*inbox, "<x>", 5, false);
    auto second = row(*inbox, "<y>", 5, false);
    context().save();
    const auto expected = first.id().toUpperString() > second.id().toUpperString() ? first.id() : second.id();
    const auto snapshot = load({older, first, second});
    ASSERT_EQ(snapshot.messages.size(), 1u);
    EXPECT_EQ(snapshot.messages.front().id(), expected);
    ASSERT_EQ(snapshot.failures.size(), 1u);
    EXPECT_EQ(load({older}).messages.front().id(), older.id());
}

TEST_F(ConversationActionsTest, UnreachableMailboxesAreReportedInTargetOrder) {
    auto seed = row(*inbox, "<a>", 1);
    row(*sent, "<b>", 2).setInReplyTo(std::string("<a>"));
    context().save();
    model::ConversationIdentifier::indexMessage(
        model::Message(*context().fetch(store::FetchRequest("Message", store::Predicate::equal("uid", std::int64_t{2})))
                            .front()),
        context(), false);
    const ConversationScopeIDs scope{inbox->id(), sent->id(), work->id()};
    const auto unreachableText = Error::description(Error::Case::serverUnavailable);

    // No server: the local members, and every target unreachable.
    const auto offline = load({seed}, scope);
    EXPECT_EQ(offline.accountID, account->id());
    EXPECT_EQ(offline.messages.size(), 2u);
    EXPECT_EQ(paths(offline.failures), (std::vector<std::string>{"INBOX", "Sent", "Work"}));
    EXPECT_EQ(offline.failures.front().message, unreachableText);

    // With a server: the lookup's failures first, then the mailboxes the
    // server is not asked about (all of them while the account is disabled).
    auto server = std::make_shared<ScriptedServer>();
    account->setIsEnabled(false);
    const auto disabled = load({seed}, scope, server);
    EXPECT_TRUE(server->searchedPaths.empty());
    EXPECT_EQ(paths(disabled.failures), (std::vector<std::string>{"INBOX", "Sent", "Work"}));
    EXPECT_EQ(disabled.failures.front().message, unreachableText);
    EXPECT_EQ(disabled.messages.size(), 2u);

    account->setIsEnabled(true);
    server->failing = {"Sent"};
    const auto partly = load({seed}, scope, server);
    EXPECT_EQ(server->searchedPaths, (std::vector<std::string>{"INBOX", "Sent", "Work"}));
    ASSERT_EQ(paths(partly.failures), (std::vector<std::string>{"Sent"}));
    EXPECT_EQ(partly.failures.front().message, "lookup failed");

    server->failing.clear();
    server->searchedPaths.clear();
    const auto online = load({seed}, scope, server);
    EXPECT_EQ(server->searchedPaths, (std::vector<std::string>{"INBOX", "Sent", "Work"}));
    EXPECT_TRUE(online.failures.empty());
    EXPECT_EQ(online.messages.size(), 2u);

    // A local archive resolves locally, with no server work and no failure.
    account->setAccountKindRaw(std::string("localArchive"));
    server->searchedPaths.clear();
    const auto archived = load({seed}, scope, server);
    EXPECT_TRUE(server->searchedPaths.empty());
    EXPECT_TRUE(archived.failures.empty());
    EXPECT_EQ(archived.messages.size(), 2u);
}

TEST(ConversationActionFeedback, SummariesAndAlerts) {
    const auto failure = [](std::string path) { return ConversationFailure{Uuid(), Uuid(), std::move(path), "x"}; };
    EXPECT_EQ(ConversationActionFeedback::unavailableMailboxSummary({}), "the source mailbox");
    EXPECT_EQ(ConversationActionFeedback::unavailableMailboxSummary({failure("Work")}), "Work");

    const auto three = ConversationActionFeedback::unavailableMailboxSummary(
        {failure("Work"), failure("Inbox"), failure("Inbox"), failure("Archive")});
    const auto archive = three.find("Archive");
    const auto inbox = three.find("Inbox");
    const auto work = three.find("Work");
    EXPECT_TRUE(archive < inbox && inbox < work && work != std::string::npos) << three;
    EXPECT_EQ(three.find("Inbox", inbox + 1), std::string::npos) << three;

    // Listing order: "Box 2" before "Box 10"; two left out.
    const auto five = ConversationActionFeedback::unavailableMailboxSummary(
        {failure("Box 10"), failure("Box 2"), failure("Box 3"), failure("Box 1"), failure("Box 20")});
    EXPECT_TRUE(five.ends_with(" and 2 more")) << five;
    EXPECT_LT(five.find("Box 1"), five.find("Box 2")) << five;
    EXPECT_LT(five.find("Box 2"), five.find("Box 3")) << five;
    EXPECT_EQ(five.find("Box 10"), std::string::npos) << five;

    int retried = 0;
    ConversationActionFeedback::incompleteAlert(nullptr, {failure("Work")}, [&] { ++retried; });
    RecordingAppState state;
    ConversationActionFeedback::incompleteAlert(&state, {failure("Work")}, [&] { ++retried; });
    ASSERT_TRUE(state.presented);
    EXPECT_EQ(state.presented->title, "Conversation Action Incomplete");
    EXPECT_NE(state.presented->message.find("unavailable: Work. Check"), std::string::npos);
    EXPECT_TRUE(state.presented->message.ends_with("No messages were changed."));
    EXPECT_EQ(state.presented->actionTitle, "Retry");
    state.presented->action();
    EXPECT_EQ(retried, 1);
    const auto first = state.presented->id;
    ConversationActionFeedback::partialFailureAlert(&state, {}, [] {});
    EXPECT_EQ(state.presented->title, "Some Messages Were Not Updated");
    EXPECT_NE(state.presented->message.find("couldn’t reach: the source mailbox. Retry"), std::string::npos);
    EXPECT_NE(state.presented->id, first);
}

} // namespace
