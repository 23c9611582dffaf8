#include "varek/services/runtime/BootTimeSleep.h"

#include "varek/foundation/CancellationError.h"
#include "varek/foundation/Clock.h"
#include "varek/foundation/ErrnoText.h"

#include <boost/asio/posix/stream_descriptor.hpp>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <sys/timerfd.h>
#include <unistd.h>

namespace varek::services {

asio::awaitable<void> sleepOnBootTime(std::chrono::steady_clock::duration duration) {
    if (foundation::Clock::isManual()) {
        co_await foundation::sleepFor(duration);
        co_return;
    }
    co_await foundation::throwIfCancelled();
    if (duration <= std::chrono::steady_clock::duration::zero()) co_return;
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // No boot-time timer (an old kernel): the monotonic clock is the
        // nearest thing.
        co_await foundation::sleepFor(duration);
        co_return;
    }
    asio::posix::stream_descriptor timer(co_await asio::this_coro::executor, fd);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
    itimerspec spec{};
    spec.it_value.tv_sec = seconds.count();
    spec.it_value.tv_nsec = nanoseconds.count();
    if (::timerfd_settime(fd, 0, &spec, nullptr) != 0) {
        throw std::runtime_error("Could not arm the sync timer: " + foundation::errnoText(errno));
    }
    for (;;) {
        try {
            co_await timer.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        } catch (const boost::system::system_error& error) {
            if (error.code() == asio::error::operation_aborted) throw foundation::CancellationError();
            throw;
        }
        std::uint64_t expirations = 0;
        if (::read(fd, &expirations, sizeof expirations) == static_cast<ssize_t>(sizeof expirations)) co_return;
    }
}

} // namespace varek::services
