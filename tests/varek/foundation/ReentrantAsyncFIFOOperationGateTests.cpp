#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"

#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using namespace varek::foundation;
using Gate = ReentrantAsyncFIFOOperationGate;

namespace {

// Coroutines here are free functions: a coroutine lambda must capture nothing.

class Journal {
public:
    void add(std::string entry) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

asio::awaitable<void> holdUntilReleased(Gate* gate, Journal* journal, std::string name) {
    co_await gate->acquire();
    journal->add(name);
}

// Acquires once the task's cancellation has reached it (a cancel() only
// lands on the task's strand after the task's first step).
asio::awaitable<void> acquireWhenCancelled(Gate* gate) {
    co_await asio::this_coro::throw_if_cancelled(false);
    auto executor = co_await asio::this_coro::executor;
    while ((co_await asio::this_coro::cancellation_state).cancelled() == asio::cancellation_type::none) {
        co_await asio::post(executor, asio::use_awaitable);
    }
    co_await gate->acquire();
}

asio::awaitable<void> acquireIgnoring(Gate* gate, bool* held) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_await gate->acquireIgnoringCancellation();
    *held = true;
}

asio::awaitable<std::string> stopPath() {
    co_await sleepFor(1ms);
    co_return "stopped";
}

asio::awaitable<std::string> stopUnderCancellation(Gate* gate) {
    co_await asio::this_coro::throw_if_cancelled(false);
    co_return co_await gate->runIgnoringCancellation(stopPath());
}

void waitFor(const std::function<bool()>& condition) {
    ASSERT_TRUE(varek::testing::waitUntil(condition)) << "condition never held";
}

asio::awaitable<bool> heldHere(Gate* gate) { co_return gate->isHeldByCurrentTask(); }

asio::awaitable<std::string> innerOperations(Gate* x, Gate* y, NetworkRuntime* network) {
    std::string seen;
    // Same gate: runs at once.
    seen += co_await x->run(heldHere(x)) ? "x-nested " : "x-waited ";
    // A child task inherits the held set.
    auto child = spawnTask(network->executor(), x->run(heldHere(x)));
    seen += co_await child.join() ? "x-child " : "x-child-outside ";
    // Another gate is acquired normally; the set then holds both.
    seen += co_await y->run(heldHere(x)) ? "y-with-x " : "y-without-x ";
    seen += y->isHeld() ? "y-still-held" : "y-released";
    co_return seen;
}

// Whether a handler posted just before taking the gate ran before the take
// returned: it can only have if the take suspended.
// (The flag lives with the caller: g++ 12 mis-handles owning captures made
// inside a coroutine.)
asio::awaitable<bool> takeOvertookPostedHandler(Gate* gate, bool ignoringCancellation, bool* posted) {
    asio::post(co_await asio::this_coro::executor, [posted] { *posted = true; });
    if (ignoringCancellation) {
        co_await gate->acquireIgnoringCancellation();
    } else {
        co_await gate->acquire();
    }
    const bool suspended = *posted;
    gate->release();
    co_return suspended;
}

asio::awaitable<void> takeTurnAndRelease(Gate* gate, Journal* journal, std::string name) {
    co_await gate->acquire();
    journal->add(std::move(name));
    gate->release();
}

asio::awaitable<int> failing() {
    throw std::runtime_error("operation failed");
    co_return 0;
}

asio::awaitable<std::string> afterFailure(Gate* gate) {
    try {
        co_await gate->run(failing());
    } catch (const std::runtime_error& e) {
        co_return std::string(e.what()) + (gate->isHeld() ? " held" : " free");
    }
    co_return "no error";
}

} // namespace

TEST(ReentrantAsyncFIFOOperationGateTests, ServesWaitersInArrivalOrderAndDropsACancelledOne) {
    NetworkRuntime network(4);
    Gate gate;
    Journal journal;
    auto holder = spawnTask(network.executor(), gate.acquire());
    holder.waitBlocking();
    auto a = spawnTask(network.executor(), holdUntilReleased(&gate, &journal, "A"));
    waitFor([&] { return gate.waiterCount() == 1; });
    auto b = spawnTask(network.executor(), holdUntilReleased(&gate, &journal, "B"));
    waitFor([&] { return gate.waiterCount() == 2; });
    auto c = spawnTask(network.executor(), holdUntilReleased(&gate, &journal, "C"));
    waitFor([&] { return gate.waiterCount() == 3; });

    gate.release();
    a.waitBlocking();
    EXPECT_EQ(journal.entries(), std::vector<std::string>{"A"});
    c.cancel();
    EXPECT_THROW(c.waitBlocking(), CancellationError);
    EXPECT_EQ(gate.waiterCount(), 1u);
    EXPECT_FALSE(b.isDone());

    gate.release();
    b.waitBlocking();
    EXPECT_EQ(journal.entries(), (std::vector<std::string>{"A", "B"}));
    gate.release();
    EXPECT_FALSE(gate.isHeld());
    // A free gate is taken at once.
    spawnTask(network.executor(), gate.acquire()).waitBlocking();
    EXPECT_TRUE(gate.isHeld());
    gate.release();
}

TEST(ReentrantAsyncFIFOOperationGateTests, AnAlreadyCancelledTaskThrowsAndLeavesTheGateFree) {
    HeadlessMainExecutor main;
    Gate gate;
    auto task = spawnTask(MainExecutor::get(), acquireWhenCancelled(&gate));
    task.cancel();
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_THROW(task.result(), CancellationError);
    EXPECT_FALSE(gate.isHeld());
}

TEST(ReentrantAsyncFIFOOperationGateTests, IgnoringCancellationWaitsUntilServed) {
    HeadlessMainExecutor main;
    Gate gate;
    auto holder = spawnTask(MainExecutor::get(), gate.acquire());
    ASSERT_TRUE(main.runUntil([&] { return holder.isDone(); }));
    bool held = false;
    auto task = spawnTask(MainExecutor::get(), acquireIgnoring(&gate, &held));
    ASSERT_TRUE(main.runUntil([&] { return gate.waiterCount() == 1; }));
    task.cancel();
    // Everything runs on this loop: once it is idle the cancellation has
    // been delivered, and the waiter must still be waiting.
    main.context().restart();
    while (main.context().poll() > 0) {}
    EXPECT_FALSE(task.isDone());
    EXPECT_EQ(gate.waiterCount(), 1u);

    gate.release();
    ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
    EXPECT_NO_THROW(task.result());
    EXPECT_TRUE(held);
    EXPECT_TRUE(gate.isHeld());

    // A stop path run under the gate completes although its task is
    // cancelled, and the gate is released afterwards.
    auto stop = spawnTask(MainExecutor::get(), stopUnderCancellation(&gate));
    ASSERT_TRUE(main.runUntil([&] { return gate.waiterCount() == 1; }));
    stop.cancel();
    gate.release();
    ASSERT_TRUE(main.runUntil([&] { return stop.isDone(); }));
    EXPECT_EQ(stop.result(), "stopped");
    EXPECT_FALSE(gate.isHeld());
}

TEST(ReentrantAsyncFIFOOperationGateTests, NestedOperationsAndChildTasksPassStraightThrough) {
    NetworkRuntime network(3);
    Gate x;
    Gate y;
    auto task = spawnTask(network.executor(), x.run(innerOperations(&x, &y, &network)));
    EXPECT_EQ(task.waitBlocking(), "x-nested x-child y-with-x y-released");
    EXPECT_FALSE(x.isHeld());
    EXPECT_FALSE(y.isHeld());
    // Outside the operation the task holds nothing.
    EXPECT_FALSE(spawnTask(network.executor(), heldHere(&x)).waitBlocking());
}

TEST(ReentrantAsyncFIFOOperationGateTests, AFailingOperationStillReleasesTheGate) {
    NetworkRuntime network(2);
    Gate gate;
    EXPECT_EQ(spawnTask(network.executor(), afterFailure(&gate)).waitBlocking(), "operation failed free");
    auto next = spawnTask(network.executor(), gate.run(heldHere(&gate)));
    EXPECT_TRUE(next.waitBlocking());
}

TEST(ReentrantAsyncFIFOOperationGateTests, CancellationRacingAHandOffEndsHoldingOrThrowingNeverBoth) {
    NetworkRuntime network(4);
    Gate gate;
    Journal journal;
    int held = 0;
    int cancelled = 0;
    for (int round = 0; round < 300; ++round) {
        spawnTask(network.executor(), gate.acquire()).waitBlocking();
        auto waiter = spawnTask(network.executor(), holdUntilReleased(&gate, &journal, "W"));
        waitFor([&] { return gate.waiterCount() == 1; });
        std::thread canceller([&] { waiter.cancel(); });
        gate.release();
        canceller.join();
        try {
            waiter.waitBlocking();
            ++held;
            ASSERT_TRUE(gate.isHeld());
            gate.release();
        } catch (const CancellationError&) {
            ++cancelled;
        }
        ASSERT_FALSE(gate.isHeld()) << "round " << round;
        ASSERT_EQ(gate.waiterCount(), 0u);
    }
    EXPECT_EQ(held + cancelled, 300);
    RecordProperty("held", held);
    RecordProperty("cancelled", cancelled);
}

TEST(ReentrantAsyncFIFOOperationGateTests, AFreeGateIsTakenWithoutSuspending) {
    HeadlessMainExecutor main;
    Gate gate;
    for (const bool ignoringCancellation : {false, true}) {
        bool posted = false;
        auto task = spawnTask(MainExecutor::get(), takeOvertookPostedHandler(&gate, ignoringCancellation, &posted));
        ASSERT_TRUE(main.runUntil([&] { return task.isDone(); }));
        EXPECT_FALSE(task.result()) << "ignoring cancellation: " << ignoringCancellation;
        ASSERT_TRUE(main.runUntil([&] { return posted; }));
        EXPECT_FALSE(gate.isHeld());
    }
}

TEST(ReentrantAsyncFIFOOperationGateTests, HandOffsKeepArrivalOrderWhileLaterTasksContend) {
    NetworkRuntime network(4);
    Gate gate;
    Journal journal;
    constexpr int queued = 40;
    constexpr int contenders = 40;
    spawnTask(network.executor(), gate.acquire()).waitBlocking();
    std::vector<Task<void>> tasks;
    for (int i = 0; i < queued; ++i) {
        tasks.push_back(spawnTask(network.executor(), takeTurnAndRelease(&gate, &journal, "W" + std::to_string(i))));
        waitFor([&] { return gate.waiterCount() == static_cast<std::size_t>(i + 1); });
    }
    // Each waiter hands the gate to the next on its own thread while new
    // tasks try to take it; none of them may slip in ahead of the queue.
    gate.release();
    for (int i = 0; i < contenders; ++i) {
        tasks.push_back(spawnTask(network.executor(), takeTurnAndRelease(&gate, &journal, "C")));
    }
    for (auto& task : tasks) {
        task.waitBlocking();
    }
    const auto entries = journal.entries();
    ASSERT_EQ(entries.size(), static_cast<std::size_t>(queued + contenders));
    for (int i = 0; i < queued; ++i) {
        EXPECT_EQ(entries[static_cast<std::size_t>(i)], "W" + std::to_string(i));
    }
    EXPECT_FALSE(gate.isHeld());
    EXPECT_EQ(gate.waiterCount(), 0u);
}
