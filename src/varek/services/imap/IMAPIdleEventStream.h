#pragma once
// The IDLE manager's event stream: unbounded, so no event is lost while the
// consumer is busy, and ended only once (when the manager goes away). The
// consumer may read from any executor; a reader whose task is cancelled
// leaves the stream as it is, and the next reader gets what follows.
//
// Thread-safe between any producers and one consumer at a time.

#include "varek/foundation/Async.h"
#include "varek/services/imap/IMAPIdleEvent.h"

#include <boost/asio/experimental/concurrent_channel.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace varek::services {

class IMAPIdleEventStream {
public:
    explicit IMAPIdleEventStream(asio::any_io_executor executor);

    // Producer side. Both do nothing once the stream has ended.
    void yield(IMAPIdleEvent event);
    void finish();

    // The next event, or none once the stream has ended and every event
    // before the end has been read. Throws CancellationError when the
    // reading task is cancelled while it waits; nothing is lost.
    asio::awaitable<std::optional<IMAPIdleEvent>> next();

    // Events buffered and not read yet.
    std::size_t pendingCount() const;

private:
    std::optional<IMAPIdleEvent> takeReady(bool& ended);

    mutable std::mutex lock_;
    std::deque<IMAPIdleEvent> buffer_;
    bool finished_ = false;
    // One pending ring at most: a producer rings after it buffered, so a
    // reader that finds the buffer empty and then waits cannot miss it.
    asio::experimental::concurrent_channel<void(boost::system::error_code)> doorbell_;
};

} // namespace varek::services
