// Which new mail is notified and in which form, notification actions and
// presentation requests, and the unread badge with its coalesced refresh.
#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

class MailRuntimeNewMailTest : public MailRuntimeTest {
protected:
    void SetUp() override {
        makeRuntime(0);
        start();
        onMain([&] {
            account = localAccount("Work");
            inbox = localMailbox(*account, "inbox");
            other = localAccount("Home");
            return 0;
        });
    }

    // An unread message of `mailbox`, changed by `adjust` (call on main).
    model::Message message(const model::Mailbox& mailbox, const std::string& name,
                           const std::function<void(model::Message&)>& adjust = {}) {
        auto row = localMessage(mailbox, name);
        if (adjust) adjust(row);
        view_->save();
        byName.insert_or_assign(name, row);
        return row;
    }

    // What one report of `names` of `owner` posts: the subjects of each
    // notification's messages, a summary marked by a leading "*".
    std::vector<std::string> posted(const model::EmailAccount& owner, const std::vector<std::string>& names) {
        return onMainAwait([](MailRuntimeNewMailTest* test, model::EmailAccount owner,
                              std::vector<std::string> names) -> asio::awaitable<std::vector<std::string>> {
            std::vector<model::Message> messages;
            for (const auto& name : names)
                messages.push_back(test->byName.at(name));
            const auto before = test->notifications->posted.size();
            co_await test->runtime->postNewMailNotifications(owner, messages);
            std::vector<std::string> result;
            for (auto it = test->notifications->posted.begin() + before; it != test->notifications->posted.end();
                 ++it) {
                std::string text = it->isSummary ? "*" : "";
                for (const auto& item : it->messages)
                    text += item.subject + " ";
                result.push_back(text);
            }
            co_return result;
        }(this, owner, names));
    }

    std::optional<model::EmailAccount> account;
    std::optional<model::Mailbox> inbox;
    std::optional<model::EmailAccount> other;
    std::map<std::string, model::Message> byName;
};

TEST_F(MailRuntimeNewMailTest, OnlyUnreadInboxMailWithoutAPendingDeleteIsNotified) {
    onMain([&] {
        const auto sent = localMailbox(*account, "sent");
        const auto junk = localMailbox(*account, "junk");
        const auto unknown = localMailbox(*account, "newsletters");
        const auto otherInbox = localMailbox(*other, "inbox");
        message(*inbox, "fresh");
        message(*inbox, "read", [](auto& row) { row.setIsRead(true); });
        message(*inbox, "deleting", [](auto& row) {
            row.setPendingActionRaw("delete");
            row.setPendingActionStatusRaw("pending");
        });
        message(*inbox, "deleteFailed", [](auto& row) {
            row.setPendingActionRaw("delete");
            row.setPendingActionStatusRaw("failed");
        });
        message(*inbox, "moving", [](auto& row) { row.setPendingActionRaw("move"); });
        message(sent, "sent");
        message(junk, "junk");
        message(unknown, "unknown");
        message(otherInbox, "otherAccount");
        return 0;
    });
    EXPECT_EQ(posted(*account, {"read", "deleting", "sent", "junk", "unknown", "otherAccount"}),
              std::vector<std::string>{});
    EXPECT_EQ(posted(*account, {"fresh", "read", "deleting", "deleteFailed", "moving", "sent", "otherAccount"}),
              (std::vector<std::string>{"*fresh deleteFailed moving "}));
    EXPECT_EQ(onMain([&] { return notifications->badgeCounts.size(); }), 3u)
        << "the badge follows every report, with or without a notification (and once at start)";
}

TEST_F(MailRuntimeNewMailTest, OneMessageIsNotifiedAloneUnlessItHasNoMessageId) {
    onMain([&] {
        message(*inbox, "single", [](auto& row) { row.setMessageId("  <single@varek.test>\n"); });
        message(*inbox, "blank", [](auto& row) { row.setMessageId(" \t"); });
        return 0;
    });
    EXPECT_EQ(posted(*account, {"single"}), (std::vector<std::string>{"single "}));
    EXPECT_EQ(posted(*account, {"blank"}), (std::vector<std::string>{"*blank "}));
    const auto single = onMain([&] { return notifications->posted.at(0); });
    EXPECT_EQ(single.messageIdentifier, "<single@varek.test>");
    EXPECT_EQ(single.accountIdentifier, account->id().toUpperString());
    EXPECT_EQ(single.accountDisplayName, "Work");
}

TEST_F(MailRuntimeNewMailTest, NothingIsNotifiedForADisabledOrMutedAccountOrWithoutSystemInteraction) {
    onMain([&] {
        message(*inbox, "fresh");
        account->setIsEnabled(false);
        view_->save();
        return 0;
    });
    const auto badgeWrites = onMain([&] { return notifications->badgeCounts.size(); });
    EXPECT_TRUE(posted(*account, {"fresh"}).empty());
    EXPECT_EQ(onMain([&] { return notifications->badgeCounts.size(); }), badgeWrites) << "and no badge either";

    onMain([&] {
        account->setIsEnabled(true);
        view_->save();
        notifications->muted = {account->id().toUpperString()};
        return 0;
    });
    EXPECT_TRUE(posted(*account, {"fresh"}).empty()) << "muted, and the sender is no VIP";

    onMain([&] {
        notifications->muted.clear();
        notifications->systemInteraction = false;
        return 0;
    });
    EXPECT_TRUE(posted(*account, {"fresh"}).empty());
    EXPECT_EQ(onMain([&] { return notifications->badgeCounts.size(); }), badgeWrites + 2);
}

TEST_F(MailRuntimeNewMailTest, AnActionOnAMessageThatCannotBeFoundDoesNothing) {
    onMain([&] { return (message(*inbox, "fresh"), 0); });
    const auto badgeWrites = onMain([&] { return notifications->badgeCounts.size(); });
    const auto accountText = account->id().toUpperString();
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"<gone@varek.test>", accountText},   // deleted meanwhile
        {" \n", accountText},                 // no usable message id
        {"<fresh@varek.test>", "not-a-uuid"}, // no usable account id
        {"<fresh@varek.test>", other->id().toUpperString()},
    };
    for (const auto& [messageId, accountId] : cases) {
        onMain([&] {
            notifications->handlers[RecordingNotifications::markRead](messageId, accountId);
            notifications->handlers[RecordingNotifications::archive](messageId, accountId);
            return 0;
        });
    }
    // The action tasks ran before this, queued after them on the main thread.
    EXPECT_TRUE(onMain([&] {
        return notifications->withdrawn.empty() && notifications->syncErrors.empty() &&
               notifications->badgeCounts.size() == badgeWrites && !byName.at("fresh").isRead();
    }));
}

TEST_F(MailRuntimeTest, APresentationRequestIsConsumedOnlyByItsOwnId) {
    makeRuntime(0);
    start();
    int windowOpenings = 0;
    onMain([&] {
        runtime->openMainWindow = [&] { ++windowOpenings; };
        notifications->handlers[RecordingNotifications::open]("<first@varek.test>", std::nullopt);
        return 0;
    });
    const auto first = onMain([&] { return *runtime->pendingPresentationRequest.peek(); });
    onMain([&] { return (notifications->handlers[RecordingNotifications::reply]("<second@varek.test>", "A"), 0); });
    const auto second = onMain([&] { return *runtime->pendingPresentationRequest.peek(); });
    EXPECT_EQ(second.route,
              (MailRuntimePresentationRoute{MailRuntimePresentationRoute::Kind::reply, "<second@varek.test>", "A"}));
    EXPECT_EQ(onMain([&] { return windowOpenings; }), 2);

    EXPECT_EQ(onMain([&] { return runtime->consumePresentationRequest(first.id); }), std::nullopt);
    EXPECT_EQ(onMain([&] { return runtime->pendingPresentationRequest.peek(); }), second);
    EXPECT_EQ(onMain([&] { return runtime->consumePresentationRequest(second.id); }), second);
    EXPECT_EQ(onMain([&] { return runtime->pendingPresentationRequest.peek(); }), std::nullopt);
}

TEST_F(MailRuntimeTest, TheBadgeCountsPositiveUnreadCountsOfInboxesOnly) {
    makeRuntime(0);
    const auto count = onMain([&] {
        auto first = localAccount("a");
        localMailbox(first, "inbox", 3);
        localMailbox(first, "archive", 10);
        auto second = localAccount("b");
        localMailbox(second, "inbox", -2);
        localMailbox(second, "inbox", 0);
        localMailbox(second, "inbox", 4);
        return MailRuntimeController::unreadInboxCount({first, second});
    });
    EXPECT_EQ(count, 7);
}

TEST_F(MailRuntimeTest, StoreChangesOfWatchedEntitiesCoalesceIntoOneRefresh) {
    makeRuntime(0);
    start();
    ASSERT_TRUE(eventually([&] { return !runtime->hasBadgeRefreshTask() && notifications->badgeCounts.size() == 1; }));

    const auto changeStarts = [&](StoreObjectsChange change) {
        return onMain([&] {
            runtime->handleStoreObjectsDidChange(change);
            return runtime->hasBadgeRefreshTask();
        });
    };
    EXPECT_FALSE(changeStarts({{"OutboxItem", "RedactedActivity"}, false}));
    EXPECT_TRUE(changeStarts({std::vector<std::string>(50, "Message"), false}));
    ASSERT_TRUE(eventually([&] { return !runtime->hasBadgeRefreshTask(); }));
    EXPECT_TRUE(changeStarts({{}, true})) << "an invalidate-all counts too";
    ASSERT_TRUE(eventually([&] { return !runtime->hasBadgeRefreshTask(); }));

    // A burst within one turn of the main thread: one refresh.
    onMain([&] {
        for (const auto* entity : {"Mailbox", "EmailAccount", "SenderPreference", "ThreadPreference"})
            runtime->handleStoreObjectsDidChange({{entity}, false});
        return 0;
    });
    ASSERT_TRUE(eventually([&] { return !runtime->hasBadgeRefreshTask(); }));
    EXPECT_EQ(onMain([&] { return notifications->badgeCounts.size(); }), 4u);
    EXPECT_EQ(onMain([&] { return notifications->reconciliations; }), 4);
}

} // namespace
