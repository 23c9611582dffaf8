#pragma once
// Waiting for one of the application's tasks with a deadline: the task's end
// wakes the wait, which otherwise sleeps.

#include "varek/foundation/Task.h"

#include "support/WaitUntil.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include <memory>

namespace varek::testing {

namespace detail {

// Where the watchers wait; kept to the end of the process, since a watcher
// of a task that never ends waits there until then.
inline boost::asio::any_io_executor taskWatcherExecutor() {
    static auto* pool = new boost::asio::thread_pool(1);
    return pool->get_executor();
}

template <typename T>
boost::asio::awaitable<void> notifyAtEnd(foundation::Task<T> task, std::shared_ptr<WaitSignal> signal) {
    try {
        co_await task.join();
    } catch (...) {
        // The waiter reads the task's end itself.
    }
    signal->notify();
}

} // namespace detail

// Whether `task` ended before `timeout` passed.
template <typename T>
bool waitForTask(const foundation::Task<T>& task, std::chrono::steady_clock::duration timeout) {
    auto signal = std::make_shared<WaitSignal>();
    boost::asio::co_spawn(detail::taskWatcherExecutor(), detail::notifyAtEnd(task, signal), boost::asio::detached);
    return signal->waitUntil([&] { return task.isDone(); }, timeout, false);
}

} // namespace varek::testing
