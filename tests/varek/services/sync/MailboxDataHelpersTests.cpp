#include "varek/services/sync/MailboxDataHelpers.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/services/sync/SyncModel.h"

#include "ActionsStoreFixture.h"

#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <set>
#include <thread>

using namespace varek;
using namespace varek::services;
using namespace varek::services::testing;

namespace {

using MailboxDataHelpersTest = ActionsStoreFixture;

TEST_F(MailboxDataHelpersTest, UIDPageAllowsFourRowsPerUIDAndFailsBeyond) {
    EXPECT_TRUE(fetchMessagesByUID(mailbox(), {}, *context).empty());
    for (std::int64_t uid = 1; uid <= 3; ++uid)
        for (int copy = 0; copy < 4; ++copy)
            addMessage(uid);
    addMessage(9); // outside the set
    context->save();

    const auto rows = fetchMessagesByUID(mailbox(), {1, 2, 3}, *context);
    ASSERT_EQ(rows.size(), 12u);
    for (std::size_t i = 1; i < rows.size(); ++i) {
        const auto before = std::pair(rows[i - 1].uid(), rows[i - 1].id());
        EXPECT_LT(before, std::pair(rows[i].uid(), rows[i].id())) << "ordered by uid, then id";
    }

    addMessage(2);
    try {
        fetchMessagesByUID(mailbox(), {1, 2, 3}, *context);
        FAIL() << "a thirteenth row must break the page";
    } catch (const SyncPersistenceFailure& failure) {
        EXPECT_EQ(failure.reason, "Mailbox page exceeded its bounded UID candidate set");
        EXPECT_TRUE(failure.underlyingError);
    }
}

TEST_F(MailboxDataHelpersTest, RenamedPathKeepsTheParent) {
    struct Case {
        std::string path, name, delimiter, expected;
    };
    const std::vector<Case> cases{
        {"Projects/Team/Old", "Archive", "/", "Projects/Team/Archive"},
        {"Old", "New", "/", "New"},
        {"A.B.C", "New", ".", "A.B.New"},
        {"A/B", "New", "", "New"},
        {"A::B::C", "D", "::", "A::B::D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renamedMailboxPath(c.path, c.name, c.delimiter), c.expected) << c.path;
}

TEST_F(MailboxDataHelpersTest, MessageIDsArePagedAcrossEqualUIDs) {
    // 1,001 rows: the page boundaries at 500 and 1,000 fall inside runs of
    // rows sharing a UID, so a cursor on uid alone would lose some.
    std::set<store::Uuid> expected;
    for (int i = 0; i < 1001; ++i)
        expected.insert(addMessage(1 + i / 7).id());
    context->save();
    const auto ids = collectLocalMailboxMessageIDs(mailbox(), *context);
    EXPECT_EQ(ids.size(), expected.size()) << "no id twice";
    EXPECT_EQ(std::set<store::Uuid>(ids.begin(), ids.end()), expected);
}

TEST_F(MailboxDataHelpersTest, MessageIDsOfAFullLastPage) {
    std::set<store::Uuid> expected;
    for (int i = 0; i < 500; ++i)
        expected.insert(addMessage(i + 1).id());
    context->save();
    const auto ids = collectLocalMailboxMessageIDs(mailbox(), *context);
    EXPECT_EQ(std::set<store::Uuid>(ids.begin(), ids.end()), expected);
    EXPECT_EQ(ids.size(), 500u);
}

TEST_F(MailboxDataHelpersTest, MessageIDsOfAnUnsavedMailboxComeFromTheContext) {
    auto fresh = addMailbox(account(), "Fresh");
    const auto first = addMessage(0, fresh).id();
    const auto second = addMessage(5, fresh).id();
    const auto ids = collectLocalMailboxMessageIDs(fresh, *context);
    EXPECT_EQ(std::set<store::Uuid>(ids.begin(), ids.end()), (std::set<store::Uuid>{first, second}));
}

TEST(AwaitDetachedDataTask, RunsOffTheCallersThreadAndPassesValueAndError) {
    foundation::BlockingPool caller(1);
    foundation::BlockingPool data(1);
    const auto callerThread = asio::co_spawn(caller.executor(), []() -> asio::awaitable<std::thread::id> {
        co_return std::this_thread::get_id();
    }(), asio::use_future).get();

    auto work = [&data]() -> asio::awaitable<std::pair<std::thread::id, std::thread::id>> {
        const auto worker = co_await awaitDetachedDataTask<std::thread::id>(
            []() -> asio::awaitable<std::thread::id> { co_return std::this_thread::get_id(); }, data.executor());
        co_return std::pair(worker, std::this_thread::get_id());
    };
    const auto [worker, resumed] = asio::co_spawn(caller.executor(), work(), asio::use_future).get();
    EXPECT_NE(worker, callerThread);
    EXPECT_EQ(resumed, callerThread) << "the caller resumes on its own executor";

    auto failing = [&data]() -> asio::awaitable<int> {
        co_return co_await awaitDetachedDataTask<int>(
            []() -> asio::awaitable<int> { throw std::runtime_error("no data"); }, data.executor());
    };
    EXPECT_THROW(asio::co_spawn(caller.executor(), failing(), asio::use_future).get(), std::runtime_error);
}

} // namespace
