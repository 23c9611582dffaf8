#include "varek/model/startup/PostLoadMaintenance.h"

#include "varek/foundation/BlockingPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using varek::foundation::BlockingPool;
using varek::model::PostLoadMaintenance;

namespace {

// A stop reaches the job that is running, keeps later jobs from starting
// (a pool joined after the stop would never run them, and the wait for
// idle would never end) and stays readable after the maintenance is gone.
TEST(PostLoadMaintenance, AStopReachesRunningJobsAndKeepsLaterOnesFromStarting) {
    BlockingPool pool(1);
    std::function<bool()> stopRequested;
    std::atomic<bool> runningSawStop{false};
    std::atomic<bool> lateJobRan{false};
    {
        PostLoadMaintenance maintenance(pool);
        stopRequested = maintenance.stopRequested();
        std::promise<void> release;
        auto released = release.get_future().share();
        maintenance.start("running", [released, stop = maintenance.stopRequested(), &runningSawStop] {
            released.wait();
            runningSawStop = stop();
        });
        EXPECT_FALSE(stopRequested());
        maintenance.requestStop();
        maintenance.start("late", [&] { lateJobRan = true; });
        release.set_value();
        maintenance.waitUntilIdle();
    }
    pool.join();
    EXPECT_TRUE(runningSawStop);
    EXPECT_FALSE(lateJobRan);
    EXPECT_TRUE(stopRequested());
}

TEST(PostLoadMaintenance, AFailingJobIsLoggedAndCountsAsEnded) {
    BlockingPool pool(1);
    PostLoadMaintenance maintenance(pool);
    std::atomic<bool> nextRan{false};
    maintenance.start("failing", [] { throw std::runtime_error("broken store"); });
    maintenance.start("next", [&] { nextRan = true; });
    maintenance.waitUntilIdle();
    EXPECT_TRUE(nextRan);
}

} // namespace
