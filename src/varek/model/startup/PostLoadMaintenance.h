#pragma once
// The background work that the start-up passes start once the store has
// loaded (clean-ups, the conversation identity backfill). The jobs run on
// the blocking pool it is given so that the launch never waits for them;
// jobs hold the store they work on, so it outlives them. Before the pool is
// joined the jobs are asked to stop; the object's end waits for them, so
// none of them outlives the one who started it.

#include <functional>
#include <memory>
#include <string>

namespace varek::foundation {
class BlockingPool;
}

namespace varek::model {

class PostLoadMaintenance {
public:
    // `pool` must outlive this object.
    explicit PostLoadMaintenance(foundation::BlockingPool& pool);
    // Asks the jobs to stop and waits until they have ended.
    ~PostLoadMaintenance();
    PostLoadMaintenance(const PostLoadMaintenance&) = delete;
    PostLoadMaintenance& operator=(const PostLoadMaintenance&) = delete;

    // Starts `work` at once and returns; nothing once a stop was asked for.
    // A failure that escapes it is logged under `name`.
    void start(std::string name, std::function<void()> work);
    // Long jobs ask it between batches; it stays valid after this object.
    std::function<bool()> stopRequested() const;
    // Further jobs are not started and running ones see stopRequested().
    void requestStop();
    // Blocks until every started job has ended.
    void waitUntilIdle();

private:
    struct Jobs;
    foundation::BlockingPool& pool_;
    std::shared_ptr<Jobs> jobs_;
};

} // namespace varek::model
