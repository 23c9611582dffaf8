// A queued move whose connection is cut at each step of its server commands
// (before one, after it was sent, with the answer withheld), or whose
// progress is lost before it was saved: after a restart, the next run
// settles it exactly once on the server and in the store. Both ways of
// moving: the server's MOVE, and COPY, STORE and EXPUNGE on a server
// without it, where a copy sent again would duplicate the message.
#include "support/FaultProxy.h"
#include "varek/model/actions/MessageMutationReceipt.h"

#include "CoordinatorActionsFixture.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using testkit::FaultProxy;

namespace {

class QueuedMoveFaultTest : public CoordinatorActionsTest {
protected:
    struct Case {
        const char* name;
        // Where the proxy cuts; none for a save that fails instead.
        std::optional<FaultProxy::DropPoint> drop;
        // The command cut, or after whose sending the save fails.
        std::string command;
    };

    explicit QueuedMoveFaultTest(std::vector<std::string> hiddenCapabilities = {})
        : hiddenCapabilities_(std::move(hiddenCapabilities)) {}

    void SetUp() override {
        proxy = std::make_unique<FaultProxy>(sharedDovecot(), hiddenCapabilities_);
        clock = [] { return store::now(); };
        // Stands for a crash between the server's answer and the save of
        // the receipt that records it.
        saver = [this](store::ObjectContext& context) {
            if (failSaveAfter && commandsSent(*failSaveAfter) > commandsBeforeArming) {
                failSaveAfter.reset();
                saveFailed = true;
                throw std::runtime_error("the disk is full");
            }
            context.save();
        };
        CoordinatorActionsTest::SetUp();
    }

    // Client lines so far whose command (after the tag) starts with `command`.
    std::size_t commandsSent(const std::string& command) const {
        const auto lines = proxy->clientLines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
            const auto space = line.find(' ');
            return space != std::string::npos && line.compare(space + 1, command.size(), command) == 0;
        }));
    }

    bool isIdle() {
        return onMain([&] {
            return !coordinator->actions().isProcessingPendingActions.peek() &&
                   !coordinator->actions().pendingProcessingRequested.peek();
        });
    }

    // Messages of `path` on the server whose own Message-ID is `id`.
    std::size_t onServer(const std::string& id, const std::string& path) {
        auto direct = dovecotService();
        run(signIn(direct));
        const auto found = run(direct->searchUIDsByHeader("Message-ID", id, path)).size();
        run(direct->disconnect());
        return found;
    }

    // Moves one message per case from a fresh mailbox to another, each
    // meeting its case's fault, then restarts and checks that the next run
    // settled it once.
    void settlesEveryCaseOnce(const std::vector<Case>& cases);

    std::unique_ptr<FaultProxy> proxy;
    std::optional<std::string> failSaveAfter;
    bool saveFailed = false;
    std::size_t commandsBeforeArming = 0;

private:
    std::vector<std::string> hiddenCapabilities_;
};

// The same against a server that does not announce MOVE.
class QueuedCopyMoveFaultTest : public QueuedMoveFaultTest {
protected:
    QueuedCopyMoveFaultTest() : QueuedMoveFaultTest({"MOVE"}) {}
};

void QueuedMoveFaultTest::settlesEveryCaseOnce(const std::vector<Case>& cases) {
    const auto source = freshMailbox("FaultSource");
    const auto destination = freshMailbox("FaultDestination");
    const auto stem = "fault-" + store::Uuid::random().toString();
    seedMessages("bob", source, int(cases.size()), stem);
    auto direct = dovecotService();
    run(signIn(direct));
    run(direct->createMailbox(destination));

    store::Uuid accountID;
    onMain([&] {
        auto account = addEnabledAccount();
        account.setImapHost(proxy->host());
        account.setImapPort(proxy->port());
        accountID = account.id();
        addMailbox(account, source);
        addMailbox(account, destination);
        view_->save();
        return 0;
    });
    // The rows as a sync stores them, read past the proxy.
    syncInFull(accountID, {source, destination}, std::make_shared<IMAPMailboxSyncService>(direct));
    run(direct->disconnect());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto messageID = "<" + stem + "." + std::to_string(i + 1) + "@varek.test>";
        std::optional<int> fault;
        if (c.drop) {
            fault = proxy->dropAt(*c.drop, "^" + c.command);
        } else {
            commandsBeforeArming = commandsSent(c.command);
            failSaveAfter = c.command;
        }
        onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account, std::string source,
                       std::string destination, std::int64_t uid) -> asio::awaitable<int> {
            auto from = *coordinator->fetchMailboxByPath(account, source);
            std::optional<model::Message> message;
            for (const auto& row : from.messages())
                if (row.uid() == uid) message = row;
            std::vector<model::Message> moving(1, *message);
            auto to = *coordinator->fetchMailboxByPath(account, destination);
            co_await coordinator->actions().moveMessages(std::move(moving), std::move(to));
            co_return 0;
        }(coordinator, accountID, source, destination, std::int64_t(i + 1)));
        // The move's own run meets the fault and ends.
        ASSERT_TRUE(varek::testing::waitUntil(
            [&] { return (fault ? proxy->hasFired(*fault) : onMain([&] { return saveFailed; })) && isIdle(); },
            std::chrono::seconds(60)));

        restartCoordinator();
        EXPECT_TRUE(onMainAwait(coordinator->actions().processPendingActions(std::nullopt)));

        EXPECT_EQ(onServer(messageID, destination), 1u) << "moved once";
        EXPECT_EQ(onServer(messageID, source), 0u);
        onMain([&] {
            store::FetchRequest rows(std::string(model::Message::entityName),
                                     store::Predicate::equal("messageId", messageID));
            const auto found = view_->fetch(rows);
            EXPECT_EQ(found.size(), 1u) << "one row";
            for (auto* row : found) {
                const model::Message message(*row);
                EXPECT_EQ(message.mailbox()->path(), destination);
                EXPECT_NE(message.pendingActionStatusRaw(), "failed");
                EXPECT_NE(message.pendingActionStatusRaw(), "processing");
            }
            EXPECT_EQ(view_->count(store::FetchRequest(std::string(model::MessageMutationReceipt::entityName))), 0);
            return 0;
        });
    }
}

TEST_F(QueuedMoveFaultTest, MoveCutAtEveryStepIsSettledOnceAfterARestart) {
    settlesEveryCaseOnce({
        {"before the command", FaultProxy::DropPoint::beforeCommand, "UID MOVE "},
        {"after it was sent", FaultProxy::DropPoint::afterCommandSent, "UID MOVE "},
        {"after the server answered", FaultProxy::DropPoint::afterTaggedAnswer, "UID MOVE "},
        {"before the receipt was saved", std::nullopt, "UID MOVE "},
    });
}

TEST_F(QueuedCopyMoveFaultTest, CopyStoreExpungeCutAtEveryStepIsSettledOnceAfterARestart) {
    settlesEveryCaseOnce({
        {"before the copy", FaultProxy::DropPoint::beforeCommand, "UID COPY "},
        {"after the copy was sent", FaultProxy::DropPoint::afterCommandSent, "UID COPY "},
        {"after the server answered the copy", FaultProxy::DropPoint::afterTaggedAnswer, "UID COPY "},
        {"before the copy's receipt was saved", std::nullopt, "UID COPY "},
        {"after the deleted flag was sent", FaultProxy::DropPoint::afterCommandSent, "UID STORE "},
        {"after the expunge was sent", FaultProxy::DropPoint::afterCommandSent, "UID EXPUNGE "},
    });
    EXPECT_EQ(commandsSent("UID MOVE "), 0u) << "the client took the server for one without MOVE";
}

} // namespace
