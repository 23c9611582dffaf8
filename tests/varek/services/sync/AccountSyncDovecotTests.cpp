// An account sync against a Dovecot of its own (so that no other test's
// mailboxes join the list): the list phase over the cached connection, at
// most three mailboxes fetched at once over transient connections, the
// applies in path order, and a mailbox renamed on the server followed.
#include "varek/services/imap/EmailAccountManager.h"
#include "varek/services/sync/IMAPConnectionPool.h"

#include "StatementLog.h"
#include "SyncTestSupport.h"
#include "support/Command.h"

#include <atomic>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

std::string message(const std::string& subject) {
    return "From: sender@varek.test\r\nTo: alice@varek.test\r\nSubject: " + subject + "\r\nMessage-ID: <" +
           store::Uuid::random().toString() +
           "@varek.test>\r\n"
           "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nBody of " +
           subject + "\r\n";
}

// The real pool, watched: how many transient connections are open at once.
class WatchedPool final : public SyncConnectionPooling {
public:
    explicit WatchedPool(std::shared_ptr<IMAPConnectionPool> pool) : pool_(std::move(pool)) {}

    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    cachedConnection(model::EmailAccountSnapshot account) override {
        ++cachedRequests;
        co_return std::make_shared<Cached>(co_await pool_->cachedConnection(std::move(account)), this);
    }
    asio::awaitable<std::shared_ptr<MailboxSyncServicing>>
    transientConnection(model::EmailAccountSnapshot account) override {
        auto connection = co_await pool_->transientConnection(std::move(account));
        const int now = ++open;
        int seen = mostOpen.load();
        while (now > seen && !mostOpen.compare_exchange_weak(seen, now)) {}
        ++opened;
        co_return std::make_shared<Counted>(std::move(connection), this);
    }

    std::atomic<int> open{0};
    std::atomic<int> mostOpen{0};
    std::atomic<int> opened{0};
    std::atomic<int> cachedRequests{0};
    // The mailboxes selected over the cached connection (engine's executor).
    std::vector<std::string> cachedSelections;
    // A mailbox whose selection fails, for a fault Dovecot will not produce.
    std::string failSelectOf;
    // Runs where the child runs (the engine's executor) before a selection.
    std::function<void()> onSelect;

private:
    struct Counted final : ForwardingSyncService {
        Counted(std::shared_ptr<MailboxSyncServicing> inner, WatchedPool* pool)
            : ForwardingSyncService(std::move(inner)), pool(pool) {}
        asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override {
            if (path.path == pool->failSelectOf) throw std::runtime_error("NO [SERVERBUG] select refused");
            if (pool->onSelect) pool->onSelect();
            return inner->selectMailbox(std::move(path));
        }
        asio::awaitable<void> disconnect() override {
            --pool->open;
            return inner->disconnect();
        }
        WatchedPool* pool;
    };
    struct Cached final : ForwardingSyncService {
        Cached(std::shared_ptr<MailboxSyncServicing> inner, WatchedPool* pool)
            : ForwardingSyncService(std::move(inner)), pool(pool) {}
        asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override {
            pool->cachedSelections.push_back(path.path);
            return inner->selectMailbox(std::move(path));
        }
        asio::awaitable<void> disconnect() override {
            ADD_FAILURE() << "the account's cached connection was closed by a borrower";
            return inner->disconnect();
        }
        WatchedPool* pool;
    };

    std::shared_ptr<IMAPConnectionPool> pool_;
};

asio::awaitable<AccountAuthentication> password(std::string username, std::string secret) {
    co_return AccountAuthentication::password({std::move(username), std::move(secret)});
}

class AccountSyncDovecotTest : public SyncStoreTest {
protected:
    void SetUp() override {
        auto& server = accountSyncDovecot();
        manager = EmailAccountManager::create(network().executor(), pinsFor(server.caCertPath()),
                                              [secret = server.user("alice").password](model::EmailAccountSnapshot a) {
                                                  return password(a.username, secret);
                                              });
        pool = std::make_shared<WatchedPool>(std::make_shared<IMAPConnectionPool>(manager));
        engine = makeEngine(pool);
        account = onMain([&] { return addAccount(server, "alice").object().objectId(); });
        accountID = onMain([&] { return model::EmailAccount(view_->existingObject(account)).id(); });
    }
    void TearDown() override {
        if (manager) run(manager->disconnectAccount(accountID));
    }

    AccountSyncResult sync(SyncMode mode) {
        return onMainAwait([](SyncEngine& engine, store::ObjectContext& view, store::ObjectId account,
                              SyncMode mode) -> asio::awaitable<AccountSyncResult> {
            co_return co_await engine.syncAccountMailboxes(model::EmailAccount(view.existingObject(account)), mode);
        }(*engine, *view_, account, mode));
    }

    // path -> stored message count.
    std::map<std::string, std::int64_t> storedMailboxes() {
        return onMain([&] {
            std::map<std::string, std::int64_t> result;
            for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
                if (row.isLive()) result[row.path()] = static_cast<std::int64_t>(row.messages().size());
            return result;
        });
    }

    std::shared_ptr<EmailAccountManager> manager;
    std::shared_ptr<WatchedPool> pool;
    std::unique_ptr<SyncEngine> engine;
    store::ObjectId account;
    store::Uuid accountID;
};

TEST_F(AccountSyncDovecotTest, SevenMailboxesOverAtMostThreeSessionsThenARenameIsFollowed) {
    auto& server = accountSyncDovecot();
    const std::vector<std::string> paths{"INBOX", "Drafts", "Sent", "Trash", "Junk", "Projects", "Receipts"};
    for (std::size_t i = 0; i < paths.size(); ++i) {
        for (std::size_t n = 0; n <= i % 3; ++n)
            server.append("alice", paths[i], message(paths[i] + " " + std::to_string(n)));
    }

    const auto first = sync(SyncMode::full);
    EXPECT_TRUE(first.failures.empty());
    std::vector<std::string> applied;
    for (const auto& result : first.applyResults)
        applied.push_back(result.mailbox.path());
    auto sorted = paths;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(applied, sorted) << "applied one at a time in path order";
    EXPECT_EQ(pool->opened.load(), 6) << "one transient connection per mailbox but the INBOX";
    EXPECT_EQ(pool->cachedSelections, std::vector<std::string>{"INBOX"})
        << "the INBOX is read over the connection signed in for the list";
    EXPECT_LE(pool->mostOpen.load(), 3);
    EXPECT_EQ(pool->open.load(), 0) << "every transient connection was closed";
    std::map<std::string, std::int64_t> expected;
    for (std::size_t i = 0; i < paths.size(); ++i)
        expected[paths[i]] = static_cast<std::int64_t>(i % 3 + 1);
    EXPECT_EQ(storedMailboxes(), expected);

    const auto rename = testkit::runCommand(
        {"doveadm", "-c", server.configPath(), "mailbox", "rename", "-u", "alice", "Projects", "Projects 2026"});
    ASSERT_EQ(rename.exitStatus, 0) << rename.output;
    const auto second = sync(SyncMode::full);
    EXPECT_TRUE(second.failures.empty());
    expected["Projects 2026"] = expected["Projects"];
    expected.erase("Projects");
    EXPECT_EQ(storedMailboxes(), expected);
    EXPECT_EQ(second.removedMessageIDs.size(), 3u) << "the old row's messages are reported";
    EXPECT_EQ(std::set<store::Uuid>(second.committedListRemovals.begin(), second.committedListRemovals.end()),
              std::set<store::Uuid>(second.removedMessageIDs.begin(), second.removedMessageIDs.end()))
        << "the list phase saved its own removals";
    EXPECT_EQ(listCommits().size(), 1u);
    EXPECT_EQ(pool->cachedRequests.load(), 2);
}

TEST_F(AccountSyncDovecotTest, AMailboxThatFailsIsRecordedAndTheOthersAreApplied) {
    pool->failSelectOf = "Drafts";
    const auto result = sync(SyncMode::full);
    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures.begin()->first, "Drafts");
    std::set<std::string> applied;
    for (const auto& r : result.applyResults)
        applied.insert(r.mailbox.path());
    EXPECT_FALSE(applied.contains("Drafts"));
    EXPECT_TRUE(applied.contains("INBOX")) << "a mailbox sorting after the failed one is still applied";
    EXPECT_EQ(pool->open.load(), 0) << "the failed mailbox's connection was closed too";
}

TEST_F(AccountSyncDovecotTest, DisablingTheAccountWhileFetchingAppliesNothing) {
    pool->onSelect = [this] {
        model::EmailAccount(view_->existingObject(account)).setIsEnabled(false);
        view_->save();
    };
    try {
        sync(SyncMode::full);
        ADD_FAILURE() << "the account sync went on for a disabled account";
    } catch (const SyncCoordinatorError&) {}
    EXPECT_EQ(pool->open.load(), 0);
    EXPECT_EQ(onMain([&] {
                  std::int64_t messages = 0;
                  for (const auto& row : model::EmailAccount(view_->existingObject(account)).mailboxes())
                      messages += static_cast<std::int64_t>(row.messages().size());
                  return messages;
              }),
              0)
        << "no fetched payload was applied";
}

class MailboxSyncModeTest : public SyncStoreTest {};

TEST_F(MailboxSyncModeTest, AQuickSyncLightensOnlyMailboxesWhoseHistoryIsLoaded) {
    onMain([this] {
        auto account = addAccount(accountSyncDovecot(), "alice");
        struct Case {
            std::string role;
            std::optional<std::int64_t> uidValidity, uidNext, backfill;
            MailboxSyncMode quick;
        };
        const std::vector<Case> cases{
            {"inbox", 7, 50, 0, MailboxSyncMode::recent(200)},
            {"sent", 7, 1234, 0, MailboxSyncMode::delta(1234)},
            {"other", 7, 1, 0, MailboxSyncMode::recent(100)},
            {"other", 7, std::nullopt, 0, MailboxSyncMode::recent(100)},
            {"other", 7, 1234, 77, MailboxSyncMode::full()},
            {"other", 7, 1234, std::nullopt, MailboxSyncMode::full()},
            {"inbox", std::nullopt, 1234, 0, MailboxSyncMode::full()},
        };
        for (std::size_t i = 0; i < cases.size(); ++i) {
            auto row = addMailbox(account, "Box " + std::to_string(i), cases[i].role);
            row.object().set(store::keys::mailbox::uidValidity, cases[i].uidValidity);
            row.object().set(store::keys::mailbox::uidNext, cases[i].uidNext);
            row.object().set(store::keys::mailbox::backfillUpperUID, cases[i].backfill);
            EXPECT_EQ(SyncEngine::mailboxSyncMode(row, SyncMode::quick), cases[i].quick) << i;
            EXPECT_EQ(SyncEngine::mailboxSyncMode(row, SyncMode::full), MailboxSyncMode::full()) << i;
        }
        view_->rollback();
        return 0;
    });
}

} // namespace

namespace {

TEST_F(AccountSyncDovecotTest, ARefreshEmptiesLargeVanishedMailboxesInPagesAndLeavesTheRestToItsCaller) {
    const auto [large, small] = onMain([&] {
        auto owner = model::EmailAccount(view_->existingObject(account));
        return std::make_pair(addMailbox(owner, "Vanished/Large").object().objectId(),
                              addMailbox(owner, "Vanished/Small").object().objectId());
    });
    seedStoredMessages(large, 501);
    seedStoredMessages(small, 500);
    const auto connection = run(pool->cachedConnection(onMain([&] {
        return model::EmailAccount(view_->existingObject(account)).snapshot();
    })));

    const auto removed = onMainAwait([](SyncEngine& engine, store::ObjectContext& view, store::ObjectId account,
                                        std::shared_ptr<MailboxSyncServicing> connection)
                                         -> asio::awaitable<std::vector<store::Uuid>> {
        co_return co_await engine.refreshMailboxList(model::EmailAccount(view.existingObject(account)), connection,
                                                     true);
    }(*engine, *view_, account, connection));

    std::size_t paged = 0;
    for (const auto& ids : listCommits()) paged += ids.size();
    EXPECT_EQ(paged, 501u) << "the large mailbox went in bounded pages, announced as list changes";
    EXPECT_EQ(storedMessageCount(large), 0);
    EXPECT_EQ(removed.size(), 500u) << "the small one is removed in the view context";
    EXPECT_EQ(storedMessageCount(small), 500) << "and not saved: the caller saves";
    EXPECT_TRUE(onMain([&] { return view_->hasChanges(); }));
    onMain([&] {
        view_->save();
        return 0;
    });
    EXPECT_EQ(storedMessageCount(small), 0);
}

} // namespace

class QuietAccountSync : public AccountSyncDovecotTest {
protected:
    StatementLog log; // made before SetUp opens the contexts' writers
};

// Nothing new on the server: the mailboxes' windows find nothing to change
// and commit nothing (the caller's save of the account is the one commit
// left for the whole sync).
TEST_F(QuietAccountSync, AQuickSyncWithNothingNewCommitsNothing) {
    auto& server = accountSyncDovecot();
    server.append("alice", "INBOX", message("quiet inbox"));
    server.append("alice", "Receipts", message("quiet receipt"));
    ASSERT_TRUE(sync(SyncMode::full).failures.empty());
    ASSERT_TRUE(sync(SyncMode::quick).failures.empty());

    log.clear();
    const auto quiet = sync(SyncMode::quick);
    EXPECT_TRUE(quiet.failures.empty());
    EXPECT_FALSE(quiet.applyResults.empty());
    EXPECT_EQ(log.commits(), 0u);
}
