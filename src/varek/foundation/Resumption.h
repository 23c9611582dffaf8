#pragma once
// A suspended coroutine's completion handler, held type-erased so that
// another thread can resume it once: the completion is posted to the
// handler's own executor, where its cancellation slot is cleared first (the
// slot is emitted on that executor too, so the two never race).

#include "varek/foundation/Async.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>

#include <memory>

namespace varek::foundation::detail {

template <typename... Args>
class Resumption {
public:
    virtual ~Resumption() = default;
    // One-shot: the handler is gone afterwards.
    virtual void resume(Args... args) = 0;
};

template <typename Handler, typename... Args>
class HandlerResumption final : public Resumption<Args...> {
public:
    explicit HandlerResumption(Handler handler) : handler_(std::move(handler)) {}

    void resume(Args... args) override {
        auto executor = asio::get_associated_executor(handler_);
        asio::post(executor, [handler = std::move(handler_), ... args = std::move(args)]() mutable {
            auto slot = asio::get_associated_cancellation_slot(handler);
            if (slot.is_connected()) {
                slot.clear();
            }
            std::move(handler)(std::move(args)...);
        });
    }

private:
    Handler handler_;
};

template <typename... Args, typename Handler>
std::unique_ptr<Resumption<Args...>> makeResumption(Handler handler) {
    return std::make_unique<HandlerResumption<Handler, Args...>>(std::move(handler));
}

} // namespace varek::foundation::detail
