// The read and flag filters of the list actions and the snooze change with
// its undo.
#include "varek/services/runtime/MailRuntimeListActions.h"

#include "MailRuntimeTestSupport.h"

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;
using namespace std::chrono_literals;

namespace {

class MailListActionTest : public MailRuntimeTest {
protected:
    // Saved messages of one mailbox, named by subject (call on main).
    std::vector<model::Message> messages(std::initializer_list<const char*> subjects) {
        if (!mailbox) mailbox = localMailbox(localAccount("a"), "inbox");
        std::vector<model::Message> made;
        for (const auto* subject : subjects)
            made.push_back(localMessage(*mailbox, subject));
        view_->save();
        return made;
    }
    static std::vector<std::string> subjects(const std::vector<model::Message>& rows) {
        std::vector<std::string> result;
        for (const auto& row : rows)
            result.push_back(row.subject());
        return result;
    }
    std::optional<model::Mailbox> mailbox;
};

TEST_F(MailListActionTest, TheFiltersKeepExactlyTheMessagesAnActionWouldChange) {
    const auto [read, flagged] = onMain([&] {
        auto rows = messages({"read", "unread", "readFlagged", "deleted"});
        rows[0].setIsRead(true);
        rows[2].setIsRead(true);
        rows[2].setIsFlagged(true);
        rows[3].setIsRead(false);
        view_->deleteObject(rows[3].object());
        const std::vector<model::Message> selection{rows[0], rows[1], rows[2], rows[3], rows[1]};
        return std::pair{std::vector{subjects(MailListActionSupport::messagesWithReadState(selection, true)),
                                     subjects(MailListActionSupport::messagesWithReadState(selection, false))},
                         std::vector{subjects(MailListActionSupport::messagesWithFlagState(selection, true)),
                                     subjects(MailListActionSupport::messagesWithFlagState(selection, false))}};
    });
    using Lists = std::vector<std::vector<std::string>>;
    EXPECT_EQ(read, (Lists{{"unread", "unread"}, {"read", "readFlagged"}})) << "order and repeats as given";
    EXPECT_EQ(flagged, (Lists{{"read", "unread", "unread"}, {"readFlagged"}}));
}

TEST_F(MailListActionTest, ASnoozeIsAppliedOncePerMessageAndItsUndoSparesLaterDecisions) {
    const auto later = now + 24h;
    const auto earlier = now + 1h;
    const auto outcome = onMain([&] {
        auto rows = messages({"plain", "snoozed", "resnoozed"});
        rows[1].setSnoozedUntil(earlier);
        view_->save();
        auto change = MessageSnoozeChange::apply({rows[0], rows[1], rows[2], rows[0]}, later, *view_);
        const auto entryCount = change.entries.size();
        rows[2].setSnoozedUntil(now + 48h); // the user changed their mind
        view_->save();
        change.undo(*view_);
        return std::tuple{entryCount, change.entries[1].previousDate, rows[0].snoozedUntil(), rows[1].snoozedUntil(),
                          rows[2].snoozedUntil()};
    });
    EXPECT_EQ(outcome, (std::tuple{std::size_t{3}, std::optional{earlier}, std::optional<store::Date>{},
                                   std::optional{earlier}, std::optional{now + 48h}}));
}

TEST_F(MailListActionTest, UnsnoozingRecordsTheOldDatesAndAStaleSelectionChangesNothing) {
    const auto date = now + 2h;
    onMain([&] {
        auto rows = messages({"a", "b"});
        rows[0].setSnoozedUntil(date);
        view_->save();
        auto change = MessageSnoozeChange::apply(rows, std::nullopt, *view_);
        EXPECT_EQ(change.appliedDate, std::nullopt);
        EXPECT_EQ(rows[0].snoozedUntil(), std::nullopt);
        change.undo(*view_);
        EXPECT_EQ(rows[0].snoozedUntil(), date);
        EXPECT_EQ(rows[1].snoozedUntil(), std::nullopt);

        view_->deleteObject(rows[1].object());
        view_->save();
        auto stale = MessageSnoozeChange::apply({rows[1]}, date, *view_);
        EXPECT_TRUE(stale.entries.empty());
        stale.undo(*view_);
        EXPECT_FALSE(view_->hasChanges());
        return 0;
    });
}

} // namespace
