#pragma once

#include "varek/foundation/Async.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <type_traits>

namespace varek::foundation {

// A bounded pool for work that blocks a thread (SQLite, libcurl, libldap,
// Argon2). Callers await the result and resume on their own executor, so
// nothing blocking ever runs on the main thread or a network strand.
class BlockingPool {
public:
    explicit BlockingPool(unsigned threadCount = 4) : pool_(threadCount) {}
    ~BlockingPool() { pool_.join(); }
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    asio::any_io_executor executor() { return pool_.get_executor(); }

    // Runs `function` on the pool. Cancelling the waiter cannot stop a call
    // already running; the waiter still receives its end. The pool's
    // coroutine gets no cancellation slot: a cancel that reached it would
    // end it with an error thrown on a worker thread, outside any waiter.
    template <typename Function>
    auto run(Function function) -> asio::awaitable<std::invoke_result_t<Function&>> {
        using Result = std::invoke_result_t<Function&>;
        co_return co_await asio::co_spawn(pool_.get_executor(), call<Result>(std::move(function)),
                                          asio::bind_cancellation_slot(asio::cancellation_slot(), asio::use_awaitable));
    }

    void join() { pool_.join(); }

private:
    // A coroutine that owns the callable as its parameter: a capturing
    // coroutine lambda dies before its coroutine does.
    template <typename Result, typename Function>
    static asio::awaitable<Result> call(Function function) {
        co_return function();
    }

    asio::thread_pool pool_;
};

} // namespace varek::foundation
