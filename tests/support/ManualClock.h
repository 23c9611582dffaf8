#pragma once
// A clock that moves only when the test moves it, installed as the process's
// Clock for the life of the object, so that time-outs and sleeps are decided
// by the test and never by how fast the machine is. Wake-ups run on the
// thread that calls advance(). Every change of its alarms wakes the waits on
// this process's state, so a test can wait for an alarm to be armed.

#include "varek/foundation/Clock.h"

#include "support/WaitUntil.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace varek::testing {

class ManualClock final : public foundation::Clock {
public:
    ManualClock() { Clock::install(this); }
    ~ManualClock() override { Clock::install(nullptr); }
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    std::shared_ptr<foundation::ClockAlarm> schedule(Duration delay, std::function<void()> wake) override {
        std::uint64_t id = 0;
        {
            const std::lock_guard guard(state_->lock);
            id = state_->nextId++;
            state_->alarms.emplace(std::pair(state_->now + std::max(delay, Duration::zero()), id), std::move(wake));
        }
        notifyWaiters();
        return std::make_shared<Alarm>(state_, id);
    }

    // Moves the time on by `step`, waking every alarm that falls due, in the
    // order of their times (and of scheduling for equal times). An alarm a
    // wake-up schedules within the step wakes too.
    void advance(Duration step) {
        std::unique_lock guard(state_->lock);
        const auto target = state_->now + step;
        for (;;) {
            auto first = state_->alarms.begin();
            if (first == state_->alarms.end() || first->first.first > target) {
                break;
            }
            state_->now = std::max(state_->now, first->first.first);
            auto wake = std::move(first->second);
            state_->alarms.erase(first);
            guard.unlock();
            notifyWaiters();
            wake();
            guard.lock();
        }
        state_->now = std::max(state_->now, target);
    }

    // The time moved so far.
    Duration elapsed() const {
        const std::lock_guard guard(state_->lock);
        return state_->now;
    }

    // Alarms scheduled and not yet woken or cancelled: a test waits for a
    // sleep or a time-out to be armed before it moves the time.
    std::size_t pendingAlarms() const {
        const std::lock_guard guard(state_->lock);
        return state_->alarms.size();
    }

    // Alarms scheduled so far, woken, cancelled or pending: a test that
    // needs a loop to have armed its next wait counts the waits.
    std::uint64_t scheduledCount() const {
        const std::lock_guard guard(state_->lock);
        return state_->nextId;
    }

    // How far off the earliest pending alarm is; none when nothing waits.
    // Tells a short sleep from a long time-out armed beside it.
    std::optional<Duration> nextAlarmDelay() const {
        const std::lock_guard guard(state_->lock);
        if (state_->alarms.empty()) return std::nullopt;
        return state_->alarms.begin()->first.first - state_->now;
    }

private:
    struct State {
        mutable std::mutex lock;
        Duration now{};
        std::uint64_t nextId = 0;
        std::map<std::pair<Duration, std::uint64_t>, std::function<void()>> alarms;
    };

    class Alarm final : public foundation::ClockAlarm {
    public:
        Alarm(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        void cancel() override {
            if (auto state = state_.lock()) {
                {
                    const std::lock_guard guard(state->lock);
                    std::erase_if(state->alarms, [this](const auto& entry) { return entry.first.second == id_; });
                }
                notifyWaiters();
            }
        }

    private:
        std::weak_ptr<State> state_;
        std::uint64_t id_;
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace varek::testing
