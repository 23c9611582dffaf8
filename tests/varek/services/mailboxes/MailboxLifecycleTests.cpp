// Mailbox management through the coordinator against a Dovecot of its own:
// the server changes first, the rows follow, and every refusal comes before
// anything is sent.
#include "varek/services/mailboxes/MailboxLifecycle.h"

#include "varek/services/mailboxes/MailboxLifecycleError.h"

#include "../sync/CoordinatorServerFixture.h"
#include "support/FaultProxy.h"

#include <set>
#include <sstream>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using Refusal = MailboxLifecycleError::Case;

// Only these tests change this server's mailbox list.
testkit::DovecotServer& lifecycleDovecot() {
    static testkit::DovecotServer server;
    static const bool started = (server.start(), true);
    (void)started;
    return server;
}

class MailboxLifecycleTest : public CoordinatorServerTest {
protected:
    void SetUp() override { startCoordinator(lifecycleDovecot()); }

    // bob's mailboxes on the server, or only the subscribed ones.
    std::set<std::string> serverMailboxes(bool subscribedOnly = false) {
        return lifecycleDovecot().mailboxNames("bob", subscribedOnly);
    }

    // path -> (name, subscription) of the account's live rows under `prefix`.
    using Rows = std::map<std::string, std::pair<std::string, std::optional<bool>>>;
    Rows storedRows(const store::ObjectId& account, const std::string& prefix) {
        return onMain([&] {
            Rows rows;
            for (const auto& mailbox : accountRow(account).mailboxes()) {
                if (mailbox.isLive() && mailbox.path().rfind(prefix, 0) == 0)
                    rows[mailbox.path()] = {mailbox.name(), mailbox.isSubscribedRaw()};
            }
            return rows;
        });
    }

    std::optional<store::ObjectId> rowAt(const store::ObjectId& account, const std::string& path) {
        return onMain([&]() -> std::optional<store::ObjectId> {
            for (const auto& mailbox : accountRow(account).mailboxes())
                if (mailbox.isLive() && mailbox.path() == path) return mailbox.object().objectId();
            return std::nullopt;
        });
    }

    store::ObjectId addRow(const store::ObjectId& account, const std::string& path, const std::string& role) {
        return onMain([&] { return addMailbox(accountRow(account), path, role).object().objectId(); });
    }

    std::exception_ptr create(const store::ObjectId& account, std::string name,
                              std::optional<store::ObjectId> parent = std::nullopt) {
        return failureOf([&] {
            std::optional<model::Mailbox> parentRow;
            if (parent) parentRow = mailboxRow(*parent);
            return coordinator->mailboxes().createMailbox(name, accountRow(account), parentRow);
        });
    }
    std::exception_ptr rename(const store::ObjectId& mailbox, std::string name) {
        return failureOf([&] { return coordinator->mailboxes().renameMailbox(mailboxRow(mailbox), name); });
    }
    std::exception_ptr remove(const store::ObjectId& mailbox) {
        return failureOf([&] { return coordinator->mailboxes().deleteMailbox(mailboxRow(mailbox)); });
    }
    std::exception_ptr subscribe(bool subscribed, const store::ObjectId& mailbox) {
        return failureOf(
            [&] { return coordinator->mailboxes().setMailboxSubscribed(subscribed, mailboxRow(mailbox)); });
    }

    bool ownsNoAccount() {
        return onMain([&] { return coordinator->activeAccountSyncOwners.peek().empty(); });
    }
};

TEST_F(MailboxLifecycleTest, CreateRenameWithChildrenDeleteAndSubscribeReachTheServerAndTheRows) {
    const auto account = addServerAccount("bob");
    const auto top = freshMailbox("Life");

    // No rows yet: the top level takes "/" and the refresh brings the rest.
    ASSERT_FALSE(create(account, top));
    const auto topRow = rowAt(account, top);
    ASSERT_TRUE(topRow);
    EXPECT_TRUE(rowAt(account, "INBOX")) << "the hierarchy was refreshed from the server";

    ASSERT_FALSE(create(account, "  Reports\n", topRow));
    ASSERT_FALSE(create(account, "Old", topRow));
    ASSERT_FALSE(create(account, "2024", rowAt(account, top + "/Old")));
    ASSERT_FALSE(create(account, "Older", topRow));
    EXPECT_EQ(storedRows(account, top + "/"), (Rows{{top + "/Reports", {"Reports", true}},
                                                    {top + "/Old", {"Old", true}},
                                                    {top + "/Old/2024", {"2024", true}},
                                                    {top + "/Older", {"Older", true}}}));
    EXPECT_TRUE(serverMailboxes(true).contains(top + "/Reports")) << "a new mailbox is subscribed";

    ASSERT_FALSE(rename(*rowAt(account, top + "/Old"), " New "));
    std::map<std::string, std::string> names;
    for (const auto& [path, row] : storedRows(account, top + "/"))
        names[path] = row.first;
    EXPECT_EQ(names, (std::map<std::string, std::string>{{top + "/Reports", "Reports"},
                                                         {top + "/New", "New"},
                                                         {top + "/New/2024", "2024"},
                                                         {top + "/Older", "Older"}}));
    auto onServer = serverMailboxes();
    EXPECT_TRUE(onServer.contains(top + "/New/2024"));
    EXPECT_FALSE(onServer.contains(top + "/Old"));
    EXPECT_TRUE(onServer.contains(top + "/Older")) << "a sibling sharing the prefix is untouched";

    // A change of letter case alone is a rename the server is told about.
    ASSERT_FALSE(rename(*rowAt(account, top + "/Reports"), "reports"));
    EXPECT_TRUE(serverMailboxes().contains(top + "/reports"));

    const auto doomed = *rowAt(account, top + "/New/2024");
    seedStoredMessages(doomed, 3);
    ASSERT_FALSE(remove(doomed));
    EXPECT_FALSE(rowAt(account, top + "/New/2024"));
    EXPECT_EQ(storedMessageCount(doomed), 0);
    EXPECT_FALSE(serverMailboxes().contains(top + "/New/2024"));

    const auto inbox = *rowAt(account, "INBOX");
    ASSERT_FALSE(subscribe(false, inbox)) << "system mailboxes may be unsubscribed";
    EXPECT_FALSE(serverMailboxes(true).contains("INBOX"));
    EXPECT_EQ(onMain([&] { return mailboxRow(inbox).isSubscribedRaw(); }), false);
    ASSERT_FALSE(subscribe(true, inbox));
    EXPECT_TRUE(serverMailboxes(true).contains("INBOX"));
    EXPECT_TRUE(ownsNoAccount());
}

TEST_F(MailboxLifecycleTest, AFailedSubscribeAndAFailedRefreshAfterACreateLeaveTheCallSucceeding) {
    testkit::FaultProxy proxy(lifecycleDovecot());
    const auto account = addServerAccount("bob");
    onMain([&] {
        auto row = accountRow(account);
        row.setImapHost(proxy.host());
        row.setImapPort(proxy.port());
        view_->save();
        return 0;
    });
    const auto name = freshMailbox("Unsubscribed");
    // The cut connection also fails the list refresh that closes the call.
    const auto fault = proxy.dropAt(testkit::FaultProxy::DropPoint::beforeCommand, "^SUBSCRIBE");

    ASSERT_FALSE(create(account, name));
    EXPECT_TRUE(proxy.hasFired(fault));
    EXPECT_TRUE(serverMailboxes().contains(name));
    EXPECT_FALSE(serverMailboxes(true).contains(name));
    const auto row = rowAt(account, name);
    ASSERT_TRUE(row) << "the created mailbox is stored though the refresh failed";
    EXPECT_EQ(onMain([&] { return mailboxRow(*row).isSubscribedRaw(); }), std::nullopt);
    EXPECT_TRUE(onMain([&] { return accountRow(account).syncError().has_value(); }));
    EXPECT_TRUE(ownsNoAccount());
}

TEST_F(MailboxLifecycleTest, RefusalsComeBeforeAnythingIsSentAndChangeNothing) {
    // Any attempt to reach this account's server would fail with a
    // connection error instead of the refusal.
    const auto account = addServerAccount("bob", false);
    const auto inbox = addRow(account, "INBOX", "inbox");
    const auto sent = addRow(account, "Sent", "sent");
    const auto projects = addRow(account, "Projects", "other");
    const auto work = addRow(account, "Work", "other");
    const auto old = addRow(account, "Work/Old", "");
    const auto odd = addRow(account, "Odd", "Weird");
    const auto before = storedRows(account, "");

    const std::vector<std::tuple<std::string, std::function<std::exception_ptr()>, Refusal>> refusals = {
        {"a separator in the name", [&] { return create(account, "a/b"); }, Refusal::invalidName},
        {"a tab", [&] { return create(account, "Tab\tname", work); }, Refusal::invalidName},
        {"only white space", [&] { return create(account, " \n "); }, Refusal::invalidName},
        {"an existing path in other case", [&] { return create(account, "projects"); }, Refusal::duplicateName},
        {"an existing child", [&] { return create(account, " Old", work); }, Refusal::duplicateName},
        {"a rename onto another mailbox", [&] { return rename(projects, "WORK"); }, Refusal::duplicateName},
        {"renaming the inbox", [&] { return rename(inbox, "Mail"); }, Refusal::protectedMailbox},
        {"deleting Sent", [&] { return remove(sent); }, Refusal::protectedMailbox},
        {"a rename to a bad name", [&] { return rename(work, "A/B"); }, Refusal::invalidName},
    };
    for (const auto& [name, attempt, expected] : refusals)
        EXPECT_EQ(caseOf<MailboxLifecycleError>(attempt()), expected) << name;

    // A special use that does not parse protects nothing: the rename gets as
    // far as the (unreachable) server.
    const auto unprotected = rename(odd, "Even");
    EXPECT_TRUE(unprotected);
    EXPECT_FALSE(caseOf<MailboxLifecycleError>(unprotected));

    EXPECT_FALSE(rename(old, " Old ")) << "renaming to the same name sends nothing and succeeds";
    EXPECT_EQ(storedRows(account, ""), before);
    EXPECT_TRUE(ownsNoAccount());
}

TEST_F(MailboxLifecycleTest, ForeignParentsAndDisabledAccountsAreRefusedInStepOrder) {
    const auto account = addServerAccount("bob", false);
    const auto other = addServerAccount("alice", false);
    const auto foreign = addRow(other, "Shared", "other");
    const auto inbox = addRow(account, "INBOX", "inbox");
    const auto orphanParent = onMain([&] {
        auto row = model::Mailbox::insert(*view_);
        row.setName("Loose");
        row.setPath("Loose");
        row.setDelimiter("/");
        row.setSpecialUseRaw("other");
        view_->save();
        return row.object().objectId();
    });

    EXPECT_EQ(caseOf<MailboxLifecycleError>(create(account, "Child", foreign)), Refusal::unavailable);
    EXPECT_EQ(caseOf<MailboxLifecycleError>(create(account, "Child", orphanParent)), Refusal::unavailable);
    EXPECT_EQ(caseOf<MailboxLifecycleError>(rename(orphanParent, "Tight")), Refusal::unavailable);

    onMain([&] {
        accountRow(account).setIsEnabled(false);
        view_->save();
        return 0;
    });
    using CoordinatorCase = SyncCoordinatorError::Case;
    EXPECT_EQ(caseOf<SyncCoordinatorError>(create(account, "Child", foreign)), CoordinatorCase::accountDisabled)
        << "a disabled account is refused before its parent is looked at";
    EXPECT_EQ(caseOf<MailboxLifecycleError>(remove(inbox)), Refusal::protectedMailbox)
        << "protection is checked before the account";
    EXPECT_EQ(caseOf<SyncCoordinatorError>(subscribe(true, inbox)), CoordinatorCase::accountDisabled);
}

} // namespace
