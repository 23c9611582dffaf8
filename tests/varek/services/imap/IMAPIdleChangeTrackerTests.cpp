#include "varek/services/imap/IMAPIdleChangeTracker.h"

#include "varek/foundation/Localization.h"

#include <gtest/gtest.h>

#include <optional>

namespace varek::services {
namespace {

const store::Uuid account = *store::Uuid::parse("6f1c2a44-94a4-4c8e-9d1e-0a6f3b8f4c21");

struct Observation {
    std::int64_t count;
    std::uint32_t uidNext;
    std::uint32_t uidValidity;
    std::optional<IMAPIdleEvent> expected;
    // What the tracker holds afterwards.
    std::int64_t previousCount;
    std::uint32_t previousUIDNext;
    std::uint32_t previousUIDValidity;
};

IMAPIdleEvent needsSync() { return IMAPIdleEvent::mailboxNeedsSync(account, "INBOX"); }

void replay(IMAPIdleChangeTracker tracker, const std::vector<Observation>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        SCOPED_TRACE("observation " + std::to_string(i + 1));
        EXPECT_EQ(tracker.observe(step.count, step.uidNext, step.uidValidity), step.expected);
        EXPECT_EQ(tracker.previousCount, step.previousCount);
        EXPECT_EQ(tracker.previousUIDNext, step.previousUIDNext);
        EXPECT_EQ(tracker.previousUIDValidity, step.previousUIDValidity);
        EXPECT_FALSE(tracker.needsSynchronization);
    }
}

TEST(IMAPIdleChangeTracker, FollowsAMailboxThroughGrowthUidNextChangesShrinkingAndANewEpoch) {
    replay(IMAPIdleChangeTracker::fresh(account, "INBOX", 10),
           {
               {10, 100, 7, needsSync(), 10, 100, 7},
               {12, 102, 7, IMAPIdleEvent::newMessages(account, "INBOX", 2), 12, 102, 7},
               // Arrived and left between two looks: same count, new UIDNEXT.
               {12, 103, 7, needsSync(), 12, 103, 7},
               // Shrinking says nothing by itself: expunges come through IDLE.
               {11, 103, 7, std::nullopt, 11, 103, 7},
               // A new epoch outranks the grown count.
               {15, 110, 8, needsSync(), 15, 110, 8},
               {15, 110, 8, std::nullopt, 15, 110, 8},
           });
}

TEST(IMAPIdleChangeTracker, UnknownServerValuesNeitherTriggerNorOverwrite) {
    replay(IMAPIdleChangeTracker::fresh(account, "INBOX", 3),
           {
               {3, 50, 7, needsSync(), 3, 50, 7},
               // A new epoch without UIDNEXT leaves UIDNEXT unknown...
               {3, 0, 9, needsSync(), 3, 0, 9},
               // ...so the next UIDNEXT is stored, not compared.
               {3, 60, 9, std::nullopt, 3, 60, 9},
               // UIDVALIDITY 0 is no change of epoch and keeps the known one.
               {3, 60, 0, std::nullopt, 3, 60, 9},
               // UIDNEXT 0 keeps the known one outside a change of epoch.
               {3, 0, 9, std::nullopt, 3, 60, 9},
               // A negative count counts as none.
               {-4, 60, 9, std::nullopt, 0, 60, 9},
               {2, 62, 9, IMAPIdleEvent::newMessages(account, "INBOX", 2), 2, 62, 9},
           });
}

TEST(IMAPIdleChangeTracker, AFreshTrackerTakesANegativeCountAsZeroAndAsksForASyncFirst) {
    auto tracker = IMAPIdleChangeTracker::fresh(account, "Work", -1);
    EXPECT_EQ(tracker.previousCount, 0);
    EXPECT_TRUE(tracker.needsSynchronization);
    // Even a grown count reports the sync first: nothing is known yet.
    EXPECT_EQ(tracker.observe(5, 0, 0), IMAPIdleEvent::mailboxNeedsSync(account, "Work"));
    EXPECT_EQ(tracker.observe(6, 0, 0), IMAPIdleEvent::newMessages(account, "Work", 1));
}

TEST(IMAPIdleEvent, EqualityTakesCaseAccountMailboxAndPayload) {
    const auto other = *store::Uuid::parse("00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(IMAPIdleEvent::flagsChanged(account, "INBOX", 4), IMAPIdleEvent::flagsChanged(account, "INBOX", 4));
    EXPECT_NE(IMAPIdleEvent::flagsChanged(account, "INBOX", 4), IMAPIdleEvent::flagsChanged(account, "INBOX", 5));
    EXPECT_NE(IMAPIdleEvent::newMessages(account, "INBOX", 1), IMAPIdleEvent::newMessages(account, "INBOX", 2));
    EXPECT_NE(IMAPIdleEvent::connectionLost(account, "INBOX"), IMAPIdleEvent::connectionLost(account, "Inbox"));
    EXPECT_NE(IMAPIdleEvent::connectionLost(account, "INBOX"), IMAPIdleEvent::connectionLost(other, "INBOX"));
    EXPECT_NE(IMAPIdleEvent::connectionLost(account, "INBOX"), IMAPIdleEvent::reconnected(account, "INBOX"));
}

TEST(IMAPIdleError, DescriptionsComeFromTheStringsTableWithEnglishDefaults) {
    foundation::Localization::installTable({});
    EXPECT_EQ(IMAPIdleError(IMAPIdleError::Case::notSupported).errorDescription(), "Server does not support IMAP IDLE");
    EXPECT_EQ(IMAPIdleError(IMAPIdleError::Case::timeout).errorDescription(), "IDLE timeout");
    EXPECT_EQ(IMAPIdleError(IMAPIdleError::Case::connectionLost).errorDescription(), "Connection to server lost");
    EXPECT_EQ(IMAPIdleError(IMAPIdleError::Case::alreadyMonitoring).errorDescription(),
              "Already monitoring this account");
    foundation::Localization::installTable({{"imap_idle.error.not_supported", "IDLE fehlt"}});
    EXPECT_STREQ(IMAPIdleError(IMAPIdleError::Case::notSupported).what(), "IDLE fehlt");
    foundation::Localization::installTable({});
}

} // namespace
} // namespace varek::services
