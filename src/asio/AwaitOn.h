#pragma once
// Awaiting a coroutine that runs on another executor, with the caller's
// cancellation passed on to it.
//
// Handed the caller's own cancellation slot, Boost.Asio 1.81's co_spawn
// queues each cancellation on the target with a pointer into a handler that
// lives in that slot, and the caller clears the slot the moment the work
// completes: a cancellation racing the end of the work reads freed memory.
// Here the caller's cancellation reaches the work through a signal that every
// queued step holds.

// Qt defines `emit` as an empty macro; the signal's emit() below must survive
// a Qt header included first.
#pragma push_macro("emit")
#undef emit

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

namespace asio_support {

// Runs `work` on `target`, which must be serial (a strand, a single-threaded
// loop), and resumes the caller on its own executor with the work's result.
template <typename T>
boost::asio::awaitable<T> awaitOn(boost::asio::any_io_executor target, boost::asio::awaitable<T> work) {
    namespace asio = boost::asio;
    auto relay = std::make_shared<asio::cancellation_signal>();
    asio::cancellation_state callerState = co_await asio::this_coro::cancellation_state;
    auto callerSlot = callerState.slot();
    if (callerSlot.is_connected()) {
        callerSlot.assign([relay, target](asio::cancellation_type type) {
            asio::dispatch(target, [relay, target, type] {
                relay->emit(type);
                // Whatever the emit queued on `target` runs before this, so
                // the relay outlives it.
                asio::post(target, [relay] {});
            });
        });
    }
    co_return co_await asio::co_spawn(target, std::move(work),
                                      asio::bind_cancellation_slot(relay->slot(), asio::use_awaitable));
}

} // namespace asio_support

#pragma pop_macro("emit")
