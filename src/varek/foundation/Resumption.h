#pragma once
// A suspended coroutine's completion handler, held type-erased so that
// another thread can resume it once: the completion is posted (or deferred)
// to the handler's own executor, where its cancellation slot is cleared first
// (the slot is emitted on that executor too, so the two never race).

#include "varek/foundation/Async.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/defer.hpp>

#include <memory>

namespace varek::foundation::detail {

template <typename... Args>
class Resumption {
public:
    virtual ~Resumption() = default;
    // One-shot: the handler is gone afterwards.
    virtual void resume(Args... args) = 0;
    // As resume(), but as a continuation of the running handler: on an
    // executor the calling thread runs, it runs there once the caller's
    // handler returns, with no other thread woken for it.
    virtual void resumeDeferred(Args... args) = 0;
};

template <typename Handler, typename... Args>
class HandlerResumption final : public Resumption<Args...> {
public:
    explicit HandlerResumption(Handler handler) : handler_(std::move(handler)) {}

    void resume(Args... args) override { complete(false, std::move(args)...); }
    void resumeDeferred(Args... args) override { complete(true, std::move(args)...); }

private:
    void complete(bool deferred, Args... args) {
        auto executor = asio::get_associated_executor(handler_);
        auto completion = [handler = std::move(handler_), ... args = std::move(args)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.clear();
            }
            std::move(handler)(std::move(args)...);
        };
        if (deferred) {
            asio::defer(executor, std::move(completion));
        } else {
            asio::post(executor, std::move(completion));
        }
    }

    Handler handler_;
};

template <typename... Args, typename Handler>
std::unique_ptr<Resumption<Args...>> makeResumption(Handler handler) {
    return std::make_unique<HandlerResumption<Handler, Args...>>(std::move(handler));
}

} // namespace varek::foundation::detail
