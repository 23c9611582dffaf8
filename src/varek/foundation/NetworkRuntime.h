#pragma once

#include "varek/foundation/Async.h"

#include <memory>
#include <thread>
#include <vector>

namespace varek::foundation {

// The network io_context shared by every session, run by a small pool of
// threads. Each session takes a strand of its own (makeStrand) and owns its
// stream on it. Destroying the runtime stops the context and joins the pool.
class NetworkRuntime {
public:
    explicit NetworkRuntime(unsigned threadCount = defaultThreadCount());
    ~NetworkRuntime();
    NetworkRuntime(const NetworkRuntime&) = delete;
    NetworkRuntime& operator=(const NetworkRuntime&) = delete;

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }
    asio::strand<asio::any_io_executor> makeStrand() { return asio::make_strand(executor()); }

    // Stops accepting work and joins the threads; further calls do nothing.
    void stop();

    static unsigned defaultThreadCount();

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> workGuard_;
    std::vector<std::thread> threads_;
};

} // namespace varek::foundation
