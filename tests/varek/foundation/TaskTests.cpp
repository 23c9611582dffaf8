#include "varek/foundation/Task.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"

#include "support/ManualClock.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using namespace varek::foundation;
using varek::testing::ManualClock;
using varek::testing::waitUntil;
using varek::testing::waitUntilSignalled;

namespace {

const TaskContextKey<std::string> requestName;

asio::awaitable<int> answerAfter(std::chrono::milliseconds delay, int value) {
    co_await sleepFor(delay);
    co_return value;
}

asio::awaitable<std::string> contextValue() {
    const auto* value = TaskContext::find(TaskContext::current(), requestName);
    co_return value != nullptr ? *value : std::string("<none>");
}

asio::awaitable<int> joinOf(Task<int> task) { co_return co_await task.join(); }

} // namespace

TEST(TaskTests, RunsOnTheHeadlessMainExecutorAndReturnsItsValue) {
    HeadlessMainExecutor main;
    auto task = spawnTask(MainExecutor::get(), answerAfter(5ms, 42));
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), 42);
}

TEST(TaskTests, FailurePropagatesToResultAndJoin) {
    NetworkRuntime network(2);
    // Coroutine lambdas here capture nothing: a lambda temporary dies before
    // its coroutine does, so state travels in parameters.
    auto failing = spawnTask(network.executor(), []() -> asio::awaitable<int> {
        co_await sleepFor(1ms);
        throw std::runtime_error("boom");
    }());
    EXPECT_THROW(failing.waitBlocking(), std::runtime_error);

    auto joiner = spawnTask(network.executor(), [](Task<int> failed) -> asio::awaitable<std::string> {
        try {
            co_await failed.join();
        } catch (const std::runtime_error& e) {
            co_return e.what();
        }
        co_return "no error";
    }(failing));
    EXPECT_EQ(joiner.waitBlocking(), "boom");
}

TEST(TaskTests, CancellingASleepingTaskSurfacesOneCancellationError) {
    ManualClock clock;
    NetworkRuntime network(2);
    auto task = spawnTask(network.executor(), answerAfter(10s, 1));
    ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 1; }));
    task.cancel();
    task.cancel(); // idempotent
    // No time passes: the cancellation alone ends the sleep.
    EXPECT_THROW(task.waitBlocking(), CancellationError);
    EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST(TaskTests, ASleepEndsWhenItsTimeHasPassedAndNotBefore) {
    ManualClock clock;
    NetworkRuntime network(1);
    auto task = spawnTask(network.executor(), answerAfter(10s, 5));
    ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 1; }));
    clock.advance(10s - 1ns);
    EXPECT_EQ(clock.pendingAlarms(), 1u);
    clock.advance(1ns);
    EXPECT_EQ(task.waitBlocking(), 5);
}

TEST(TaskTests, CancellingBeforeTheFirstSuspensionStillCancels) {
    HeadlessMainExecutor main;
    auto task = spawnTask(MainExecutor::get(), answerAfter(10s, 1));
    task.cancel();
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), CancellationError);
}

TEST(TaskTests, CancellingAWaiterCancelsTheChildItJoins) {
    ManualClock clock;
    NetworkRuntime network(2);
    auto child = spawnTask(network.executor(), answerAfter(10s, 7));
    auto parent = spawnTask(network.executor(), joinOf(child));
    ASSERT_TRUE(waitUntilSignalled([&] { return clock.pendingAlarms() == 1; }));
    parent.cancel();
    EXPECT_THROW(parent.waitBlocking(), CancellationError);
    EXPECT_THROW(child.waitBlocking(), CancellationError);
}

TEST(TaskTests, ThrowIfCancelledStopsACooperativeLoop) {
    NetworkRuntime network(2);
    std::atomic<int> rounds{0};
    auto task = spawnTask(network.executor(), [](std::atomic<int>& counter) -> asio::awaitable<void> {
        for (;;) {
            co_await throwIfCancelled();
            ++counter;
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
    }(rounds));
    while (rounds.load() < 10) {
        std::this_thread::yield();
    }
    task.cancel();
    EXPECT_THROW(task.waitBlocking(), CancellationError);
}

TEST(TaskTests, ContextIsInheritedByChildrenAcrossThreadsAndSuspensions) {
    NetworkRuntime network(3);
    auto root = TaskContext::with(nullptr, requestName, std::string("sync"));
    auto task = spawnTask(
        network.executor(),
        [](NetworkRuntime& network) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen;
            seen.push_back(co_await contextValue());
            co_await sleepFor(2ms); // resumes on a pool thread
            seen.push_back(co_await contextValue());
            // A child spawned here inherits what its parent has now...
            auto child = spawnTask(network.executor(), contextValue());
            seen.push_back(co_await child.join());
            // ...and a scoped value reaches work run on another strand.
            {
                TaskContextOverride scoped(requestName, std::string("inner"));
                seen.push_back(co_await runOn(network.makeStrand(), contextValue()));
            }
            seen.push_back(co_await contextValue());
            co_return seen;
        }(network),
        root);
    EXPECT_EQ(task.waitBlocking(), (std::vector<std::string>{"sync", "sync", "sync", "inner", "sync"}));
    EXPECT_EQ(TaskContext::current(), nullptr);
}

TEST(TaskTests, BlockingPoolRunsWorkOffTheCallerAndResumesOnIt) {
    HeadlessMainExecutor main;
    BlockingPool pool(2);
    const auto mainThread = std::this_thread::get_id();
    auto task =
        spawnTask(MainExecutor::get(), [](BlockingPool& workers, std::thread::id main) -> asio::awaitable<bool> {
            auto workerThread = co_await workers.run([] { return std::this_thread::get_id(); });
            co_return workerThread != main&& std::this_thread::get_id() == main;
        }(pool, mainThread));
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_TRUE(task.result());
}

TEST(TaskTests, BlockingPoolReleasesWhatTheWorkOwnsOnce) {
    HeadlessMainExecutor main;
    BlockingPool pool(2);
    auto owned = std::make_shared<std::string>(4096, 'x');
    auto task = spawnTask(MainExecutor::get(),
                          [](BlockingPool& workers, std::shared_ptr<std::string> text) -> asio::awaitable<std::size_t> {
                              auto measure = [text = std::move(text)] { return text->size(); };
                              co_return co_await workers.run(std::move(measure));
                          }(pool, owned));
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_EQ(task.result(), 4096u);
    EXPECT_EQ(owned.use_count(), 1);
}

TEST(TaskTests, CancellingAWaiterOfTheBlockingPoolLetsTheWorkFinish) {
    HeadlessMainExecutor main;
    BlockingPool pool(1);
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    std::atomic<bool> finished{false};
    auto task = spawnTask(MainExecutor::get(),
                          [](BlockingPool& workers, std::atomic<bool>& started, std::atomic<bool>& release,
                             std::atomic<bool>& finished) -> asio::awaitable<void> {
                              co_await workers.run([&] {
                                  started = true;
                                  while (!release)
                                      std::this_thread::yield();
                                  finished = true;
                              });
                          }(pool, started, release, finished));
    ASSERT_TRUE(main.runUntil([&] { return started.load(); }));
    task.cancel();
    main.context().poll();
    release = true;
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_TRUE(finished);
    pool.join();
}

TEST(TaskTests, MainExecutorIsUninstalledWithItsOwner) {
    {
        HeadlessMainExecutor main;
        EXPECT_TRUE(MainExecutor::isInstalled());
    }
    EXPECT_FALSE(MainExecutor::isInstalled());
    EXPECT_THROW(MainExecutor::get(), std::logic_error);
}

// On an executor that never runs work inline (the Qt main loop is one), a
// cancellation reaches the task one turn later; the last handle may be gone
// by then, finished task and all.
TEST(TaskTests, CancellingAFinishedTaskAndDroppingItIsSafeOnANeverBlockingExecutor) {
    asio::io_context context;
    const asio::any_io_executor executor = asio::require(context.get_executor(), asio::execution::blocking.never);
    for (const bool finishFirst : {true, false}) {
        std::optional<Task<int>> task = spawnTask(executor, answerAfter(0ms, 7));
        if (finishFirst) {
            while (!task->isDone())
                context.run_one();
        }
        task->cancel();
        task.reset();
        context.restart();
        context.run();
    }
}

// Work run on another executor can end between a cancellation being queued
// for it and that cancellation running. Stepping the loop one handler at a
// time before cancelling meets that moment at one of the steps.
TEST(TaskTests, CancellingWhileWorkOnAnotherExecutorEndsIsSafeAtEveryStep) {
    const auto turnsThenValue = [](int turns, int value) -> asio::awaitable<int> {
        for (int turn = 0; turn < turns; ++turn) {
            co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
        }
        co_return value;
    };
    const auto viaOtherStrand = [](asio::any_io_executor target, asio::awaitable<int> work) -> asio::awaitable<int> {
        co_return co_await runOn(std::move(target), std::move(work));
    };
    for (int step = 0; step < 24; ++step) {
        asio::io_context context;
        const asio::any_io_executor executor = asio::require(context.get_executor(), asio::execution::blocking.never);
        std::optional<Task<int>> task =
            spawnTask(executor, viaOtherStrand(asio::make_strand(executor), turnsThenValue(2, 7)));
        for (int ran = 0; ran < step && context.run_one() > 0; ++ran) {
        }
        task->cancel();
        context.restart();
        context.run();
        ASSERT_TRUE(task->isDone()) << "step " << step;
        task.reset();
    }
}
