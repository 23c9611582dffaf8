#pragma once

#include "varek/foundation/Async.h"

#include <exception>
#include <stdexcept>

namespace varek::foundation {

// The single form in which cancellation surfaces from any task or wait,
// whatever the lower layer reported (Asio's operation_aborted, a cancelled
// transfer, a cancelled child task).
class CancellationError : public std::runtime_error {
public:
    CancellationError() : std::runtime_error("The operation was cancelled.") {}
};

// True when `error` is the form Asio gives a cancelled operation.
bool isAbortError(const std::exception_ptr& error) noexcept;

// Throws CancellationError when the calling coroutine has been asked to stop.
// Long loops call it between steps, since cancellation is cooperative.
asio::awaitable<void> throwIfCancelled();

// Sleeps on the monotonic clock; a cancelled sleep throws CancellationError.
asio::awaitable<void> sleepFor(std::chrono::steady_clock::duration duration);

} // namespace varek::foundation
