#include "varek/viewmodels/OutboxStatusPresentation.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace varek::viewmodels;
using namespace std::chrono_literals;

namespace {

const Timestamp now = timestampFromReferenceSeconds(800000000);

} // namespace

TEST(OutboxStatusPresentationTests, PendingSubStatesInOrder) {
    struct Case {
        const char* name;
        std::optional<Timestamp> scheduled;
        std::optional<Timestamp> nextAttempt;
        std::int64_t attempts;
        std::optional<Timestamp> undoUntil;
        const char* title;
        std::optional<Timestamp> date;
        std::optional<OutboxStatusDateKind> kind;
        std::optional<OutboxPrimaryAction> action;
    };
    const Case cases[] = {
        {"undo deadline equal to now is over", {}, {}, 0, now, "Queued", {}, {}, OutboxPrimaryAction::sendNow},
        {"undo window beats a schedule",
         now + 1h,
         {},
         0,
         now + 5s,
         "Sending Shortly",
         now + 5s,
         OutboxStatusDateKind::undoDeadline,
         OutboxPrimaryAction::undoSend},
        {"future schedule",
         now + 1h,
         {},
         3,
         {},
         "Scheduled",
         now + 1h,
         OutboxStatusDateKind::scheduled,
         OutboxPrimaryAction::sendNow},
        {"past schedule, no attempts", now - 1h, {}, 0, {}, "Queued", {}, {}, OutboxPrimaryAction::sendNow},
        {"negative attempts count as queued", {}, {}, -2, {}, "Queued", {}, {}, OutboxPrimaryAction::sendNow},
        {"retry with a past attempt time",
         {},
         now - 1s,
         2,
         {},
         "Waiting to Retry",
         {},
         {},
         OutboxPrimaryAction::retryDelivery},
        {"retry with a future attempt time",
         {},
         now + 30s,
         2,
         {},
         "Waiting to Retry",
         now + 30s,
         OutboxStatusDateKind::nextAttempt,
         OutboxPrimaryAction::retryDelivery},
    };
    for (const auto& c : cases) {
        const auto line = OutboxStatusPresentation::make(OutboxStatus::pending, c.scheduled, c.nextAttempt, c.attempts,
                                                         c.undoUntil, now);
        EXPECT_EQ(line.title, c.title) << c.name;
        EXPECT_EQ(line.relevantDate, c.date) << c.name;
        EXPECT_EQ(line.dateKind, c.kind) << c.name;
        const auto policy = OutboxActionPolicy::make(OutboxStatus::pending, c.scheduled, c.attempts, c.undoUntil, now);
        EXPECT_EQ(policy.primaryAction, c.action) << c.name;
    }
}

TEST(OutboxStatusPresentationTests, OtherStatusesAndTheirCommands) {
    const auto sentCopy = OutboxStatusPresentation::make(OutboxStatus::sentCopyPending, {}, {}, 0, {}, now);
    EXPECT_EQ(sentCopy.title, "Accepted by Server");
    EXPECT_FALSE(sentCopy.relevantDate);
    EXPECT_EQ(sentCopy.dateKind, OutboxStatusDateKind::nextAttempt);

    EXPECT_EQ(OutboxActionPolicy::make(OutboxStatus::sending, {}, 0, {}, now), OutboxActionPolicy{});

    const auto failed = OutboxActionPolicy::make(OutboxStatus::failed, {}, 5, {}, now);
    EXPECT_EQ(failed.editTitle, "Edit Message\u2026");
    EXPECT_EQ(failed.removeTitle, "Delete Queued Message");
    const auto unknown = OutboxActionPolicy::make(OutboxStatus::sentCopyUnknown, {}, 0, {}, now);
    EXPECT_EQ(unknown.primaryAction, OutboxPrimaryAction::retryPotentialSentCopyDuplicate);
    EXPECT_EQ(unknown.primaryTitle, "Try Saving Again\u2026");
    EXPECT_FALSE(unknown.editTitle);
    EXPECT_EQ(unknown.removeTitle, "Remove from Outbox");

    auto a = OutboxStatusPresentation::make(OutboxStatus::pending, now + 1h, {}, 0, {}, now);
    auto b = OutboxStatusPresentation::make(OutboxStatus::pending, now + 2h, {}, 0, {}, now);
    EXPECT_NE(a, b);
}

TEST(OutboxStatusPresentationTests, StatusRawValuesAreExact) {
    EXPECT_EQ(outboxStatusFromRawValue("sentCopySaved"), OutboxStatus::sentCopySaved);
    EXPECT_FALSE(outboxStatusFromRawValue("Pending"));
}
