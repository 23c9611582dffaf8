// The operation gate under contention: four tasks on the network runtime
// each taking and giving back the gate, against four threads doing the same
// with a plain mutex. One iteration is every pair of all four workers.
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/ReentrantAsyncFIFOOperationGate.h"
#include "varek/foundation/Task.h"

#include <benchmark/benchmark.h>

#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int workers = 4;
constexpr int pairsPerWorker = 2000;

asio::awaitable<void> takeTurns(varek::foundation::ReentrantAsyncFIFOOperationGate* gate, long* counter) {
    for (int i = 0; i < pairsPerWorker; ++i) {
        co_await gate->acquire();
        ++*counter;
        gate->release();
    }
}

} // namespace

static void gateVarek(benchmark::State& state) {
    varek::foundation::NetworkRuntime network(workers);
    varek::foundation::ReentrantAsyncFIFOOperationGate gate;
    long counter = 0;
    for (auto _ : state) {
        std::vector<varek::foundation::Task<void>> tasks;
        for (int w = 0; w < workers; ++w) {
            tasks.push_back(varek::foundation::spawnTask(network.executor(), takeTurns(&gate, &counter)));
        }
        for (auto& task : tasks) {
            task.waitBlocking();
        }
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * workers * pairsPerWorker);
}
BENCHMARK(gateVarek)->Name("gate-contention/varek")->UseRealTime()->Unit(benchmark::kMillisecond);

static void gateReference(benchmark::State& state) {
    std::mutex mutex;
    long counter = 0;
    for (auto _ : state) {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w) {
            threads.emplace_back([&] {
                for (int i = 0; i < pairsPerWorker; ++i) {
                    std::lock_guard lock(mutex);
                    ++counter;
                }
            });
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
    benchmark::DoNotOptimize(counter);
    state.SetItemsProcessed(state.iterations() * workers * pairsPerWorker);
}
BENCHMARK(gateReference)->Name("gate-contention/reference")->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
