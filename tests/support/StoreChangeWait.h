#pragma once
// Waiting for a change to the store on an event loop the test runs itself
// (the one that stands in for the main thread): the wait runs the loop and
// looks again after each handler it runs, and every save of any context of
// the store (bulk changes too) posts one, so a change made on another thread
// wakes it as well. It never looks on a timer; the deadline only ends it.

#include "varek/store/ObjectContext.h"
#include "varek/store/PersistentStore.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>
#include <memory>

namespace varek::testing {

class StoreChangeWait {
public:
    StoreChangeWait(store::PersistentStore& store, boost::asio::io_context& loop)
        : loop_(loop),
          observer_(store.newContext(store::ContextOptions("test-store-change-wait", loop.get_executor()))) {}
    StoreChangeWait(const StoreChangeWait&) = delete;
    StoreChangeWait& operator=(const StoreChangeWait&) = delete;

    // Whether `condition` held before `timeout` passed.
    bool runUntil(const std::function<bool()>& condition,
                  std::chrono::steady_clock::duration timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Held so that a loop with nothing queued sleeps until a notice or
        // the deadline instead of returning at once.
        const auto busy = boost::asio::make_work_guard(loop_);
        loop_.restart();
        while (!condition()) {
            if (loop_.run_one_until(deadline) > 0) continue;
            if (std::chrono::steady_clock::now() >= deadline) return condition();
            loop_.restart(); // stopped by one of its handlers
        }
        return true;
    }

private:
    boost::asio::io_context& loop_;
    // Holds no object: it only turns each notice into a handler on the loop.
    std::shared_ptr<store::ObjectContext> observer_;
};

} // namespace varek::testing
