#pragma once

#include "varek/foundation/Async.h"
#include "varek/foundation/TaskContext.h"

#include <boost/asio/execution.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>

#include <memory>
#include <type_traits>
#include <utility>

namespace varek::foundation {

// An executor that runs a task's work on an inner executor and, around every
// piece of that work, installs the task's context slot as the thread's
// current one. This is how a task's context follows it across threads and
// suspensions: every resumption of the coroutine passes through execute().
template <typename Inner>
class BasicTaskExecutor {
public:
    BasicTaskExecutor(Inner inner, std::shared_ptr<TaskContextSlot> slot) noexcept
        : inner_(std::move(inner)), slot_(std::move(slot)) {}

    template <typename Property>
    requires asio::can_query<const Inner&, const Property&>::value decltype(auto)
    query(const Property& property) const noexcept {
        return asio::query(inner_, property);
    }

    template <typename Property>
    requires asio::can_require<const Inner&, const Property&>::value auto require(const Property& property) const {
        using Result = std::decay_t<decltype(asio::require(inner_, property))>;
        return BasicTaskExecutor<Result>(asio::require(inner_, property), slot_);
    }

    template <typename Property>
    requires asio::can_prefer<const Inner&, const Property&>::value auto prefer(const Property& property) const {
        using Result = std::decay_t<decltype(asio::prefer(inner_, property))>;
        return BasicTaskExecutor<Result>(asio::prefer(inner_, property), slot_);
    }

    template <typename Function>
    void execute(Function&& function) const {
        inner_.execute([slot = slot_, f = std::forward<Function>(function)]() mutable {
            TaskContextSlot::Installer installed(slot.get());
            std::move(f)();
        });
    }

    const Inner& inner() const noexcept { return inner_; }
    const std::shared_ptr<TaskContextSlot>& slot() const noexcept { return slot_; }

    friend bool operator==(const BasicTaskExecutor& a, const BasicTaskExecutor& b) noexcept {
        return a.inner_ == b.inner_ && a.slot_ == b.slot_;
    }
    friend bool operator!=(const BasicTaskExecutor& a, const BasicTaskExecutor& b) noexcept { return !(a == b); }

private:
    Inner inner_;
    std::shared_ptr<TaskContextSlot> slot_;
};

using TaskExecutor = BasicTaskExecutor<asio::any_io_executor>;

} // namespace varek::foundation
