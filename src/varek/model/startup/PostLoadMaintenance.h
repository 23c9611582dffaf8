#pragma once
// The background work that the start-up passes start once the store has
// loaded (clean-ups, the conversation identity backfill). The jobs run on
// the process's blocking pool so that the launch never waits for them; jobs
// hold the store they work on, so it outlives them. At exit the jobs are
// asked to stop and awaited, so none of them touches the store during static
// destruction.

#include <functional>
#include <string>

namespace varek::model {

class PostLoadMaintenance {
public:
    // Starts `work` at once and returns. A failure that escapes it is logged
    // under `name`.
    static void start(std::string name, std::function<void()> work);
    // Whether the jobs have been asked to stop; long jobs test it between
    // batches.
    static bool isStopping();
    // Blocks until every started job has ended.
    static void waitUntilIdle();
};

} // namespace varek::model
