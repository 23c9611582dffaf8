#include "varek/services/sync/SyncEventChannel.h"

#include "varek/foundation/CancellationError.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/redirect_error.hpp>

namespace varek::services {

std::shared_ptr<SyncEventChannel> SyncEventChannel::create(asio::any_io_executor mainExecutor) {
    return std::make_shared<SyncEventChannel>(Passkey{}, std::move(mainExecutor));
}

SyncEventChannel::SyncEventChannel(Passkey, asio::any_io_executor mainExecutor)
    : mainExecutor_(mainExecutor), wake_(mainExecutor) {}

void SyncEventChannel::send(SyncEvent event) {
    // On the main thread the event is queued at once, so it keeps its place
    // among the coordinator's own; from elsewhere it is handed over.
    asio::dispatch(mainExecutor_, [weak = weak_from_this(), event = std::move(event)]() mutable {
        if (auto self = weak.lock()) self->deliver(std::move(event));
    });
}

void SyncEventChannel::deliver(SyncEvent event) {
    if (!attached_) return;
    queue_.push_back(std::move(event));
    wake_.cancel();
}

void SyncEventChannel::attach() { attached_ = true; }

void SyncEventChannel::detach() {
    attached_ = false;
    queue_.clear();
    wake_.cancel();
}

asio::awaitable<SyncEvent> SyncEventChannel::receive() {
    while (queue_.empty()) {
        wake_.expires_at(asio::steady_timer::time_point::max());
        boost::system::error_code woken;
        co_await wake_.async_wait(asio::redirect_error(asio::use_awaitable, woken));
        co_await foundation::throwIfCancelled();
    }
    auto event = std::move(queue_.front());
    queue_.pop_front();
    co_return event;
}

} // namespace varek::services
