// The operation gate against a plain mutex doing the same work.
//
// Equal-work contract
//   input        none; each worker takes and gives back the lock `pairs` times
//                and increments a shared counter while it holds it.
//   output       the counter; the check before timing runs one batch of each
//                side and requires both counters to have grown by exactly
//                workers x pairs.
//   durability   none (memory only).
//   allocation   varek allocates what a task and a coroutine frame need;
//                the reference allocates nothing.
//   set-up       outside the timed region on both sides: the runtime's and
//                the reference's threads are started once, before timing.
//                Each timed batch costs both sides one hand-off to their
//                threads and one wait for the end (spawnTask + waitBlocking
//                against a condition variable), amortised over the pairs.
//   cases        gate-uncontended: one worker (one task on a one-thread
//                runtime / one thread); gate-contended: four workers (four
//                tasks on a four-thread runtime / four threads).
//   caches       none.
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/foundation/Task.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using varek::foundation::NetworkRuntime;
using Gate = varek::foundation::ReentrantAsyncFIFOOperationGate;

constexpr int uncontendedPairs = 20000;
constexpr int contendedWorkers = 4;
constexpr int contendedPairs = 5000;

asio::awaitable<void> takeTurns(Gate* gate, long* counter, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        co_await gate->acquire();
        ++*counter;
        gate->release();
    }
}

struct VarekSide {
    NetworkRuntime network;
    Gate gate;
    long counter = 0;
    int workers;
    int pairs;

    VarekSide(int workers, int pairs) : network(static_cast<unsigned>(workers)), workers(workers), pairs(pairs) {}

    void batch() {
        std::vector<varek::foundation::Task<void>> tasks;
        tasks.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; ++w) {
            tasks.push_back(varek::foundation::spawnTask(network.executor(), takeTurns(&gate, &counter, pairs)));
        }
        for (auto& task : tasks) {
            task.waitBlocking();
        }
    }
};

// Threads started once; each batch wakes all of them and waits until every
// one has done its pairs.
struct ReferenceSide {
    std::mutex mutex;
    long counter = 0;
    int pairs;

    std::mutex controlLock;
    std::condition_variable control;
    long generation = 0;
    int running = 0;
    bool stopping = false;
    std::vector<std::thread> threads;

    ReferenceSide(int workers, int pairs) : pairs(pairs) {
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([this] { work(); });
        }
    }
    ~ReferenceSide() {
        {
            std::lock_guard lock(controlLock);
            stopping = true;
        }
        control.notify_all();
        for (auto& thread : threads) {
            thread.join();
        }
    }

    void work() {
        long seen = 0;
        for (;;) {
            {
                std::unique_lock lock(controlLock);
                control.wait(lock, [&] { return stopping || generation != seen; });
                if (stopping) {
                    return;
                }
                seen = generation;
            }
            for (int i = 0; i < pairs; ++i) {
                std::lock_guard lock(mutex);
                ++counter;
            }
            {
                std::lock_guard lock(controlLock);
                --running;
            }
            control.notify_all();
        }
    }

    void batch() {
        std::unique_lock lock(controlLock);
        running = static_cast<int>(threads.size());
        ++generation;
        control.notify_all();
        control.wait(lock, [&] { return running == 0; });
    }
};

template <typename Side>
Side& side(int workers, int pairs) {
    // One per configuration, made before any timing and kept for the run.
    static std::map<int, std::unique_ptr<Side>> sides;
    auto& made = sides[workers];
    if (!made) {
        made = std::make_unique<Side>(workers, pairs);
    }
    return *made;
}

std::string caseName(int workers) { return workers == 1 ? "gate-uncontended" : "gate-contended"; }

int pairsFor(int workers) { return workers == 1 ? uncontendedPairs : contendedPairs; }

void checkEqualWork(int workers) {
    varek::bench::requireEqualWork(caseName(workers), [&]() -> std::string {
        const int pairs = pairsFor(workers);
        auto& ours = side<VarekSide>(workers, pairs);
        auto& theirs = side<ReferenceSide>(workers, pairs);
        const long oursBefore = ours.counter;
        const long theirsBefore = theirs.counter;
        ours.batch();
        theirs.batch();
        const long expected = static_cast<long>(workers) * pairs;
        if (ours.counter - oursBefore != expected || theirs.counter - theirsBefore != expected) {
            return "expected " + std::to_string(expected) + " increments, varek made " +
                   std::to_string(ours.counter - oursBefore) + ", the reference " +
                   std::to_string(theirs.counter - theirsBefore);
        }
        return {};
    });
}

template <typename Side>
void measure(benchmark::State& state) {
    const int workers = static_cast<int>(state.range(0));
    const int pairs = pairsFor(workers);
    checkEqualWork(workers);
    auto& subject = side<Side>(workers, pairs);
    for (auto _ : state) {
        subject.batch();
    }
    benchmark::DoNotOptimize(subject.counter);
    state.SetItemsProcessed(state.iterations() * workers * pairs);
}

const bool registered = [] {
    for (const int workers : {1, contendedWorkers}) {
        const std::string name = caseName(workers);
        benchmark::RegisterBenchmark((name + "/varek").c_str(), measure<VarekSide>)
            ->Arg(workers)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((name + "/reference").c_str(), measure<ReferenceSide>)
            ->Arg(workers)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    varek::bench::setGoal("gate-uncontended", 10);
    varek::bench::setGoal("gate-contended", 20);
    return true;
}();

} // namespace

VAREK_BENCH_MAIN()
