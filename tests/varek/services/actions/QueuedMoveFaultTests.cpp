// A queued move whose connection is cut at each step of its server commands
// (before one, after it was sent, with the answer withheld), or whose
// progress is lost before it was saved: after a restart, the next run
// settles it exactly once on the server and in the store. Both ways of
// moving: the server's MOVE, and COPY, STORE and EXPUNGE on a server
// without it, where a copy sent again would duplicate the message.
#include "support/FaultProxy.h"
#include "varek/model/actions/MessageMutationReceipt.h"

#include "CoordinatorActionsFixture.h"

#include <map>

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

    // A fresh `name`Source holding `count` seeded messages, an empty fresh
    // `name`Destination, an account reaching both through the proxy, and
    // their rows as a sync stores them, read past the proxy over `direct`.
    struct Mailboxes {
        std::string source;
        std::string destination;
        std::string stem;
        store::Uuid account;
    };
    Mailboxes prepareMailboxes(const std::string& name, int count, const std::shared_ptr<IMAPService>& direct);

    // Moves one message per case from a fresh mailbox to another, each
    // meeting its case's fault, then restarts and checks that the next run
    // settled it once.
    void settlesEveryCaseOnce(const std::vector<Case>& cases);
    // Moves `count` messages of a fresh mailbox to another in one call, the
    // run meeting `fault`, then restarts and checks that the next run
    // settled each once.
    void settlesABatchOnce(const Case& fault, int count);
    // Arms the case's fault: a proxy drop (its id) or a failed save after
    // the case's command goes out (nullopt).
    std::optional<int> arm(const Case& c);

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

QueuedMoveFaultTest::Mailboxes QueuedMoveFaultTest::prepareMailboxes(const std::string& name, int count,
                                                                     const std::shared_ptr<IMAPService>& direct) {
    Mailboxes boxes{freshMailbox(name + "Source"), freshMailbox(name + "Destination"),
                    name + "-" + store::Uuid::random().toString(), {}};
    seedMessages("bob", boxes.source, count, boxes.stem);
    run(direct->createMailbox(boxes.destination));
    onMain([&] {
        auto account = addEnabledAccount();
        account.setImapHost(proxy->host());
        account.setImapPort(proxy->port());
        boxes.account = account.id();
        addMailbox(account, boxes.source);
        addMailbox(account, boxes.destination);
        view_->save();
        return 0;
    });
    syncInFull(boxes.account, {boxes.source, boxes.destination}, std::make_shared<IMAPMailboxSyncService>(direct));
    return boxes;
}

std::optional<int> QueuedMoveFaultTest::arm(const Case& c) {
    if (c.drop) return proxy->dropAt(*c.drop, "^" + c.command);
    commandsBeforeArming = commandsSent(c.command);
    failSaveAfter = c.command;
    return std::nullopt;
}

void QueuedMoveFaultTest::settlesEveryCaseOnce(const std::vector<Case>& cases) {
    auto direct = dovecotService();
    run(signIn(direct));
    const auto boxes = prepareMailboxes("Fault", int(cases.size()), direct);
    const auto& source = boxes.source;
    const auto& destination = boxes.destination;
    const auto& stem = boxes.stem;
    const auto accountID = boxes.account;
    run(direct->disconnect());

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto messageID = "<" + stem + "." + std::to_string(i + 1) + "@varek.test>";
        const auto fault = arm(c);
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

void QueuedMoveFaultTest::settlesABatchOnce(const Case& c, int count) {
    auto direct = dovecotService();
    run(signIn(direct));
    const auto boxes = prepareMailboxes("Batch", count, direct);
    const auto& source = boxes.source;
    const auto& destination = boxes.destination;
    const auto accountID = boxes.account;

    const auto sentBefore = commandsSent(c.command);
    const auto fault = arm(c);
    onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator, store::Uuid account, std::string source,
                   std::string destination) -> asio::awaitable<int> {
        auto moving = coordinator->fetchMailboxByPath(account, source)->messages();
        auto to = *coordinator->fetchMailboxByPath(account, destination);
        co_await coordinator->actions().moveMessages(std::move(moving), std::move(to));
        co_return 0;
    }(coordinator, accountID, source, destination));
    ASSERT_TRUE(varek::testing::waitUntil(
        [&] { return (fault ? proxy->hasFired(*fault) : onMain([&] { return saveFailed; })) && isIdle(); },
        std::chrono::seconds(60)));
    EXPECT_EQ(commandsSent(c.command) - sentBefore, 1u) << "the whole set in one command";

    restartCoordinator();
    EXPECT_TRUE(onMainAwait(coordinator->actions().processPendingActions(std::nullopt)));

    std::map<std::string, int> expected;
    for (int i = 1; i <= count; ++i)
        expected["<" + boxes.stem + "." + std::to_string(i) + "@varek.test>"] = 1;
    std::map<std::string, int> onServer;
    const auto lastUID = run(direct->selectMailbox(destination)).uidNext.value_or(2) - 1;
    for (std::uint32_t first = 1; first <= lastUID; first += IMAPService::headerPageLimit) {
        const auto last = std::min<std::uint32_t>(lastUID, first + IMAPService::headerPageLimit - 1);
        for (const auto& header : run(direct->fetchHeadersInUIDRange(destination, first, last)))
            ++onServer[header.messageId.value_or("")];
    }
    EXPECT_EQ(onServer, expected) << "every message moved once";
    EXPECT_EQ(run(direct->selectMailbox(source)).messageCount, 0);
    run(direct->disconnect());
    onMain([&] {
        std::map<std::string, int> stored;
        for (const auto& message : coordinator->fetchMailboxByPath(accountID, destination)->messages()) {
            ++stored[message.messageId().value_or("")];
            EXPECT_FALSE(message.pendingActionRaw().has_value());
        }
        EXPECT_EQ(stored, expected) << "one row each, in the destination";
        EXPECT_TRUE(coordinator->fetchMailboxByPath(accountID, source)->messages().empty());
        EXPECT_EQ(view_->count(store::FetchRequest(std::string(model::MessageMutationReceipt::entityName))), 0);
        return 0;
    });
}

TEST_F(QueuedMoveFaultTest, MoveCutAtEveryStepIsSettledOnceAfterARestart) {
    settlesEveryCaseOnce({
        {"before the command", FaultProxy::DropPoint::beforeCommand, "UID MOVE "},
        {"after it was sent", FaultProxy::DropPoint::afterCommandSent, "UID MOVE "},
        {"after the server answered", FaultProxy::DropPoint::afterTaggedAnswer, "UID MOVE "},
        {"before the receipt was saved", std::nullopt, "UID MOVE "},
    });
}

TEST_F(QueuedMoveFaultTest, ASetOfTwoHundredMovesCutInTheMiddleSettlesEachMessageOnce) {
    const std::vector<Case> cases{
        {"before the set's move", FaultProxy::DropPoint::beforeCommand, "UID MOVE "},
        {"after the set's move was sent", FaultProxy::DropPoint::afterCommandSent, "UID MOVE "},
        {"after the server answered the set's move", FaultProxy::DropPoint::afterTaggedAnswer, "UID MOVE "},
        {"before the set's receipts were saved", std::nullopt, "UID MOVE "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        saveFailed = false;
        settlesABatchOnce(c, 200);
        restartCoordinator();
    }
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

TEST_F(QueuedCopyMoveFaultTest, ASetOfMovesCutAfterItsCopySettlesEachMessageOnce) {
    settlesABatchOnce({"after the set's copy was sent", FaultProxy::DropPoint::afterCommandSent, "UID COPY "}, 50);
    EXPECT_EQ(commandsSent("UID MOVE "), 0u);
}

} // namespace
