#pragma once
#include "varek/foundation/Async.h"

#include <chrono>

namespace varek::services {

// Sleeps for `duration` of the boot-time clock, which keeps counting while
// the machine is suspended, so a periodic sync is due after a long suspend
// instead of one whole interval later. Throws CancellationError when the
// task is cancelled. Under a test's manual clock it sleeps on that clock.
asio::awaitable<void> sleepOnBootTime(std::chrono::steady_clock::duration duration);

} // namespace varek::services
