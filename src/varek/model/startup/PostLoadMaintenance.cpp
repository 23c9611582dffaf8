#include "varek/model/startup/PostLoadMaintenance.h"

#include "varek/foundation/BlockingPool.h"
#include "varek/foundation/Log.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace varek::model {

struct PostLoadMaintenance::Jobs {
    std::atomic<bool> stopping{false};
    std::mutex lock;
    std::condition_variable idle;
    int active = 0;
};

PostLoadMaintenance::PostLoadMaintenance(foundation::BlockingPool& pool)
    : pool_(pool), jobs_(std::make_shared<Jobs>()) {}

PostLoadMaintenance::~PostLoadMaintenance() {
    requestStop();
    waitUntilIdle();
}

void PostLoadMaintenance::start(std::string name, std::function<void()> work) {
    {
        const std::lock_guard guard(jobs_->lock);
        // A pool joined after the stop would never run it, and the wait for
        // idle would never end.
        if (jobs_->stopping.load()) return;
        ++jobs_->active;
    }
    asio::post(pool_.executor(), [jobs = jobs_, name = std::move(name), work = std::move(work)]() mutable {
        try {
            work();
        } catch (const std::exception& error) {
            foundation::Log::category("post-load-maintenance")->error("{} failed: {}", name, error.what());
        }
        work = nullptr;
        const std::lock_guard guard(jobs->lock);
        --jobs->active;
        jobs->idle.notify_all();
    });
}

std::function<bool()> PostLoadMaintenance::stopRequested() const {
    return [jobs = jobs_] { return jobs->stopping.load(); };
}

void PostLoadMaintenance::requestStop() {
    const std::lock_guard guard(jobs_->lock);
    jobs_->stopping.store(true);
}

void PostLoadMaintenance::waitUntilIdle() {
    std::unique_lock guard(jobs_->lock);
    jobs_->idle.wait(guard, [this] { return jobs_->active == 0; });
}

} // namespace varek::model
