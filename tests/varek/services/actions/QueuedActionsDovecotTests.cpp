// The queued message actions end to end against the kit's Dovecot: the
// entry points change the store at once, the processing run carries the
// changes to the server, and an interrupted action is settled exactly once
// by the next run of a fresh coordinator over the same store.
#include "varek/model/actions/MessageMutationReceipt.h"
#include "varek/services/accounts/AccountAuthentication.h"
#include "varek/services/actions/IMAPMessageMutationTransport.h"
#include "varek/services/actions/PendingActionStates.h"
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/runtime/SyncServices.h"
#include "varek/services/sync/IMAPConnectionPool.h"
#include "varek/services/sync/PendingMessageMutationQueue.h"
#include "varek/services/sync/SyncCoordinator.h"
#include "varek/store/persistence/MailEntityKeys.h"
#include "varek/store/persistence/QueueEntityKeys.h"

#include "../sync/SyncTestSupport.h"
#include "support/FaultProxy.h"
#include "support/FreePort.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>

namespace varek::services::testing {
namespace {

using namespace std::chrono_literals;

std::string rfc822(const std::string& messageID) {
    return "From: a@varek.test\r\nTo: bob@varek.test\r\nSubject: queued\r\nMessage-ID: " + messageID +
           "\r\n\r\nbody\r\n";
}

// The service's transport, except that an observation waits until the test
// opens the gate: a run is held in the middle of its server work.
class GatedTransport : public IMAPServiceMutationTransport {
public:
    GatedTransport(std::shared_ptr<IMAPService> service, asio::any_io_executor executor)
        : IMAPServiceMutationTransport(std::move(service)), gate_(executor, asio::steady_timer::time_point::max()) {}

    asio::awaitable<IMAPMessageMutationObservation> observeMessageMutation(
        IMAPMessageMutationObservationRequest request) override {
        ++observations;
        varek::testing::notifyWaiters();
        co_await gate_.async_wait(asio::as_tuple(asio::use_awaitable));
        co_return co_await IMAPServiceMutationTransport::observeMessageMutation(std::move(request));
    }
    void open() {
        asio::post(gate_.get_executor(), [this] { gate_.cancel(); });
    }

    std::atomic<int> observations{0};

private:
    asio::steady_timer gate_;
};

class QueuedActionsDovecotTest : public SyncStoreTest {
protected:
    void SetUp() override {
        probe_ = dovecotService();
        run(signIn(probe_));
        coordinator_ = makeCoordinator();
        account_ = onMain([&] {
            auto account = addAccount(sharedDovecot(), "bob");
            account.setIsEnabled(true);
            view_->save();
            return std::optional(account);
        });
    }

    void TearDown() override {
        onMain([&] {
            coordinator_.reset();
            return 0;
        });
        run(probe_->disconnect());
    }

    std::shared_ptr<SyncCoordinator>
    makeCoordinator(QueuedMessageActions::MessageMutationTransportFactory factory = {}) {
        return onMain([&] {
            SyncCoordinator::Dependencies dependencies;
            QueuedMessageActions::Dependencies actions;
            actions.messageMutationTransportFactory = factory;
            actions.messageMutationSaver = [this](store::ObjectContext& context) {
                if (failSaves_) throw std::runtime_error("disk full");
                context.save();
            };
            dependencies.blockingPool = &blocking_;
            dependencies.mainExecutor = main_.executor();
            dependencies.now = [this] { return now_.load(); };
            dependencies.accountManager = EmailAccountManager::create(
                network().executor(), pinsFor(sharedDovecot().caCertPath()),
                [](model::EmailAccountSnapshot account) -> asio::awaitable<AccountAuthentication> {
                    co_return AccountAuthentication::password(
                        {account.username, sharedDovecot().user(account.username).password});
                });
            dependencies.connectionPool = std::make_shared<IMAPConnectionPool>(dependencies.accountManager);
            auto coordinator = makeSyncServices(std::move(dependencies), std::move(actions));
            coordinator->configure(view_);
            if (!coordinator->messageMutationQueue.peek()) {
                coordinator->messageMutationQueue.set(
                    std::make_shared<PendingMessageMutationQueue>(view_, coordinator->clock()));
            }
            return coordinator;
        });
    }

    // The account reaches Dovecot through `proxy` from now on.
    void routeThrough(const testkit::FaultProxy& proxy) {
        onMain([&] {
            account_->setImapHost(proxy.host());
            account_->setImapPort(proxy.port());
            view_->save();
            return 0;
        });
    }

    // A fresh server mailbox holding one message per Message-ID, and its
    // stored row with the server's UIDVALIDITY.
    model::Mailbox serverMailbox(const std::string& stem, const std::string& role,
                                 const std::vector<std::string>& messageIDs = {}) {
        const auto path = freshMailbox(stem);
        if (messageIDs.empty()) run(probe_->createMailbox(path));
        for (const auto& id : messageIDs)
            sharedDovecot().append("bob", path, rfc822(id));
        const auto info = run(probe_->selectMailbox(path));
        return *onMain([&] {
            auto mailbox = addMailbox(*account_, path, role);
            mailbox.setUidValidity(std::int64_t(*info.uidValidity));
            view_->save();
            return std::optional(mailbox);
        });
    }

    // The stored copy of a server message, counted in its mailbox.
    model::Message storedMessage(model::Mailbox mailbox, const std::string& messageID) {
        const auto uids = serverUIDs(mailbox.path(), messageID);
        EXPECT_EQ(uids.size(), 1u);
        return *onMain([&] {
            auto message = model::Message::insert(*view_);
            message.setUid(uids.empty() ? 0 : uids.front());
            message.setMessageId(messageID);
            message.setSubject("queued");
            message.setFromAddress("a@varek.test");
            message.setSnippet("");
            message.setDate(store::now());
            message.setReceivedDate(store::now());
            message.setMailbox(mailbox);
            mailbox.setMessageCount(mailbox.messageCount() + 1);
            mailbox.setUnreadCount(mailbox.unreadCount() + 1);
            view_->save();
            return std::optional(message);
        });
    }

    std::vector<std::uint32_t> serverUIDs(const std::string& path, const std::string& messageID) {
        return run(probe_->searchUIDsByHeader("Message-ID", messageID, path));
    }

    int serverFlags(const std::string& path, std::uint32_t uid) {
        const auto headers = run(probe_->fetchHeadersForUIDs(path, {uid}));
        return headers.empty() ? -1 : headers.front().flags.rawValue;
    }

    // While "a run is in progress" the entry points only ask for another
    // run, so a test sees their local effect before any server work.
    void holdRuns() {
        onMain([&] {
            coordinator_->actions().isProcessingPendingActions.set(true);
            return 0;
        });
    }

    // Ends the hold and runs once for all accounts.
    bool processAll() {
        return onMainAwait([](std::shared_ptr<SyncCoordinator> coordinator) -> asio::awaitable<bool> {
            if (coordinator->actions().isProcessingPendingActions.peek()) {
                EXPECT_TRUE(coordinator->actions().pendingProcessingRequested.peek());
                coordinator->actions().isProcessingPendingActions.set(false);
                coordinator->actions().pendingProcessingRequested.set(false);
            }
            co_return co_await coordinator->actions().processPendingActions(std::nullopt);
        }(coordinator_));
    }

    std::vector<PendingMessageMutation> queuedRows() {
        return onMain([&] {
            std::vector<PendingMessageMutation> rows;
            for (auto* row : view_->fetch(store::FetchRequest("PendingMessageMutation")))
                rows.emplace_back(*row);
            return rows;
        });
    }

    // Client lines that hold every one of `parts`.
    static std::size_t countMatching(const std::vector<std::string>& lines, std::vector<std::string> parts) {
        return std::size_t(std::count_if(lines.begin(), lines.end(), [&](const auto& line) {
            return std::all_of(parts.begin(), parts.end(),
                               [&](const auto& part) { return line.find(part) != std::string::npos; });
        }));
    }
    // Client lines that hold any of `commands`.
    static std::size_t countCommands(const std::vector<std::string>& lines, std::vector<std::string> commands) {
        std::size_t found = 0;
        for (const auto& command : commands)
            found += countMatching(lines, {" " + command + " "});
        return found;
    }

    bool failSaves_ = false; // read and written on main
    std::atomic<store::Date> now_{store::Date(std::chrono::seconds(1'800'000'000))};
    std::shared_ptr<IMAPService> probe_;
    std::shared_ptr<SyncCoordinator> coordinator_;
    std::optional<model::EmailAccount> account_;
};

TEST_F(QueuedActionsDovecotTest, ReadAndFlagChangesReachTheServerWithOneStorePerGroup) {
    const std::vector<std::string> ids = {"<r1@varek.test>", "<r2@varek.test>", "<r3@varek.test>"};
    auto mailbox = serverMailbox("read", "", ids);
    std::vector<model::Message> messages;
    for (const auto& id : ids)
        messages.push_back(storedMessage(mailbox, id));
    testkit::FaultProxy proxy(sharedDovecot());
    routeThrough(proxy);
    holdRuns();

    onMainAwait(coordinator_->actions().markMessagesRead(messages));
    onMainAwait(coordinator_->actions().setFlagged({messages[0], messages[1]}, true));
    EXPECT_EQ(onMain([&] { return mailbox.unreadCount(); }), 0);
    EXPECT_EQ(queuedRows().size(), 5u);

    EXPECT_TRUE(processAll());
    const auto lines = proxy.clientLines();
    EXPECT_EQ(countMatching(lines, {" UID STORE ", " +FLAGS (\\Seen)"}), 1u);
    EXPECT_EQ(countMatching(lines, {" UID STORE ", " +FLAGS (\\Flagged)"}), 1u);
    EXPECT_EQ(countCommands(lines, {"STORE"}), 2u);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        const auto flags = serverFlags(mailbox.path(), serverUIDs(mailbox.path(), ids[i]).front());
        EXPECT_TRUE(flags & IMAPMessageFlags::seen) << ids[i];
        EXPECT_EQ(bool(flags & IMAPMessageFlags::flagged), i < 2) << ids[i];
    }
    EXPECT_TRUE(queuedRows().empty());
    EXPECT_EQ(onMain([&] { return messages[0].pendingReadStateRaw(); }), std::nullopt);
}

TEST_F(QueuedActionsDovecotTest, ARenumberedMailboxParksTheChangeInsteadOfTouchingAnotherMessage) {
    auto local = serverMailbox("epoch-local", "", {"<e1@varek.test>"});
    auto remote = serverMailbox("epoch-remote", "", {"<e2@varek.test>"});
    auto changedLocally = storedMessage(local, "<e1@varek.test>");
    auto changedOnServer = storedMessage(remote, "<e2@varek.test>");
    onMain([&] {
        // The local row learned a new UIDVALIDITY after the change was
        // queued; the server kept another one than the queue recorded.
        const auto& queue = coordinator_->messageMutationQueue.peek();
        queue->enqueue(changedLocally, model::MessageMutationFlag::seen(), true);
        local.setUidValidity(*local.uidValidity() + 1);
        remote.setUidValidity(*remote.uidValidity() + 1);
        queue->enqueue(changedOnServer, model::MessageMutationFlag::seen(), true);
        view_->save();
        return 0;
    });

    EXPECT_FALSE(processAll());
    for (const auto& row : queuedRows()) {
        EXPECT_EQ(row.stateRaw(), "needsReview");
        EXPECT_EQ(row.lastError(),
                  "The mailbox identity changed on the server. Review this pending flag change.");
    }
    EXPECT_EQ(queuedRows().size(), 2u);
    EXPECT_FALSE(serverFlags(local.path(), std::uint32_t(onMain([&] { return changedLocally.uid(); }))) &
                 IMAPMessageFlags::seen);
    EXPECT_FALSE(serverFlags(remote.path(), std::uint32_t(onMain([&] { return changedOnServer.uid(); }))) &
                 IMAPMessageFlags::seen);
    // A UIDVALIDITY change is no connection trouble: the account shows none.
    EXPECT_EQ(onMain([&] { return account_->syncError(); }), std::nullopt);
}

TEST_F(QueuedActionsDovecotTest, ArchiveAndDeletesAreCarriedOutOnceAndCountersStayAtZero) {
    auto inbox = serverMailbox("inbox", "inbox", {"<a1@varek.test>", "<d1@varek.test>"});
    auto archive = serverMailbox("archive", "archive");
    auto trash = serverMailbox("trash", "trash", {"<t1@varek.test>"});
    auto archived = storedMessage(inbox, "<a1@varek.test>");
    auto deleted = storedMessage(inbox, "<d1@varek.test>");
    auto purged = storedMessage(trash, "<t1@varek.test>");
    onMain([&] {
        // Counts that are already wrong must not go negative.
        trash.setMessageCount(0);
        trash.setUnreadCount(0);
        view_->save();
        return 0;
    });

    holdRuns();
    onMainAwait(coordinator_->actions().deleteMessage(purged));
    onMainAwait(coordinator_->actions().archiveMessages({archived}));
    onMainAwait(coordinator_->actions().deleteMessage(deleted));
    onMain([&] {
        EXPECT_EQ(archived.mailbox(), std::optional(archive));
        EXPECT_EQ(archived.pendingActionRaw(), "move");
        EXPECT_EQ(deleted.mailbox(), std::optional(trash));
        EXPECT_EQ(deleted.pendingDestinationMailboxPath(), trash.path());
        // Deleting from Trash is a delete, recorded where the message is.
        EXPECT_EQ(purged.pendingActionRaw(), "delete");
        EXPECT_EQ(purged.pendingDestinationMailboxPath(), std::nullopt);
        EXPECT_EQ(inbox.messageCount(), 0);
        EXPECT_EQ(inbox.unreadCount(), 0);
        EXPECT_EQ(archive.messageCount(), 1);
        EXPECT_EQ(trash.messageCount(), 1);
        EXPECT_EQ(trash.unreadCount(), 1);
        return 0;
    });

    EXPECT_TRUE(processAll());
    EXPECT_TRUE(serverUIDs(inbox.path(), "<a1@varek.test>").empty());
    EXPECT_TRUE(serverUIDs(inbox.path(), "<d1@varek.test>").empty());
    EXPECT_EQ(serverUIDs(archive.path(), "<a1@varek.test>").size(), 1u);
    EXPECT_EQ(serverUIDs(trash.path(), "<d1@varek.test>").size(), 1u);
    EXPECT_TRUE(serverUIDs(trash.path(), "<t1@varek.test>").empty());
    onMain([&] {
        EXPECT_FALSE(purged.isLive());
        EXPECT_EQ(archived.pendingActionStatusRaw() == "awaitingSync" || !archived.pendingActionRaw(), true);
        EXPECT_EQ(view_->count(store::FetchRequest("MessageMutationReceipt")), 0);
        return 0;
    });
    // Nothing is left to do: a second run sends nothing.
    testkit::FaultProxy proxy(sharedDovecot());
    routeThrough(proxy);
    EXPECT_TRUE(processAll());
    EXPECT_EQ(countCommands(proxy.clientLines(), {"MOVE", "COPY", "STORE", "EXPUNGE"}), 0u);
}

TEST_F(QueuedActionsDovecotTest, FailedFlagChangesBackOffOnTheClock) {
    auto mailbox = serverMailbox("backoff", "", {"<b1@varek.test>"});
    auto message = storedMessage(mailbox, "<b1@varek.test>");
    onMain([&] {
        // Nothing listens there: every attempt fails to connect.
        account_->setImapPort(testkit::freePort());
        view_->save();
        return 0;
    });
    holdRuns();
    onMainAwait(coordinator_->actions().markMessagesRead({message}));
    const auto start = now_.load();
    struct Step {
        std::chrono::seconds advance;
        std::int64_t attempts;
        std::chrono::seconds delay;
    };
    for (const auto& step : {Step{0s, 1, 10s}, Step{10s, 2, 20s}, Step{20s, 3, 40s}}) {
        now_ = now_.load() + step.advance;
        EXPECT_FALSE(processAll());
        auto rows = queuedRows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(onMain([&] { return rows[0].stateRaw(); }), "retrying");
        EXPECT_EQ(onMain([&] { return rows[0].attemptCount(); }), step.attempts);
        EXPECT_EQ(onMain([&] { return rows[0].nextAttemptAt(); }), now_.load() + step.delay);
        // Before its time the row is not tried again.
        now_ = now_.load() + step.delay - 1s;
        EXPECT_TRUE(processAll());
        EXPECT_EQ(onMain([&] { return rows[0].attemptCount(); }), step.attempts);
        now_ = now_.load() + 1s - step.delay;
    }
    EXPECT_GT(now_.load(), start);
    EXPECT_NE(onMain([&] { return account_->syncError(); }), std::nullopt);
}

TEST_F(QueuedActionsDovecotTest, AnInterruptedMoveIsSettledExactlyOnceAfterARestart) {
    auto inbox = serverMailbox("resume", "inbox", {"<m1@varek.test>"});
    auto archive = serverMailbox("resume-archive", "archive");
    auto message = storedMessage(inbox, "<m1@varek.test>");
    {
        testkit::FaultProxy proxy(sharedDovecot());
        routeThrough(proxy);
        const int fault = proxy.dropAt(testkit::FaultProxy::DropPoint::afterCommandSent, "^UID MOVE ");
        holdRuns();
        onMainAwait(coordinator_->actions().archiveMessages({message}));
        EXPECT_FALSE(processAll());
        EXPECT_TRUE(proxy.hasFired(fault));
    }
    onMain([&] {
        EXPECT_EQ(message.pendingActionStatusRaw(), "processing");
        EXPECT_EQ(view_->count(store::FetchRequest("MessageMutationReceipt")), 1);
        return 0;
    });

    // A new coordinator and connection over the same store: the receipt
    // says the MOVE may have happened, the server shows that it did.
    onMain([&] {
        coordinator_.reset();
        account_->setImapHost(sharedDovecot().host());
        account_->setImapPort(sharedDovecot().imapsPort());
        view_->save();
        return 0;
    });
    coordinator_ = makeCoordinator();
    testkit::FaultProxy counting(sharedDovecot());
    routeThrough(counting);
    EXPECT_TRUE(processAll());
    EXPECT_EQ(countCommands(counting.clientLines(), {"MOVE", "COPY"}), 0u);
    EXPECT_TRUE(serverUIDs(inbox.path(), "<m1@varek.test>").empty());
    EXPECT_EQ(serverUIDs(archive.path(), "<m1@varek.test>").size(), 1u);
    onMain([&] {
        EXPECT_EQ(view_->count(store::FetchRequest("MessageMutationReceipt")), 0);
        EXPECT_NE(message.pendingActionStatusRaw(), "processing");
        EXPECT_EQ(message.mailbox(), std::optional(archive));
        return 0;
    });
    // Settled: a further run sends nothing.
    EXPECT_TRUE(processAll());
    EXPECT_EQ(countCommands(counting.clientLines(), {"MOVE", "COPY", "STORE", "EXPUNGE"}), 0u);
}

TEST_F(QueuedActionsDovecotTest, AFailedCheckpointSaveSendsNothingAndEndsTheRun) {
    auto inbox = serverMailbox("unsaved", "inbox", {"<s1@varek.test>"});
    auto archive = serverMailbox("unsaved-archive", "archive");
    auto message = storedMessage(inbox, "<s1@varek.test>");
    holdRuns();
    onMainAwait(coordinator_->actions().archiveMessages({message}));
    onMain([&] {
        failSaves_ = true;
        return 0;
    });
    EXPECT_FALSE(processAll());
    onMain([&] {
        std::string reason;
        try {
            std::rethrow_exception(coordinator_->lastError.peek());
        } catch (const SyncPersistenceFailure& failure) {
            reason = failure.reason;
        } catch (...) {
        }
        EXPECT_EQ(reason, "message mutation pre-command checkpoint");
        EXPECT_EQ(view_->count(store::FetchRequest("MessageMutationReceipt")), 0);
        EXPECT_EQ(message.pendingActionStatusRaw(), "queued");
        EXPECT_EQ(message.mailbox(), std::optional(archive));
        failSaves_ = false;
        return 0;
    });
    EXPECT_EQ(serverUIDs(inbox.path(), "<s1@varek.test>").size(), 1u);
    // The next run, with the disk back, carries the move out.
    EXPECT_TRUE(processAll());
    EXPECT_EQ(serverUIDs(archive.path(), "<s1@varek.test>").size(), 1u);
}

// Each case is a receipt as a run would have written it before its first
// command, then altered; the next run sends that command to Dovecot (or
// refuses before any command) and settles the outcome.
TEST_F(QueuedActionsDovecotTest, RefusedAndUnsafeCommandsRollBackOrWaitForReview) {
    using Command = IMAPMessageMutationCommand;
    namespace receiptKeys = store::keys::messageMutationReceipt;
    struct Case {
        const char* name;
        bool isMove;
        Command command;
        // Alters the receipt before the run.
        std::function<void(store::ManagedObject&)> alter;
        // None: rolled back with `text` (any text when empty).
        std::optional<std::string> reviewCode;
        std::string text;
    };
    const auto noSourceUID = [](store::ManagedObject& row) { row.set(receiptKeys::sourceUID, std::int64_t(0)); };
    const std::vector<Case> cases{
        {"MOVE to a mailbox the server lacks", true, Command::nativeMove, {}, std::nullopt, ""},
        {"no destination recorded", true, Command::nativeMove,
         [](store::ManagedObject& row) { row.set(receiptKeys::destinationMailboxPath, std::optional<std::string>()); },
         std::nullopt, "The destination mailbox is missing."},
        {"source renumbered", true, Command::nativeMove,
         [](store::ManagedObject& row) {
             row.set(receiptKeys::sourceUIDValidityRaw, *row.optional(receiptKeys::sourceUIDValidityRaw) + 1);
         },
         "sourceUIDValidityChanged", ""},
        {"no source UIDVALIDITY", true, Command::nativeMove,
         [](store::ManagedObject& row) { row.set(receiptKeys::sourceUIDValidityRaw, std::optional<std::int64_t>()); },
         "invalidSourceIdentity", ""},
        {"STORE refused after a copy", true, Command::storeDeleted, noSourceUID, "storeDeletedDefinitivelyRejected",
         ""},
        {"STORE refused for a delete", false, Command::storeDeleted, noSourceUID, std::nullopt,
         "The message UID set is empty."},
        {"EXPUNGE refused", false, Command::uidExpunge, noSourceUID, "uidExpungeDefinitivelyRejected", ""},
    };
    // Local only: the server has no such mailbox, so its MOVE is refused.
    const auto gone = onMain([&] { return std::optional(addMailbox(*account_, freshMailbox("gone"), "")); });
    const auto archive = serverMailbox("outcome-archive", "archive");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "<outcome-" + store::Uuid::random().toString() + "@varek.test>";
        auto inbox = serverMailbox("outcome", "inbox", {id});
        auto message = storedMessage(inbox, id);
        const auto destination = c.reviewCode || std::string(c.name).starts_with("no destination") ? archive : *gone;
        onMain([&] {
            if (c.isMove) {
                coordinator_->actions().applyQueuedMove({message}, destination);
            } else {
                coordinator_->actions().queueDelete({message});
            }
            IMAPMessageMutationObservation observed;
            observed.sourceUIDValidity = std::uint32_t(*inbox.uidValidity());
            const auto receipt = createMutationCheckpoint(
                coordinator_->clock(), message, inbox, c.isMove ? std::optional(destination) : std::nullopt,
                *account_, c.isMove ? MessagePendingAction::move : MessagePendingAction::remove,
                c.isMove ? MessageMutationMethod::copyStoreExpunge : MessageMutationMethod::deleteStoreExpunge,
                c.command, observed, *view_);
            if (c.alter) c.alter(receipt.object());
            coordinator_->lastError.set(nullptr);
            view_->save();
            return 0;
        });

        EXPECT_FALSE(processAll());
        onMain([&] {
            const auto receipt = model::MessageMutationReceipt::receiptForMessage(message.id(), *view_);
            EXPECT_EQ(message.pendingActionStatusRaw(), "failed");
            EXPECT_EQ(account_->syncError(), message.object().optional(store::keys::message::pendingError));
            if (c.reviewCode) {
                EXPECT_EQ(message.object().optional(store::keys::message::pendingError), messageActionNeedsReviewText());
                EXPECT_EQ(receipt ? receipt->object().optional(receiptKeys::statusRaw) : std::nullopt, "needsReview");
                EXPECT_EQ(receipt ? receipt->lastErrorCodeRaw() : std::nullopt, c.reviewCode);
                // Parked as it stands: a moved message stays where the user put it.
                EXPECT_EQ(message.mailbox(), std::optional(c.isMove ? destination : inbox));
            } else {
                EXPECT_FALSE(receipt);
                EXPECT_EQ(message.mailbox(), std::optional(inbox));
                EXPECT_EQ(inbox.messageCount(), 1);
                EXPECT_EQ(inbox.unreadCount(), 1);
                EXPECT_EQ(destination.messageCount(), 0);
                if (!c.text.empty()) {
                    EXPECT_EQ(message.object().optional(store::keys::message::pendingError), c.text);
                }
                EXPECT_NE(message.object().optional(store::keys::message::pendingError).value_or(""), "");
            }
            // Only a receipt that could not even address its message leaves
            // the coordinator's error alone.
            EXPECT_EQ(bool(coordinator_->lastError.peek()), c.reviewCode != "invalidSourceIdentity");
            // Out of the way of the next case's run.
            if (receipt) view_->deleteObject(receipt->object());
            view_->deleteObject(message.object());
            view_->save();
            return 0;
        });
        EXPECT_EQ(serverUIDs(inbox.path(), id).size(), 1u) << "nothing moved or removed on the server";
    }
}

TEST_F(QueuedActionsDovecotTest, AnAccountSyncCarriesOutQueuedActionsFirst) {
    auto inbox = serverMailbox("sync-first", "inbox", {"<f1@varek.test>"});
    auto archive = serverMailbox("sync-first-archive", "archive");
    auto message = storedMessage(inbox, "<f1@varek.test>");
    holdRuns();
    onMainAwait(coordinator_->actions().archiveMessages({message}));
    onMain([&] {
        coordinator_->actions().isProcessingPendingActions.set(false);
        coordinator_->actions().pendingProcessingRequested.set(false);
        return 0;
    });
    onMainAwait(coordinator_->syncAccount(*account_, SyncMode::quick));
    EXPECT_TRUE(serverUIDs(inbox.path(), "<f1@varek.test>").empty());
    EXPECT_EQ(serverUIDs(archive.path(), "<f1@varek.test>").size(), 1u);
}

TEST_F(QueuedActionsDovecotTest, RunsNeverOverlapWaitersRunTheirOwnAndTriggersCoalesce) {
    auto inbox = serverMailbox("gate", "inbox", {"<g1@varek.test>"});
    auto archive = serverMailbox("gate-archive", "archive");
    auto message = storedMessage(inbox, "<g1@varek.test>");
    std::shared_ptr<GatedTransport> gated;
    onMain([&] {
        coordinator_.reset();
        return 0;
    });
    coordinator_ = makeCoordinator([&](std::shared_ptr<IMAPService> service) {
        gated = std::make_shared<GatedTransport>(std::move(service), main_.executor());
        return gated;
    });
    holdRuns();
    onMainAwait(coordinator_->actions().archiveMessages({message}));
    int starts = 0;
    auto subscription = onMain([&] {
        coordinator_->actions().isProcessingPendingActions.set(false);
        coordinator_->actions().pendingProcessingRequested.set(false);
        return std::make_shared<foundation::ObservationSubscription>(
            coordinator_->actions().isProcessingPendingActions.subscribe([&] {
                if (coordinator_->actions().isProcessingPendingActions.peek()) ++starts;
            }));
    });

    auto first =
        foundation::spawnTask(main_.executor(), coordinator_->actions().processPendingActions(std::nullopt), nullptr);
    ASSERT_TRUE(varek::testing::waitUntilSignalled([&] { return gated && gated->observations == 1; }, 60s));
    auto cancelled =
        foundation::spawnTask(main_.executor(), coordinator_->actions().processPendingActions(account_), nullptr);
    auto waiting =
        foundation::spawnTask(main_.executor(), coordinator_->actions().processPendingActions(account_), nullptr);
    ASSERT_TRUE(varek::testing::waitUntil(
        [&] { return onMain([&] { return coordinator_->actions().pendingProcessingWaiters.peek().size(); }) == 2; },
        60s));
    onMain([&] {
        for (int trigger = 0; trigger < 3; ++trigger)
            coordinator_->actions().requestPendingActionProcessing(std::nullopt);
        return 0;
    });
    cancelled.cancel();
    gated->open();

    EXPECT_TRUE(finish(std::move(first)));
    EXPECT_FALSE(finish(std::move(cancelled)));
    EXPECT_TRUE(finish(std::move(waiting)));
    // The first run, the waiter's own, and one more for the three triggers.
    ASSERT_TRUE(varek::testing::waitUntil(
        [&] {
            return onMain([&] { return starts == 3 && !coordinator_->actions().isProcessingPendingActions.peek(); });
        },
        60s));
    EXPECT_EQ(onMain([&] { return starts; }), 3);
    EXPECT_EQ(gated->observations, 1);
    EXPECT_EQ(serverUIDs(archive.path(), "<g1@varek.test>").size(), 1u);
}

} // namespace
} // namespace varek::services::testing
