// A large mailbox synced window by window against the kit's Dovecot: one
// selection for the whole run, every window stored, and a window that fails
// leaving the ones before it stored and nothing fetched ahead behind.
#include "varek/services/sync/MailboxWindowSync.h"

#include "SyncEngineFixture.h"
#include "SyncTestSupport.h"

#include <atomic>

using namespace varek::services;
using namespace varek::services::testing;

namespace {

// The real connection, with its selections counted and, on request, the
// n-th UID range fetch failing as a dropped connection would.
class ObservedSyncService final : public ForwardingSyncService {
public:
    using ForwardingSyncService::ForwardingSyncService;

    std::atomic<int> selections = 0;
    std::atomic<int> rangeFetches = 0;
    int failingRangeFetch = 0; // 0: none

    asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress path) override {
        ++selections;
        co_return co_await inner->selectMailbox(std::move(path));
    }
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersInUIDRange(IMAPMailboxAddress path, std::uint32_t lower,
                                                                           std::uint32_t upper) override {
        if (++rangeFetches == failingRangeFetch) throw std::runtime_error("connection lost");
        co_return co_await inner->fetchHeadersInUIDRange(std::move(path), lower, upper);
    }
};

class MailboxWindowSync : public SyncEngineFixture {
protected:
    MailboxWindowSyncResult syncInWindows() { return onMain(syncMailboxInWindows(*engine, mailbox(), observed)); }

    std::shared_ptr<ObservedSyncService> observed;
};

TEST_F(MailboxWindowSync, AMailboxOfThreeWindowsSyncsOverOneSelection) {
    seedMessages("bob", path, 1100, "windowed", 100);
    observed = std::make_shared<ObservedSyncService>(service);

    const auto first = syncInWindows();
    EXPECT_EQ(first.windowCount, 3);
    EXPECT_EQ(first.newMessageCount, 1100);
    EXPECT_EQ(observed->selections, 1);
    EXPECT_EQ(observed->rangeFetches, 3);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 1100));
    EXPECT_EQ(mailbox().uidNext(), 1101);
    EXPECT_EQ(mailbox().messageCount(), 1100);
    EXPECT_EQ(mailbox().unreadCount(), 1000) << "the server's count, not the last window's";

    seedMessages("bob", path, 10, "later", 10);
    const auto later = syncInWindows();
    EXPECT_EQ(later.windowCount, 1);
    EXPECT_EQ(later.newMessageCount, 10);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 1110));
    EXPECT_EQ(mailbox().unreadCount(), 1000);
}

// The second window is lost while the first is being stored: the run fails,
// the first window stays stored, and the next run starts where it ended.
TEST_F(MailboxWindowSync, AFailedWindowKeepsTheWindowsBeforeIt) {
    seedMessages("bob", path, 1100, "interrupted");
    observed = std::make_shared<ObservedSyncService>(service);
    observed->failingRangeFetch = 2;

    EXPECT_THROW(syncInWindows(), std::runtime_error);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 500));
    EXPECT_EQ(mailbox().uidNext(), 501);

    observed->failingRangeFetch = 0;
    const auto resumed = syncInWindows();
    EXPECT_EQ(resumed.newMessageCount, 600);
    EXPECT_EQ(storedUIDs(), uidSpan(1, 1100));
}

} // namespace
