// The window arithmetic of the header fetch stage over mailboxes whose UID
// layouts (10,000 messages, stored bounds, renumbering) a server would take
// minutes to seed: a recording connection answers with dense UIDs.
#include "varek/services/sync/SyncEngine.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include <algorithm>

using namespace varek::services;

namespace {

IMAPMessageHeader header(std::uint32_t uid, std::string subject = {}) {
    IMAPMessageHeader made;
    made.uid = uid;
    made.subject = std::move(subject);
    return made;
}

// A mailbox holding UIDs first..uidNext-1, one message each.
class RecordingConnection final : public MailboxSyncServicing {
public:
    explicit RecordingConnection(IMAPMailboxInfo status, std::uint32_t firstUID = 1)
        : status_(std::move(status)), firstUID_(firstUID) {}
    std::vector<std::string> requests;

    asio::awaitable<IMAPMailboxInfo> selectMailbox(IMAPMailboxAddress) override { co_return status_; }
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchRecentHeaders(IMAPMailboxAddress, IMAPMailboxInfo,
                                                                       std::int64_t limit) override {
        requests.push_back("recent " + std::to_string(limit));
        const std::uint32_t next = status_.uidNext.value_or(firstUID_);
        const std::uint32_t from = std::max<std::int64_t>(firstUID_, std::int64_t(next) - limit);
        co_return headers(from, next - 1);
    }
    asio::awaitable<std::vector<IMAPMessageHeader>> fetchHeadersInUIDRange(IMAPMailboxAddress, std::uint32_t lower,
                                                                           std::uint32_t upper) override {
        requests.push_back("uids " + std::to_string(lower) + "-" + std::to_string(upper));
        const std::uint32_t last = status_.uidNext.value_or(firstUID_) - 1;
        co_return headers(std::max(lower, firstUID_), std::min(upper, last));
    }
    asio::awaitable<std::set<std::uint32_t>> searchAllUIDs(IMAPMailboxAddress) override {
        co_return std::set<std::uint32_t>{};
    }
    asio::awaitable<std::vector<IMAPMailboxInfo>> listMailboxes() override { co_return std::vector<IMAPMailboxInfo>{}; }
    asio::awaitable<bool> refreshCapabilities() override { co_return true; }
    asio::awaitable<void> disconnect() override { co_return; }

private:
    static std::vector<IMAPMessageHeader> headers(std::uint32_t from, std::uint32_t to) {
        std::vector<IMAPMessageHeader> page;
        for (std::uint64_t uid = from; uid <= to; ++uid)
            page.push_back(header(std::uint32_t(uid)));
        return page;
    }
    IMAPMailboxInfo status_;
    std::uint32_t firstUID_;
};

IMAPMailboxInfo status(std::int64_t count, std::optional<std::uint32_t> uidNext,
                       std::optional<std::uint32_t> validity) {
    IMAPMailboxInfo info;
    info.path = "INBOX";
    info.messageCount = count;
    info.uidNext = uidNext;
    info.uidValidity = validity;
    return info;
}

struct Fetched {
    MailboxSyncPayload payload;
    std::vector<std::string> requests;
    int checkpoints = 0;
};

Fetched fetch(MailboxSyncTarget target, MailboxSyncMode mode, IMAPMailboxInfo info, std::uint32_t firstUID = 1) {
    auto connection = std::make_shared<RecordingConnection>(std::move(info), firstUID);
    int checkpoints = 0;
    SyncCheckpoint checkpoint = [&checkpoints]() -> asio::awaitable<void> {
        ++checkpoints;
        co_return;
    };
    asio::io_context context;
    auto future = asio::co_spawn(context, SyncEngine::fetchMailboxPayload(target, mode, connection, checkpoint),
                                 asio::use_future);
    context.run();
    return {future.get(), connection->requests, checkpoints};
}

MailboxSyncTarget target(std::optional<std::uint32_t> validity, std::optional<std::uint32_t> uidNext,
                         std::optional<std::uint32_t> backfill) {
    return {{}, "INBOX", "INBOX", validity, uidNext, backfill, std::nullopt};
}

TEST(MailboxHeaderFetch, WindowsAndBoundsFollowTheModeAndTheStoredState) {
    const struct {
        const char* name;
        MailboxSyncTarget target;
        MailboxSyncMode mode;
        IMAPMailboxInfo status;
        std::vector<std::string> requests;
        std::optional<std::uint32_t> nextUID;
        std::optional<std::uint32_t> nextBackfill;
        bool partial;
        bool full;
    } cases[] = {
        {"renumbered delta is a full fetch that starts the backfill over",
         target(7, 1900, 300),
         MailboxSyncMode::delta(120),
         status(2000, 2001, 8),
         {"recent 500"},
         2001,
         1500,
         true,
         true},
        {"delta without a stored validity runs as asked",
         target(std::nullopt, 100, std::nullopt),
         MailboxSyncMode::delta(100),
         status(999, 1000, 8),
         {"uids 100-599"},
         600,
         std::nullopt,
         true,
         false},
        {"delta at the server's UIDNEXT fetches nothing",
         target(8, std::nullopt, std::nullopt),
         MailboxSyncMode::delta(0),
         status(0, 1, 8),
         {},
         1,
         std::nullopt,
         true,
         false},
        {"delta window ends below the server's UIDNEXT",
         target(8, 100, 5),
         MailboxSyncMode::delta(100),
         status(149, 150, 8),
         {"uids 100-149"},
         150,
         5,
         true,
         false},
        {"uid 0 fetches nothing and keeps the stored UIDNEXT",
         target(8, 40, std::nullopt),
         MailboxSyncMode::uid(0),
         status(60, 61, 8),
         {},
         40,
         std::nullopt,
         true,
         false},
        {"uid 0 without a stored UIDNEXT takes the server's",
         target(8, std::nullopt, std::nullopt),
         MailboxSyncMode::uid(0),
         status(60, 61, 8),
         {},
         61,
         std::nullopt,
         true,
         false},
        {"recent is capped at 500",
         target(8, 900, 3),
         MailboxSyncMode::recent(1000),
         status(2000, 2001, 8),
         {"recent 500"},
         900,
         3,
         true,
         false},
        {"a negative recent limit asks for none",
         target(8, 2001, 3),
         MailboxSyncMode::recent(-5),
         status(2000, 2001, 8),
         {"recent 0"},
         2001,
         3,
         true,
         false},
        {"a small mailbox is complete after the first page",
         target(8, std::nullopt, std::nullopt),
         MailboxSyncMode::full(),
         status(420, 421, 8),
         {"recent 500"},
         421,
         0,
         false,
         true},
        {"the backfill continues one window down",
         target(8, 10001, 2300),
         MailboxSyncMode::full(),
         status(10000, 10001, 8),
         {"recent 500", "uids 1801-2300"},
         10001,
         1800,
         true,
         true},
        {"the last backfill window reaches UID 1",
         target(8, 10001, 320),
         MailboxSyncMode::full(),
         status(10000, 10001, 8),
         {"recent 500", "uids 1-320"},
         10001,
         0,
         true,
         true},
        {"a UID gap above the stored UIDNEXT is one window; a finished backfill starts below the first page",
         target(8, 900, 0),
         MailboxSyncMode::full(),
         status(1999, 2000, 8),
         {"recent 500", "uids 900-1399"},
         1400,
         1499,
         true,
         true},
        {"an empty mailbox is complete",
         target(8, 1, 0),
         MailboxSyncMode::full(),
         status(0, 1, 8),
         {"recent 500"},
         1,
         0,
         false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto fetched = fetch(c.target, c.mode, c.status);
        EXPECT_EQ(fetched.requests, c.requests);
        EXPECT_EQ(fetched.payload.nextIncrementalUID, c.nextUID);
        EXPECT_EQ(fetched.payload.nextBackfillUpperUID, c.nextBackfill);
        EXPECT_EQ(fetched.payload.isPartial, c.partial);
        EXPECT_EQ(fetched.payload.mode.isFull(), c.full);
        EXPECT_EQ(fetched.checkpoints, 2 + int(c.requests.size()));
        EXPECT_TRUE(std::is_sorted(fetched.payload.headers.begin(), fetched.payload.headers.end(),
                                   [](const auto& a, const auto& b) { return a.uid < b.uid; }));
    }
}

TEST(MailboxHeaderFetch, PagesOverlappingInUIDsYieldOneHeaderEachAndTheirRangesInOrder) {
    // The first page (1,501..2,000) and the gap window (1,400..1,899) overlap.
    const auto fetched = fetch(target(8, 1400, 0), MailboxSyncMode::full(), status(2000, 2001, 8));
    EXPECT_EQ(fetched.requests, (std::vector<std::string>{"recent 500", "uids 1400-1899"}));
    EXPECT_EQ(fetched.payload.headers.size(), 601u);
    EXPECT_EQ(fetched.payload.fetchedUIDRanges, (std::vector<UIDRange>{{1501, 2000}, {1400, 1899}}));
    EXPECT_EQ(fetched.payload.nextIncrementalUID, 1900u);

    // A one-message page by sequence number records a range of one UID.
    const auto single = fetch(target(8, 7, 0), MailboxSyncMode::recent(1), status(1, 8, 8), 7);
    EXPECT_EQ(single.payload.fetchedUIDRanges, (std::vector<UIDRange>{{7, 7}}));
}

TEST(MailboxHeaderFetch, ALightCopyIsNeverReplacedByALaterFullCopy) {
    auto light = header(5, "light");
    light.identityHeadersNeedReview = true;
    const auto full = header(5, "full");
    const auto older = header(2, "old");
    const auto newer = header(2, "new");
    const auto kept = SyncEngine::uniqueHeadersByUID({light, newer, full, older});
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].subject, "old") << "a later copy replaces a full one";
    EXPECT_EQ(kept[1].subject, "light");
}

TEST(MailboxSyncModel, ModesCompareByCaseAndPayloadAndTargetsKeepBackfillZeroApart) {
    EXPECT_NE(MailboxSyncMode::recent(0), MailboxSyncMode::recent(200));
    EXPECT_EQ(MailboxSyncMode::full(), MailboxSyncMode::full());
    EXPECT_NE(MailboxSyncMode::uid(0), MailboxSyncMode::delta(0));
    const SyncPersistenceFailure deletion("mailbox deletion", nullptr);
    const SyncPersistenceFailure list("mailbox list sync", nullptr);
    EXPECT_STREQ(deletion.what(), list.what());
}

} // namespace
