#include "varek/foundation/NetworkRuntime.h"

#include <algorithm>

namespace varek::foundation {

unsigned NetworkRuntime::defaultThreadCount() {
    // Mail sessions are waiting on the network almost all of the time; a
    // couple of threads keep TLS work off a single core without crowding it.
    return std::clamp(std::thread::hardware_concurrency() / 2, 1U, 4U);
}

NetworkRuntime::NetworkRuntime(unsigned threadCount)
    : context_(static_cast<int>(threadCount)), workGuard_(asio::make_work_guard(context_)) {
    threads_.reserve(threadCount);
    for (unsigned i = 0; i < threadCount; ++i) {
        threads_.emplace_back([this] { context_.run(); });
    }
}

NetworkRuntime::~NetworkRuntime() { stop(); }

void NetworkRuntime::stop() {
    workGuard_.reset();
    context_.stop();
    for (auto& thread : threads_) {
        if (thread.joinable()) {
            thread.join();
        }
    }
    threads_.clear();
}

} // namespace varek::foundation
