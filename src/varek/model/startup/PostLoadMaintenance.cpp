#include "varek/model/startup/PostLoadMaintenance.h"

#include "varek/foundation/Log.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace varek::model {

namespace {

class Jobs {
public:
    ~Jobs() {
        stopping.store(true);
        std::vector<std::thread> running;
        {
            const std::lock_guard guard(lock);
            running.swap(threads);
        }
        for (auto& thread : running) {
            thread.join();
        }
    }

    void start(std::string name, std::function<void()> work) {
        const std::lock_guard guard(lock);
        ++active;
        threads.emplace_back([this, name = std::move(name), work = std::move(work)] {
            try {
                work();
            } catch (const std::exception& error) {
                foundation::Log::category("post-load-maintenance")->error("{} failed: {}", name, error.what());
            }
            const std::lock_guard guard(lock);
            --active;
            idle.notify_all();
        });
    }

    void waitUntilIdle() {
        std::unique_lock guard(lock);
        idle.wait(guard, [this] { return active == 0; });
    }

    std::atomic<bool> stopping{false};

private:
    std::mutex lock;
    std::condition_variable idle;
    int active = 0;
    std::vector<std::thread> threads;
};

Jobs& jobs() {
    static Jobs instance;
    return instance;
}

} // namespace

void PostLoadMaintenance::start(std::string name, std::function<void()> work) {
    jobs().start(std::move(name), std::move(work));
}

bool PostLoadMaintenance::isStopping() { return jobs().stopping.load(); }

void PostLoadMaintenance::waitUntilIdle() { jobs().waitUntilIdle(); }

} // namespace varek::model
