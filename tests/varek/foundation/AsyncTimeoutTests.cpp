#include "varek/foundation/AsyncTimeout.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"

#include "support/ManualClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace varek::foundation;
using varek::testing::ManualClock;
using varek::testing::waitUntilSignalled;

namespace {

struct Probe {
    std::atomic<int> actions{0};
    std::atomic<bool> operationCancelled{false};
};

asio::awaitable<int> answerAfter(std::chrono::milliseconds delay, int value, Probe* probe) {
    try {
        co_await sleepFor(delay);
    } catch (const CancellationError&) {
        probe->operationCancelled = true;
        varek::testing::notifyWaiters();
        throw;
    }
    co_return value;
}

asio::awaitable<void> countAction(Probe* probe) {
    ++probe->actions;
    varek::testing::notifyWaiters();
    co_return;
}

AsyncTimeoutAction actionOf(Probe& probe) {
    return [probe = &probe] { return countAction(probe); };
}

asio::awaitable<int> timed(std::chrono::nanoseconds limit, std::chrono::milliseconds work, Probe* probe) {
    co_return co_await withAsyncTimeout(limit, answerAfter(work, 7, probe), actionOf(*probe));
}

asio::awaitable<int> throwsCancellation() {
    throw CancellationError();
    co_return 0;
}

asio::awaitable<int> timedSelfCancelling() { co_return co_await withAsyncTimeout(1s, throwsCancellation()); }

asio::awaitable<bool> holdsGate(ReentrantAsyncFIFOOperationGate* gate) {
    co_return co_await gate->run(
        [](ReentrantAsyncFIFOOperationGate* g) -> asio::awaitable<bool> { co_return g->isHeldByCurrentTask(); }(gate));
}

asio::awaitable<bool> timedInsideGate(ReentrantAsyncFIFOOperationGate* gate) {
    co_return co_await withAsyncTimeout(5s, holdsGate(gate));
}

asio::awaitable<void> nothing() { co_return; }

// Work spawned on a one-thread runtime before this call has run once it
// returns: the runtime runs its queue in order.
void drain(NetworkRuntime& network) { spawnTask(network.executor(), nothing()).waitBlocking(); }

} // namespace

TEST(AsyncTimeoutTests, AnOperationThatEndsInTimeWinsAndTheTimerNeverActs) {
    ManualClock clock;
    NetworkRuntime network(1);
    Probe probe;
    auto task = spawnTask(network.executor(), timed(60ms, 1ms, &probe));
    ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 2; })); // the time-out and the work's sleep
    clock.advance(1ms);
    EXPECT_EQ(task.waitBlocking(), 7);
    EXPECT_EQ(clock.pendingAlarms(), 0u); // the time-out was withdrawn
    clock.advance(120ms);
    drain(network);
    EXPECT_EQ(probe.actions.load(), 0);
    EXPECT_FALSE(probe.operationCancelled.load());
}

TEST(AsyncTimeoutTests, AnOperationThatNeverEndsTimesOutIsCancelledAndTheActionRunsOnce) {
    ManualClock clock;
    NetworkRuntime network(1);
    for (auto limit : {std::chrono::nanoseconds(20ms), std::chrono::nanoseconds(0), std::chrono::nanoseconds(-5s)}) {
        Probe probe;
        auto task = spawnTask(network.executor(), timed(limit, 1h, &probe));
        ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 2; }));
        if (limit > 0ns) {
            // Nothing fires before the limit.
            clock.advance(limit - 1ns);
            EXPECT_EQ(clock.pendingAlarms(), 2u);
            clock.advance(1ns);
        } else {
            clock.advance(0ns);
        }
        EXPECT_THROW(task.waitBlocking(), AsyncTimeoutError);
        EXPECT_TRUE(waitUntilSignalled([&] { return probe.operationCancelled && probe.actions > 0; }));
        drain(network);
        EXPECT_EQ(probe.actions.load(), 1);
        EXPECT_EQ(clock.pendingAlarms(), 0u); // the abandoned work's sleep ended with it
    }
}

TEST(AsyncTimeoutTests, ACancelledCallerGetsCancellationAtOnce) {
    ManualClock clock;
    HeadlessMainExecutor main;
    Probe probe;
    auto task = spawnTask(MainExecutor::get(), timed(10s, 1h, &probe));
    ASSERT_TRUE(main.runUntil([&] { return clock.pendingAlarms() == 2; }, 30s));
    task.cancel();
    // No time passes: the caller's cancellation alone ends the wait.
    ASSERT_TRUE(main.runUntil([&] { return task.isDone() && probe.actions == 1 && probe.operationCancelled; }, 30s));
    EXPECT_EQ(clock.elapsed(), 0ns);
    EXPECT_THROW(task.result(), CancellationError);
}

TEST(AsyncTimeoutTests, ACancellationErrorOfTheOperationItselfIsItsFailure) {
    NetworkRuntime network(2);
    auto task = spawnTask(network.executor(), timedSelfCancelling());
    EXPECT_THROW(task.waitBlocking(), CancellationError);
}

TEST(AsyncTimeoutTests, TheFirstRecordedOutcomeDecidesAndTheActionIsClaimedOnce) {
    NetworkRuntime network(1);
    Probe probe;
    detail::AsyncTimeoutRace<int> race;
    race.executor = network.executor();
    race.action = actionOf(probe);
    race.operationTask.emplace(
        spawnTask(network.executor(),
                  detail::runRacedOperation<int>(std::shared_ptr<detail::AsyncTimeoutRace<int>>(&race, [](auto*) {}),
                                                 answerAfter(1h, 1, &probe))));
    race.timer = detail::scheduleAsyncTimeout(std::nullopt, [] {});

    race.timeoutFired();
    race.cancel(); // after the timer decided: loses, and claims nothing
    EXPECT_FALSE(race.tryDecide(detail::AsyncTimeoutRaceBase::Kind::success, [&] { race.value = 1; }));
    EXPECT_EQ(race.kind(), detail::AsyncTimeoutRaceBase::Kind::timedOut);
    EXPECT_FALSE(race.value.has_value());
    race.operationTask->waitBlocking(); // its late failure is discarded
    EXPECT_TRUE(probe.operationCancelled.load());
    EXPECT_EQ(race.kind(), detail::AsyncTimeoutRaceBase::Kind::timedOut);
    ASSERT_TRUE(waitUntilSignalled([&] { return probe.actions > 0; }));
    drain(network);
    EXPECT_EQ(probe.actions.load(), 1);
}

TEST(AsyncTimeoutTests, DurationsRoundUpToNanosecondsAndHugeOnesNeverFire) {
    EXPECT_EQ(detail::timeoutDelay(std::chrono::duration<long long, std::atto>(1)), std::chrono::nanoseconds(1));
    EXPECT_EQ(detail::timeoutDelay(std::chrono::duration<long long, std::atto>(1'000'000'001)),
              std::chrono::nanoseconds(2));
    EXPECT_EQ(detail::timeoutDelay(1500ms), std::chrono::nanoseconds(1'500'000'000));
    EXPECT_EQ(detail::timeoutDelay(-3s), std::chrono::nanoseconds(0));
    EXPECT_EQ(detail::timeoutDelay(std::chrono::hours(24 * 365 * 1000)), std::nullopt);
    EXPECT_EQ(detail::timeoutDelay(std::chrono::duration<double>(1e300)), std::nullopt);
}

TEST(AsyncTimeoutTests, TheOperationKeepsTheGatesOfItsCaller) {
    NetworkRuntime network(2);
    ReentrantAsyncFIFOOperationGate gate;
    auto task = spawnTask(network.executor(), gate.run(timedInsideGate(&gate)));
    EXPECT_TRUE(task.waitBlocking());
    EXPECT_FALSE(gate.isHeld());
}
