#include "varek/foundation/RetryPolicy.h"

#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"

#include "support/ManualClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace varek::foundation;
using varek::testing::ManualClock;
using varek::testing::waitUntil;
using varek::testing::waitUntilSignalled;

namespace {

asio::awaitable<int> attempt(std::atomic<int>* count, int failures) {
    const int number = ++*count;
    if (number <= failures) {
        throw std::runtime_error("attempt " + std::to_string(number) + " failed");
    }
    co_return number;
}

asio::awaitable<int> cancelledAttempt(std::atomic<int>* count) {
    ++*count;
    throw CancellationError();
    co_return 0;
}

RetryPolicy quick(int attempts) { return RetryPolicy{attempts, 0.001, 0.004, 2.0, 0.2}; }

} // namespace

TEST(RetryPolicyTests, RetriesUntilSuccessOrTheLastAttemptsError) {
    NetworkRuntime network(2);
    std::atomic<int> count{0};
    auto succeeds = spawnTask(network.executor(), quick(3).execute([&] { return attempt(&count, 2); }));
    EXPECT_EQ(succeeds.waitBlocking(), 3);

    count = 0;
    auto fails = spawnTask(network.executor(), quick(3).execute([&] { return attempt(&count, 100); }));
    try {
        fails.waitBlocking();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "attempt 3 failed");
    }
    EXPECT_EQ(count.load(), 3);

    count = 0;
    const auto started = std::chrono::steady_clock::now();
    auto once = spawnTask(network.executor(),
                          RetryPolicy{1, 10.0, 10.0, 2.0, 0.2}.execute([&] { return attempt(&count, 100); }));
    EXPECT_THROW(once.waitBlocking(), std::runtime_error);
    EXPECT_EQ(count.load(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(RetryPolicyTests, NoAttemptsIsAnErrorOfItsOwnDomain) {
    NetworkRuntime network(1);
    std::atomic<int> count{0};
    auto task = spawnTask(network.executor(), quick(0).execute([&] { return attempt(&count, 0); }));
    try {
        task.waitBlocking();
        ADD_FAILURE() << "no error";
    } catch (const std::system_error& e) {
        EXPECT_STREQ(e.code().category().name(), "RetryPolicy");
        EXPECT_EQ(e.code().value(), 1);
        EXPECT_EQ(e.code().message(), "Retry attempts exhausted");
    }
    EXPECT_EQ(count.load(), 0);
}

TEST(RetryPolicyTests, CancellationIsNeverRetried) {
    NetworkRuntime network(2);
    std::atomic<int> count{0};
    auto thrown = spawnTask(network.executor(), quick(3).execute([&] { return cancelledAttempt(&count); }));
    EXPECT_THROW(thrown.waitBlocking(), CancellationError);
    EXPECT_EQ(count.load(), 1);

    count = 0;
    ManualClock clock;
    auto pausing = spawnTask(network.executor(),
                             RetryPolicy{3, 60.0, 60.0, 2.0, 0.0}.execute([&] { return attempt(&count, 100); }));
    // Cancelled during the pause after the first attempt.
    ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 1; }));
    pausing.cancel();
    EXPECT_THROW(pausing.waitBlocking(), CancellationError);
    EXPECT_EQ(count.load(), 1);
}

TEST(RetryPolicyTests, PausesGrowWithJitterAndStayUnderTheCap) {
    const auto policy = RetryPolicy::smtp();
    EXPECT_DOUBLE_EQ(policy.pauseSeconds(0.5, 0.0), 0.5);
    EXPECT_DOUBLE_EQ(policy.pauseSeconds(0.5, 1.0), 0.6);
    EXPECT_DOUBLE_EQ(policy.pauseSeconds(1.0, 1.0), 1.2);
    EXPECT_DOUBLE_EQ(policy.pauseSeconds(4.0, 1.0), 4.0);
    for (int i = 0; i < 1000; ++i) {
        const double unit = RetryPolicy::randomUnit();
        ASSERT_GE(unit, 0.0);
        ASSERT_LE(unit, 1.0);
        const double pause = policy.pauseSeconds(0.5, unit);
        ASSERT_GE(pause, 0.5);
        ASSERT_LE(pause, 0.6);
    }
}
