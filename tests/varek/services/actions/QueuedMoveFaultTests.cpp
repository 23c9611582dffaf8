// A queued move whose connection is cut at each step of its server command
// (before it, after it was sent, with the answer withheld), or whose
// progress is lost before it was saved: after a restart, the next run
// settles it exactly once on the server and in the store.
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
    void SetUp() override {
        proxy = std::make_unique<FaultProxy>(sharedDovecot());
        clock = [] { return store::now(); };
        // Stands for a crash between the server's answer and the save of
        // the receipt that records it.
        saver = [this](store::ObjectContext& context) {
            if (failSaveAfterMoveSent && moveCommandsSent() > movesBeforeArming) {
                failSaveAfterMoveSent = false;
                saveFailed = true;
                throw std::runtime_error("the disk is full");
            }
            context.save();
        };
        CoordinatorActionsTest::SetUp();
    }

    std::size_t moveCommandsSent() const {
        const auto lines = proxy->clientLines();
        return std::size_t(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
            return line.find(" UID MOVE ") != std::string::npos;
        }));
    }

    bool isIdle() {
        return onMain([&] {
            return !coordinator->isProcessingPendingActions.peek() && !coordinator->pendingProcessingRequested.peek();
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

    std::unique_ptr<FaultProxy> proxy;
    bool failSaveAfterMoveSent = false;
    bool saveFailed = false;
    std::size_t movesBeforeArming = 0;
};

TEST_F(QueuedMoveFaultTest, MoveCutAtEveryStepIsSettledOnceAfterARestart) {
    struct Case {
        const char* name;
        std::optional<FaultProxy::DropPoint> drop;
    };
    const std::vector<Case> cases{
        {"before the command", FaultProxy::DropPoint::beforeCommand},
        {"after it was sent", FaultProxy::DropPoint::afterCommandSent},
        {"after the server answered", FaultProxy::DropPoint::afterTaggedAnswer},
        {"before the receipt was saved", std::nullopt},
    };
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
            fault = proxy->dropAt(*c.drop, "^UID MOVE ");
        } else {
            movesBeforeArming = moveCommandsSent();
            failSaveAfterMoveSent = true;
        }
        onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account, std::string source,
                       std::string destination, std::int64_t uid) -> asio::awaitable<int> {
            auto from = *coordinator->fetchMailboxByPath(account, source);
            std::optional<model::Message> message;
            for (const auto& row : from.messages())
                if (row.uid() == uid) message = row;
            std::vector<model::Message> moving(1, *message);
            auto to = *coordinator->fetchMailboxByPath(account, destination);
            co_await coordinator->moveMessages(std::move(moving), std::move(to));
            co_return 0;
        }(coordinator, accountID, source, destination, std::int64_t(i + 1)));
        // The move's own run meets the fault and ends.
        ASSERT_TRUE(varek::testing::waitUntil(
            [&] { return (fault ? proxy->hasFired(*fault) : onMain([&] { return saveFailed; })) && isIdle(); },
            std::chrono::seconds(60)));

        restartCoordinator();
        EXPECT_TRUE(onMainAwait(coordinator->processPendingActions(std::nullopt)));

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

} // namespace
