// The sync engine against the kit's Dovecot: the modes over a growing
// mailbox, a renumbered mailbox, server deletions, duplicate local rows, the
// account guard, and the two write paths with their retry and merge.
#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Log.h"
#include "varek/store/StoreError.h"

#include "StatementLog.h"
#include "SyncEngineFixture.h"
#include "SyncTestSupport.h"

#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include <algorithm>
#include <set>
#include <sstream>

using namespace varek::services;
using namespace varek::services::testing;
using varek::model::Message;

namespace {

std::set<varek::store::Uuid> idsOf(const std::vector<Message>& messages) {
    std::set<varek::store::Uuid> ids;
    for (const auto& message : messages)
        ids.insert(message.id());
    return ids;
}

class SyncEngineDovecot : public SyncEngineFixture {
protected:
    void appendMail(const std::string& headers) {
        sharedDovecot().append("bob", path,
                               "From: Ann <ann@varek.test>\r\nTo: bob@varek.test\r\nDate: Thu, 17 Dec 2026 01:00:00 "
                               "+0000\r\n" +
                                   headers + "\r\n\r\nText\r\n");
    }

    std::optional<std::string> threadOf(std::int64_t uid) {
        varek::store::FetchRequest request(std::string(Message::entityName),
                                           varek::store::Predicate::relationshipIs("mailbox", mailboxObject) &&
                                               varek::store::Predicate::equal("uid", uid));
        const auto rows = view->fetch(request);
        EXPECT_EQ(rows.size(), 1u);
        return rows.empty() ? std::nullopt : Message(*rows.front()).threadId();
    }
};

// Every log line at debug level, for as long as it lives.
class CapturedLog {
public:
    CapturedLog() {
        auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink->set_pattern("%v");
        varek::foundation::Log::setSinks({sink});
        varek::foundation::Log::setLevel(spdlog::level::debug);
    }
    ~CapturedLog() {
        varek::foundation::Log::setSinks({std::make_shared<spdlog::sinks::stderr_color_sink_mt>()});
        varek::foundation::Log::setLevel(spdlog::level::info);
    }
    int linesStartingWith(const std::string& prefix) const {
        std::istringstream in(out_.str());
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.starts_with(prefix) ? 1 : 0;
        return count;
    }

private:
    std::ostringstream out_;
};

TEST_F(SyncEngineDovecot, FirstSyncDeltaAndBackfillFollowTheServerWindowByWindow) {
    seedMessages("bob", path, 520, "first", 20);

    auto first = sync(MailboxSyncMode::full());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->persistenceDisposition, MailboxSyncPersistenceDisposition::alreadyCommitted);
    EXPECT_EQ(first->newMessages.size(), 500u);
    EXPECT_EQ(storedUIDs(), uidSpan(21, 520)) << "the newest 500 first";
    EXPECT_EQ(mailbox().uidNext(), 521);
    EXPECT_EQ(mailbox().backfillUpperUID(), 20);
    EXPECT_TRUE(mailbox().uidValidity());
    EXPECT_EQ(mailbox().messageCount(), 520);
    EXPECT_EQ(mailbox().unreadCount(), 500);
    EXPECT_TRUE(engine->lastApplyMetrics().usedPrivateContext);
    // The new rows are objects of the view context, already merged there.
    EXPECT_EQ(&first->newMessages.front().object(),
              view->registeredObject(first->newMessages.front().object().objectId()));
    EXPECT_EQ(first->newMessages.front().subject().rfind("first ", 0), 0u);

    seedMessages("bob", path, 500, "second");
    auto delta = sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext())));
    ASSERT_TRUE(delta);
    EXPECT_EQ(delta->newMessages.size(), 500u);
    EXPECT_EQ(mailbox().uidNext(), 1021);
    EXPECT_EQ(storedUIDs(), uidSpan(21, 1020));

    auto backfill = sync(MailboxSyncMode::full());
    ASSERT_TRUE(backfill);
    EXPECT_EQ(backfill->newMessages.size(), 20u) << "only the window below the first page is new";
    EXPECT_EQ(mailbox().backfillUpperUID(), 0);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 1020));
    EXPECT_EQ(mailbox().unreadCount(), 1000);

    auto again = sync(MailboxSyncMode::full());
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->newMessages.empty());
    EXPECT_TRUE(again->removedMessageIDs.empty());
    EXPECT_EQ(storedUIDs(), uidSpan(1, 1020));
    EXPECT_GT(engine->lastApplyCandidateCount(), 0);
}

TEST_F(SyncEngineDovecot, ARenumberedMailboxIsWipedAndFetchedAgain) {
    seedMessages("bob", path, 30, "renumbered");
    auto first = sync(MailboxSyncMode::full());
    ASSERT_TRUE(first);
    const auto before = idsOf(first->newMessages);
    ASSERT_EQ(before.size(), 30u);

    doveadm({"mailbox", "update", "-u", "bob", "--uid-validity", "777", path});
    auto after = sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext())));
    ASSERT_TRUE(after);
    EXPECT_EQ(mailbox().uidValidity(), 777);
    EXPECT_EQ(std::set<varek::store::Uuid>(after->removedMessageIDs.begin(), after->removedMessageIDs.end()), before);
    EXPECT_EQ(after->newMessages.size(), 30u) << "a delta turns into a full fetch";
    EXPECT_EQ(storedUIDs(), uidSpan(1, 30));
}

TEST_F(SyncEngineDovecot, MessagesExpungedOrFlaggedDeletedOnTheServerAreRemoved) {
    seedMessages("bob", path, 10, "expunged", 10);
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    doveadm({"expunge", "-u", "bob", "mailbox", path, "uid", "2:4"});
    doveadm({"flags", "add", "-u", "bob", "\\Deleted", "mailbox", path, "uid", "5"});

    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->removedMessageIDs.size(), 4u);
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{1, 6, 7, 8, 9, 10}));
    EXPECT_EQ(mailbox().messageCount(), 6) << "a message flagged deleted is not counted";
    EXPECT_EQ(mailbox().unreadCount(), 0);
}

TEST_F(SyncEngineDovecot, DuplicateRowsOfOneUIDKeepTheNewestAndLocalRowsSurvive) {
    seedMessages("bob", path, 3, "duplicate");
    const auto local = [&](std::int64_t uid, varek::store::Date date) {
        auto message = Message::insert(*view);
        message.setUid(uid);
        message.setSubject("local");
        message.setFromAddress("me@varek.test");
        message.setSnippet("");
        message.setDate(date);
        message.setReceivedDate(date);
        message.setMailbox(mailbox());
        return message;
    };
    const auto now = varek::store::now();
    const auto older = local(2, now - std::chrono::hours(2)).id();
    const auto newer = local(2, now).id();
    const auto unsent = local(0, now).id();
    auto pending = local(99, now);
    pending.setPendingActionRaw(std::string("delete"));
    pending.setPendingSourceMailboxPath(path);
    auto failed = local(98, now);
    failed.setPendingActionRaw(std::string("delete"));
    failed.setPendingSourceMailboxPath(path);
    failed.setPendingActionStatusRaw(std::string("failed"));
    const auto failedId = failed.id();
    view->save();

    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{0, 1, 2, 3, 99}));
    EXPECT_EQ(std::set<varek::store::Uuid>(result->removedMessageIDs.begin(), result->removedMessageIDs.end()),
              (std::set<varek::store::Uuid>{older, failedId}))
        << "a failed pending deletion does not hold a row the server dropped";
    EXPECT_EQ(result->newMessages.size(), 2u) << "UID 2 updates the kept row";
    const auto reader = store->newContext(varek::store::ContextOptions("reader"));
    const auto kept = reader->count(
        varek::store::FetchRequest("Message", varek::store::Predicate::in("id", {newer, unsent, pending.id()})));
    EXPECT_EQ(kept, 3);
}

TEST_F(SyncEngineDovecot, AReplyJoinsItsParentsThreadAndARowKeepsTheThreadItWasFirstGiven) {
    appendMail("Subject: Plans\r\nMessage-ID: <Root.1@varek.test>");
    appendMail("Subject: Re: Plans\r\nMessage-ID: <reply.2@varek.test>\r\nIn-Reply-To: "
               "<root.1@varek.test>\r\nReferences: <root.1@varek.test>");
    appendMail("Subject: Plans\r\nMessage-ID: <other.3@varek.test>");

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    ASSERT_TRUE(threadOf(1));
    EXPECT_EQ(threadOf(2), threadOf(1)) << "the reply names its parent, whatever the letter case";
    EXPECT_NE(threadOf(3), threadOf(1)) << "the same subject alone does not join a thread with a Message-ID";

    // A stored key outlives the server's later headers.
    varek::store::FetchRequest reply(std::string(Message::entityName),
                                     varek::store::Predicate::equal("uid", std::int64_t(2)) &&
                                         varek::store::Predicate::relationshipIs("mailbox", mailboxObject));
    Message(*view->fetch(reply).at(0)).setThreadId(std::string("kept-thread"));
    view->save();
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    EXPECT_EQ(threadOf(2), "kept-thread");
}

TEST_F(SyncEngineDovecot, RepliesNamingOnlyTheirParentShareTheRootsThreadOnceALateParentArrives) {
    appendMail("Subject: Plans\r\nMessage-ID: <root@varek.test>");
    appendMail("Subject: Re: Plans\r\nMessage-ID: <child@varek.test>\r\n"
               "In-Reply-To: <parent@varek.test> (Ann's message of Thu, 17 Dec 2026)");
    appendMail("Subject: Re: Plans\r\nMessage-ID: <grandchild@varek.test>\r\nIn-Reply-To: <child@varek.test>");
    appendMail("Subject: Plans\r\nMessage-ID: <unrelated@varek.test>");
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    EXPECT_EQ(threadOf(2), "parent@varek.test") << "the comment is no part of the key";
    EXPECT_EQ(threadOf(3), threadOf(2)) << "a reply takes its stored parent's key";
    EXPECT_EQ(threadOf(1), "root@varek.test");

    appendMail("Subject: Re: Plans\r\nMessage-ID: <parent@varek.test>\r\nIn-Reply-To: <root@varek.test>");
    appendMail("Subject: Re: Plans\r\nMessage-ID: <late@varek.test>\r\n"
               "In-Reply-To: <grandchild@varek.test> <child@varek.test>");
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    for (std::int64_t uid : {2, 3, 5, 6})
        EXPECT_EQ(threadOf(uid), "root@varek.test") << "uid " << uid;
    EXPECT_EQ(threadOf(4), "unrelated@varek.test");
}

TEST_F(SyncEngineDovecot, ReconcilingRemovesExpungedRowsExceptPendingOnesAndClearsTheRecordedError) {
    seedMessages("bob", path, 10, "reconcile", 10);
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    const auto accountId = account().id();
    engine->recordMailboxSyncError(accountId, "no such mailbox", "ignored");
    EXPECT_FALSE(view->hasChanges());
    engine->recordMailboxSyncError(accountId, path, "first");
    engine->recordMailboxSyncError(accountId, path, "second");
    EXPECT_EQ(mailbox().lastSyncError(), "second");
    EXPECT_TRUE(mailbox().lastSyncErrorAt());

    const auto row = [&](std::int64_t uid) {
        auto rows =
            view->fetch(varek::store::FetchRequest("Message", varek::store::Predicate::equal("mailbox.path", path) &&
                                                                  varek::store::Predicate::equal("uid", uid)));
        return Message(*rows.at(0));
    };
    row(3).setPendingActionRaw(std::string("delete"));
    row(3).setPendingSourceMailboxPath(path);
    row(4).setPendingActionRaw(std::string("delete"));
    row(4).setPendingSourceMailboxPath(path);
    row(4).setPendingActionStatusRaw(std::string("failed"));
    const std::set<varek::store::Uuid> gone{row(2).id(), row(4).id(), row(5).id()};
    view->save();
    doveadm({"expunge", "-u", "bob", "mailbox", path, "uid", "2:5"});

    auto result = onMain(engine->reconcileServerDeletions(mailbox(), service));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->persistenceDisposition, MailboxSyncPersistenceDisposition::contextPending);
    EXPECT_EQ(std::set<varek::store::Uuid>(result->removedMessageIDs.begin(), result->removedMessageIDs.end()), gone);
    EXPECT_FALSE(mailbox().lastSyncError());
    EXPECT_FALSE(mailbox().lastSyncErrorAt());
    EXPECT_EQ(mailbox().messageCount(), 6);
    view->save();
    EXPECT_EQ(storedUIDs(), (std::vector<std::int64_t>{1, 3, 6, 7, 8, 9, 10}));
}

TEST_F(SyncEngineDovecot, PendingLocalReadAndFlagChangesOutliveServerFlagsAndShapeTheCounts) {
    seedMessages("bob", path, 4, "pending-flags");
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    const auto row = [&](std::int64_t uid) {
        auto rows =
            view->fetch(varek::store::FetchRequest("Message", varek::store::Predicate::equal("mailbox.path", path) &&
                                                                  varek::store::Predicate::equal("uid", uid)));
        return Message(*rows.at(0));
    };
    const auto queueMutation = [&](Message message, std::string flag) {
        auto& mutation = view->insert("PendingMessageMutation");
        mutation.set("id", varek::store::Uuid::random());
        mutation.set("accountID", account().id());
        mutation.set("mailboxID", mailbox().id());
        mutation.set("mailboxPath", path);
        mutation.set("uidValidity", *mailbox().uidValidity());
        mutation.set("uid", message.uid());
        mutation.set("flagRaw", std::move(flag));
        mutation.set("desiredState", true);
        mutation.set("createdAt", varek::store::now());
        mutation.set("updatedAt", varek::store::now());
        mutation.setToOne("message", &message.object());
    };
    // Read locally, not yet on the server.
    row(1).setPendingReadStateRaw(true);
    row(1).setIsRead(true);
    // Flagged locally with the change queued.
    row(2).setIsFlagged(true);
    queueMutation(row(2), "flagged");
    // A queued "seen" change alone protects nothing.
    row(3).setIsRead(true);
    queueMutation(row(3), "seen");
    // Deleted locally, the deletion queued.
    row(4).setPendingActionRaw(std::string("delete"));
    row(4).setPendingSourceMailboxPath(path);
    view->save();

    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    EXPECT_TRUE(row(1).isRead());
    EXPECT_TRUE(row(2).isFlagged());
    EXPECT_FALSE(row(3).isRead()) << "the server's flag wins without a pending read state";
    EXPECT_EQ(storedUIDs(), uidSpan(1, 4)) << "the row pending deletion stays until the deletion settles";
    EXPECT_EQ(mailbox().messageCount(), 3) << "the pending deletion is not counted";
    EXPECT_EQ(mailbox().unreadCount(), 2) << "4 unseen on the server, one read locally, one pending deletion";
}

TEST_F(SyncEngineDovecot, TheAccountGuardStopsASyncBeforeTheServerIsAsked) {
    seedMessages("bob", path, 2, "guard");
    account().setIsEnabled(false);
    view->save();
    EXPECT_THROW(sync(MailboxSyncMode::full()), SyncCoordinatorError);
    EXPECT_FALSE(run(imap->connectionState()).currentMailbox) << "nothing was selected";
    EXPECT_TRUE(storedUIDs().empty());

    auto orphan = varek::model::Mailbox::insert(*view);
    orphan.setName("orphan");
    orphan.setPath("orphan");
    orphan.setDelimiter("/");
    orphan.setSpecialUseRaw("");
    view->save();
    EXPECT_FALSE(onMain(engine->syncMailbox(orphan, service, MailboxSyncMode::full())));
}

// The real connection, with something happening on the main executor right
// after the first header page arrives.
class AfterFirstPage final : public ForwardingSyncService {
public:
    AfterFirstPage(std::shared_ptr<MailboxSyncServicing> inner, std::function<void()> then)
        : ForwardingSyncService(std::move(inner)), then_(std::move(then)) {}
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress path, IMAPMailboxInfo info,
                                                                       std::int64_t limit) override {
        auto page = co_await inner->fetchRecentHeaders(std::move(path), std::move(info), limit);
        then_();
        co_return page;
    }

private:
    std::function<void()> then_;
};

TEST_F(SyncEngineDovecot, DisablingTheAccountOrCancellingDuringTheFetchStopsBeforeAnyWrite) {
    seedMessages("bob", path, 5, "midway");
    auto disabling = std::make_shared<AfterFirstPage>(service, [&] { account().setIsEnabled(false); });
    EXPECT_THROW(onMain(engine->syncMailbox(mailbox(), disabling, MailboxSyncMode::full())), SyncCoordinatorError);
    EXPECT_TRUE(storedUIDs().empty());
    EXPECT_FALSE(mailbox().uidNext());
    account().setIsEnabled(true);
    view->save();

    std::optional<varek::foundation::Task<std::optional<MailboxSyncApplyResult>>> task;
    auto cancelling = std::make_shared<AfterFirstPage>(service, [&] { task->cancel(); });
    task = varek::foundation::spawnTask(main.executor(),
                                        engine->syncMailbox(mailbox(), cancelling, MailboxSyncMode::full()), nullptr);
    ASSERT_TRUE(main.runUntil([&] { return task->isDone(); }, std::chrono::seconds(60)));
    EXPECT_THROW(task->result(), varek::foundation::CancellationError);
    EXPECT_TRUE(storedUIDs().empty());
}

TEST_F(SyncEngineDovecot, UnsavedEditsInTheViewContextKeepTheApplyThereForTheCallerToSave) {
    seedMessages("bob", path, 5, "pending");
    account().setDisplayName("Bob, edited");
    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->persistenceDisposition, MailboxSyncPersistenceDisposition::contextPending);
    EXPECT_FALSE(engine->lastApplyMetrics().usedPrivateContext);
    EXPECT_EQ(result->newMessages.size(), 5u);
    EXPECT_TRUE(storedUIDs().empty()) << "nothing saved yet";
    view->save();
    EXPECT_EQ(storedUIDs(), uidSpan(1, 5));
}

TEST_F(SyncEngineDovecot, AConcurrentSaveIsRetriedAndFourConflictsGiveUpWritingNothing) {
    seedMessages("bob", path, 5, "conflict");
    const CapturedLog log;
    int entered = 0;
    int saves = 0;
    int conflictsWanted = 1;
    MailboxSyncApplyTestHooks hooks;
    hooks.didEnterPrivateContext = [&] { ++entered; };
    hooks.willSavePrivateContext = [&] {
        ++saves;
        if (saves > conflictsWanted) return;
        // Another writer changes the mailbox row between the apply's read
        // and its save.
        auto other = store->newContext(varek::store::ContextOptions("other"));
        varek::model::Mailbox row(other->existingObject(mailboxObject));
        row.setSortOrder(row.sortOrder() + 1);
        other->save();
    };
    makeEngine(hooks);

    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(saves, 2);
    EXPECT_EQ(result->newMessages.size(), 5u);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 5));

    seedMessages("bob", path, 1, "conflict-more");
    entered = saves = 0;
    conflictsWanted = 100;
    try {
        sync(MailboxSyncMode::full());
        ADD_FAILURE() << "the apply did not give up";
    } catch (const SyncPersistenceFailure& failure) {
        EXPECT_EQ(failure.reason, "mailbox sync apply");
        EXPECT_STREQ(failure.what(), "Varek received mail, but could not save it locally. No notification was issued.");
        EXPECT_THROW(std::rethrow_exception(failure.underlyingError), varek::store::StoreError);
    }
    EXPECT_EQ(saves, SyncEngine::maximumApplyAttempts);
    EXPECT_EQ(entered, 1);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 5)) << "the sixth message was not written";
    // Both applies, the one that gave up too, closed their timing interval.
    EXPECT_EQ(log.linesStartingWith("begin SyncApply "), 2);
    EXPECT_EQ(log.linesStartingWith("end SyncApply "), 2);
}

// A long first sync goes window by window; the view context must not keep
// every row it was handed, yet nothing a caller holds or edited may go.
TEST_F(SyncEngineDovecot, NewRowsLeaveTheViewContextOnceNobodyHoldsThemButHeldAndEditedRowsStay) {
    const auto isRegistered = [&](const varek::store::ObjectId& id) { return view->registeredObject(id) != nullptr; };
    const auto nextWindow = [&] { return sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext()))); };
    seedMessages("bob", path, 6, "window");
    auto first = sync(MailboxSyncMode::full());
    ASSERT_TRUE(first);
    ASSERT_EQ(first->newMessages.size(), 6u);
    std::optional<Message> held = first->newMessages[0];
    std::vector<varek::store::ObjectId> dropped;
    for (std::size_t i = 1; i < first->newMessages.size(); ++i)
        dropped.push_back(first->newMessages[i].object().objectId());
    first.reset();
    ASSERT_TRUE(std::all_of(dropped.begin(), dropped.end(), isRegistered)) << "kept until the next apply";

    seedMessages("bob", path, 2, "second");
    auto second = nextWindow();
    ASSERT_TRUE(second);
    ASSERT_EQ(second->newMessages.size(), 2u);
    EXPECT_TRUE(engine->lastApplyMetrics().usedPrivateContext);
    EXPECT_TRUE(std::none_of(dropped.begin(), dropped.end(), isRegistered));
    EXPECT_EQ(view->registeredObject(held->object().objectId()), &held->object()) << "a held row stays";
    EXPECT_EQ(held->subject(), "window 1");
    // A row that left is read again from the store when asked for.
    EXPECT_EQ(Message(view->existingObject(dropped.back())).subject(), "window 6");
    EXPECT_EQ(Message(view->existingObject(dropped.back())).uid(), 6);

    auto edited = second->newMessages[0];
    edited.setIsFlagged(true);
    const auto editedId = edited.object().objectId();
    const auto heldId = held->object().objectId();
    second.reset();
    held.reset();
    seedMessages("bob", path, 1, "third");
    auto third = nextWindow();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->newMessages.size(), 1u);
    EXPECT_FALSE(isRegistered(heldId)) << "a row let go later leaves at the next apply";
    ASSERT_TRUE(isRegistered(editedId)) << "an unsaved edit is never dropped";
    EXPECT_TRUE(Message(*view->registeredObject(editedId)).isFlagged());
    view->save();
    auto reader = store->newContext(varek::store::ContextOptions("reader"));
    EXPECT_TRUE(Message(reader->existingObject(editedId)).isFlagged());
}

TEST_F(SyncEngineDovecot, AViewContextThatDoesNotMergeByItselfStillSeesTheCommittedRows) {
    seedMessages("bob", path, 3, "manual");
    auto manual = store->newContext(
        varek::store::ContextOptions("manual", main.executor(), varek::store::MergePolicy::error, false));
    SyncEngine own(manual, nullptr, pool, nullptr, nullptr);
    varek::model::Mailbox row(manual->existingObject(mailboxObject));
    auto result = onMain(own.syncMailbox(row, service, MailboxSyncMode::full()));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->persistenceDisposition, MailboxSyncPersistenceDisposition::alreadyCommitted);
    ASSERT_EQ(result->newMessages.size(), 3u);
    EXPECT_EQ(result->newMessages.back().subject(), "manual 3");
    EXPECT_EQ(row.uidNext(), 4) << "the merge reached the row the caller holds";
}

} // namespace

namespace {

class SyncEngineBoundedDeletion : public SyncEngineFixture {
protected:
    // Full syncs until the backfill reached the oldest message.
    void loadEverything() {
        for (int round = 0; round < 10 && mailbox().backfillUpperUID() != 0; ++round) {
            ASSERT_TRUE(sync(MailboxSyncMode::full()));
        }
        ASSERT_EQ(mailbox().backfillUpperUID(), 0);
    }
};

TEST_F(SyncEngineBoundedDeletion, ThousandsOfServerDeletionsAreRemovedInCommittedPages) {
    seedMessages("bob", path, 1300, "bulk");
    loadEverything();
    ASSERT_EQ(storedUIDs().size(), 1300u);
    int preflights = 0;
    int pages = 0;
    MailboxSyncApplyTestHooks hooks;
    hooks.willFinishDeletionPreflight = [&] { ++preflights; };
    hooks.willSaveDeletionPage = [&] { ++pages; };
    makeEngine(hooks);

    doveadm({"expunge", "-u", "bob", "mailbox", path, "uid", "1:1234"});
    auto result = sync(MailboxSyncMode::full());
    ASSERT_TRUE(result);
    EXPECT_EQ(storedUIDs(), uidSpan(1235, 1300));
    EXPECT_EQ(preflights, 1);
    EXPECT_EQ(pages, 3);
    ASSERT_EQ(committedDeletions.size(), 3u);
    EXPECT_EQ(committedDeletions[0].size(), 500u);
    EXPECT_EQ(committedDeletions[1].size(), 500u);
    EXPECT_EQ(committedDeletions[2].size(), 234u);
    EXPECT_EQ(engine->lastDeletionMetrics(), (MailboxDeletionMetrics{true, 1300, 1234, 3, 500}));
    EXPECT_TRUE(result->removedMessageIDs.empty()) << "the pages reported their own removals";
    EXPECT_EQ(mailbox().messageCount(), 66);
}

TEST_F(SyncEngineBoundedDeletion, ALargeRenumberedMailboxIsClearedInPagesUnlessTheViewContextIsDirty) {
    seedMessages("bob", path, 520, "epoch");
    loadEverything();
    doveadm({"mailbox", "update", "-u", "bob", "--uid-validity", "4242", path});

    // Unsaved local edits must not be overrun by a paged deletion.
    account().setDisplayName("Bob, editing");
    EXPECT_THROW(sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext()))), MailboxSyncApplyDeferralError);
    EXPECT_EQ(storedUIDs().size(), 520u) << "nothing was deleted";
    view->save();

    auto result = sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext())));
    ASSERT_TRUE(result);
    EXPECT_EQ(engine->lastDeletionMetrics(), (MailboxDeletionMetrics{true, 520, 520, 2, 500}));
    EXPECT_EQ(mailbox().uidValidity(), 4242);
    EXPECT_EQ(result->newMessages.size(), 500u);
    EXPECT_EQ(storedUIDs(), uidSpan(21, 520));
}

} // namespace

class SyncEngineStatements : public SyncEngineFixture {
protected:
    StatementLog log; // made before SetUp opens the store
};

// Every statement a first sync, its windows and the later syncs of a mailbox
// run, planned by SQLite: none walks the whole message table, however many
// rows it holds.
TEST_F(SyncEngineStatements, NoStatementOfTheSyncWalksEveryMessage) {
    seedMessages("bob", path, 520, "plan", 20);
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    {
        // A queued deletion and a read state not yet on the server, so that
        // their look-ups run too.
        varek::store::FetchRequest request(std::string(Message::entityName),
                                           varek::store::Predicate::relationshipIs("mailbox", mailboxObject),
                                           {{"uid", true}});
        request.limit = 2;
        auto rows = view->fetch(request);
        ASSERT_EQ(rows.size(), 2u);
        Message queued(*rows[0]);
        queued.setPendingActionRaw("delete");
        queued.setPendingSourceMailboxPath(path);
        Message(*rows[1]).setPendingReadStateRaw(true);
        view->save();
    }
    seedMessages("bob", path, 30, "later");
    ASSERT_TRUE(sync(MailboxSyncMode::delta(std::uint32_t(*mailbox().uidNext()))));
    ASSERT_TRUE(sync(MailboxSyncMode::recent(100)));
    ASSERT_TRUE(sync(MailboxSyncMode::full()));
    ASSERT_TRUE(sync(MailboxSyncMode::uid(3)));

    const auto statements = log.statements();
    std::size_t onMessages = 0;
    for (const auto& sql : statements)
        onMessages += sql.find("\"Message\"") != std::string::npos ? 1 : 0;
    EXPECT_GT(onMessages, 20u) << "the log saw the sync's statements";
    std::string scans;
    for (const auto& line : StatementLog::fullScans(*store, statements, "Message"))
        scans += line + "\n";
    EXPECT_TRUE(scans.empty()) << scans;
}
