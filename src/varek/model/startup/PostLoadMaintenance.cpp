#include "varek/model/startup/PostLoadMaintenance.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Log.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace varek::model {

namespace {

class Jobs {
public:
    ~Jobs() {
        stopping.store(true);
        waitUntilIdle();
    }

    void start(std::string name, std::function<void()> work) {
        {
            const std::lock_guard guard(lock);
            ++active;
        }
        asio::post(foundation::BlockingPool::shared().executor(), [this, name = std::move(name), work = std::move(work)] {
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
