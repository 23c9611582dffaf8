#pragma once

// A single-consumer stream of values with a bounded buffer, ended once,
// normally or with an error. The producer either pushes and waits for room
// (a producer that can pause, such as the fetch streams, which then request
// no more from the server) or offers without waiting (IDLE, whose server
// cannot be paused: a full buffer is reported to the producer, which must
// give up). The consumer reads with next(); dropping the stream tells the
// producer to stop.
//
// Thread-safe between one producer and one consumer on any executors.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <exception>
#include <memory>
#include <optional>

namespace ostrel::imap {

namespace asio = boost::asio;

class StreamAbandoned : public std::runtime_error {
public:
    StreamAbandoned() : std::runtime_error("The stream's consumer gave it up") {}
};

template <class T>
class StreamState {
public:
    StreamState(asio::any_io_executor executor, std::size_t capacity)
        : capacity_(capacity), channel_(std::move(executor), capacity + 1) {}

    // Producer side.
    bool tryPush(T value) {
        if (abandoned_ || ended_) return false;
        if (pending_.load() >= capacity_) return false;
        ++pending_;
        return channel_.try_send(boost::system::error_code{}, std::optional<T>(std::move(value)));
    }
    asio::awaitable<void> push(T value) {
        if (abandoned_) throw StreamAbandoned();
        ++pending_;
        std::optional<T> item(std::move(value));
        boost::system::error_code error;
        co_await channel_.async_send(boost::system::error_code{}, std::move(item),
                                     asio::redirect_error(asio::use_awaitable, error));
        if (error || abandoned_) throw StreamAbandoned();
    }
    // Ends the stream once; later calls do nothing. The end marker always
    // finds room: values take at most `capacity` of the capacity + 1 slots,
    // except values pushed with waiting, which the producer only sends
    // before it ends.
    void finish(std::exception_ptr error = nullptr) {
        if (ended_.exchange(true)) return;
        error_ = std::move(error);
        if (!channel_.try_send(boost::system::error_code{}, std::optional<T>())) {
            lostEnd_ = true;
        }
    }
    // The end for a producer that pushes with waiting: waits for room.
    asio::awaitable<void> finishWaiting(std::exception_ptr error = nullptr) {
        if (ended_.exchange(true)) co_return;
        error_ = std::move(error);
        boost::system::error_code ignored;
        co_await channel_.async_send(boost::system::error_code{}, std::optional<T>(),
                                     asio::redirect_error(asio::use_awaitable, ignored));
    }
    bool isAbandoned() const { return abandoned_; }
    bool hasEnded() const { return ended_; }

    // Consumer side: the next value, nothing at the normal end, or the
    // stream's error.
    asio::awaitable<std::optional<T>> next() {
        if (consumedEnd_) co_return finalValue();
        if (lostEnd_ && pending_.load() == 0) {
            consumedEnd_ = true;
            co_return finalValue();
        }
        // What is buffered is taken at once, not one value a turn of the
        // executor, so a consumer drains as fast as a producer fills.
        std::optional<std::optional<T>> buffered;
        channel_.try_receive(
            [&](boost::system::error_code, std::optional<T> value) { buffered.emplace(std::move(value)); });
        boost::system::error_code error;
        // No co_await inside a conditional expression: GCC 12 frees its
        // temporaries too early.
        std::optional<T> item;
        if (buffered) {
            item = std::move(*buffered);
        } else {
            item = co_await channel_.async_receive(asio::redirect_error(asio::use_awaitable, error));
        }
        if (error) {
            consumedEnd_ = true;
            co_return finalValue();
        }
        if (!item) {
            consumedEnd_ = true;
            co_return finalValue();
        }
        --pending_;
        co_return item;
    }
    void abandon() {
        abandoned_ = true;
        // close() alone would leave a producer waiting for room hanging.
        channel_.cancel();
        channel_.close();
    }

private:
    std::optional<T> finalValue() const {
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }

    std::size_t capacity_;
    asio::experimental::concurrent_channel<void(boost::system::error_code, std::optional<T>)> channel_;
    std::atomic<std::size_t> pending_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> abandoned_{false};
    std::atomic<bool> lostEnd_{false};
    bool consumedEnd_ = false;
    std::exception_ptr error_;
};

// The consumer's handle; destroying it abandons the stream.
template <class T>
class EventStream {
public:
    explicit EventStream(std::shared_ptr<StreamState<T>> state) : state_(std::move(state)) {}
    ~EventStream() {
        if (state_) state_->abandon();
    }
    EventStream(EventStream&&) noexcept = default;
    EventStream& operator=(EventStream&&) noexcept = default;
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    asio::awaitable<std::optional<T>> next() { return state_->next(); }

private:
    std::shared_ptr<StreamState<T>> state_;
};

} // namespace ostrel::imap
