#pragma once

#include "varek/foundation/Async.h"

#include <QObject>
#include <boost/asio/execution.hpp>
#include <boost/asio/execution_context.hpp>

#include <functional>

namespace varek::ui {

// An Asio executor whose work runs in the Qt event loop of the main thread.
// Installed as the MainExecutor while the application runs, so services reach
// the main thread the same way headless and under Qt.
class QtMainExecutor {
public:
    // `receiver` lives on the main thread and outlives every use of the
    // executor; `context` stands as the executor's execution context.
    QtMainExecutor(QObject* receiver, asio::execution_context* context) noexcept
        : receiver_(receiver), context_(context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context_; }
    static constexpr asio::execution::blocking_t::never_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    QtMainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <typename Function>
    void execute(Function&& function) const {
        postToEventLoop(std::function<void()>([shared = std::make_shared<std::decay_t<Function>>(
                                                   std::forward<Function>(function))] { std::move (*shared)(); }));
    }

    friend bool operator==(const QtMainExecutor& a, const QtMainExecutor& b) noexcept {
        return a.receiver_ == b.receiver_;
    }
    friend bool operator!=(const QtMainExecutor& a, const QtMainExecutor& b) noexcept { return !(a == b); }

private:
    void postToEventLoop(std::function<void()> function) const;

    QObject* receiver_;
    asio::execution_context* context_;
};

} // namespace varek::ui
