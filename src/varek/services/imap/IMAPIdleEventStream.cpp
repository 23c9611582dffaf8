#include "varek/services/imap/IMAPIdleEventStream.h"

#include "varek/foundation/CancellationError.h"

#include <boost/asio/redirect_error.hpp>

namespace varek::services {

IMAPIdleEventStream::IMAPIdleEventStream(asio::any_io_executor executor) : doorbell_(std::move(executor), 1) {}

void IMAPIdleEventStream::yield(IMAPIdleEvent event) {
    {
        const std::lock_guard guard(lock_);
        if (finished_) return;
        buffer_.push_back(std::move(event));
    }
    // Full means a ring is already pending; one is enough.
    doorbell_.try_send(boost::system::error_code{});
}

void IMAPIdleEventStream::finish() {
    {
        const std::lock_guard guard(lock_);
        if (finished_) return;
        finished_ = true;
    }
    doorbell_.try_send(boost::system::error_code{});
}

std::optional<IMAPIdleEvent> IMAPIdleEventStream::takeReady(bool& ended) {
    const std::lock_guard guard(lock_);
    ended = false;
    if (!buffer_.empty()) {
        auto event = std::move(buffer_.front());
        buffer_.pop_front();
        return event;
    }
    ended = finished_;
    return std::nullopt;
}

asio::awaitable<std::optional<IMAPIdleEvent>> IMAPIdleEventStream::next() {
    for (;;) {
        bool ended = false;
        if (auto event = takeReady(ended)) co_return event;
        if (ended) co_return std::nullopt;
        boost::system::error_code error;
        co_await doorbell_.async_receive(asio::redirect_error(asio::use_awaitable, error));
        if (error) throw foundation::CancellationError();
    }
}

std::size_t IMAPIdleEventStream::pendingCount() const {
    const std::lock_guard guard(lock_);
    return buffer_.size();
}

} // namespace varek::services
