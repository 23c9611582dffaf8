#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace varek::foundation {

// Observable values for view models and widgets, free of any UI toolkit.
//
// A property is an `Observable<T>`. Reading it inside `trackObservation`
// registers the tracker for that property; writing it notifies the
// property's observers only when the value changes under the property's
// equality (`Equal`). Properties whose values have no meaningful equality use
// `NeverEqual`, so every write notifies.
//
// Thread: an observable and everything that observes it belong to one thread
// (for models of the windows, the main thread). Nothing here locks.

// Unsubscribes when destroyed; may outlive the observable it came from.
class ObservationSubscription {
public:
    ObservationSubscription() = default;
    ObservationSubscription(std::weak_ptr<void> owner, std::function<void()> cancel)
        : owner_(std::move(owner)), cancel_(std::move(cancel)) {}
    ObservationSubscription(ObservationSubscription&& other) noexcept
        : owner_(std::move(other.owner_)), cancel_(std::exchange(other.cancel_, nullptr)) {}
    ObservationSubscription& operator=(ObservationSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            owner_ = std::move(other.owner_);
            cancel_ = std::exchange(other.cancel_, nullptr);
        }
        return *this;
    }
    ObservationSubscription(const ObservationSubscription&) = delete;
    ObservationSubscription& operator=(const ObservationSubscription&) = delete;
    ~ObservationSubscription() { reset(); }

    void reset() {
        if (cancel_ && !owner_.expired()) {
            cancel_();
        }
        cancel_ = nullptr;
        owner_.reset();
    }

private:
    std::weak_ptr<void> owner_;
    std::function<void()> cancel_;
};

class ObservableBase;

namespace detail {

class ObserverList {
public:
    std::uint64_t add(std::function<void()> observer) {
        const auto key = next_++;
        observers_.emplace(key, std::move(observer));
        return key;
    }
    void remove(std::uint64_t key) { observers_.erase(key); }

    // Observers may subscribe or unsubscribe while being told; a copy keeps
    // the walk valid, and one removed meanwhile is skipped.
    void notify(const std::shared_ptr<ObserverList>& self) {
        std::vector<std::uint64_t> keys;
        keys.reserve(observers_.size());
        for (const auto& entry : observers_) {
            keys.push_back(entry.first);
        }
        for (auto key : keys) {
            if (auto found = self->observers_.find(key); found != self->observers_.end()) {
                auto observer = found->second;
                observer();
            }
        }
    }

private:
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::function<void()>> observers_;
};

// The tracker that reads inside `trackObservation` register with.
class AccessTracker {
public:
    static AccessTracker*& current() {
        thread_local AccessTracker* tracker = nullptr;
        return tracker;
    }
    std::vector<const ObservableBase*> accessed;
};

} // namespace detail

class ObservableBase {
public:
    ObservableBase() : observers_(std::make_shared<detail::ObserverList>()) {}
    // A copy is a new property with no observers of its own.
    ObservableBase(const ObservableBase&) : ObservableBase() {}
    ObservableBase& operator=(const ObservableBase&) { return *this; }

    // Calls `observer` after every change of this property until the
    // subscription is dropped.
    [[nodiscard]] ObservationSubscription subscribe(std::function<void()> observer) const {
        const auto key = observers_->add(std::move(observer));
        std::weak_ptr<detail::ObserverList> weak = observers_;
        return ObservationSubscription(observers_, [weak, key] {
            if (auto list = weak.lock()) {
                list->remove(key);
            }
        });
    }

protected:
    void noteAccess() const {
        if (auto* tracker = detail::AccessTracker::current()) {
            tracker->accessed.push_back(this);
        }
    }
    void notifyChange() const {
        // An observer may destroy this property; the list outlives the walk.
        auto list = observers_;
        list->notify(list);
    }

private:
    std::shared_ptr<detail::ObserverList> observers_;
};

// Equality under which no two values are equal: every write is a change.
struct NeverEqual {
    template <class T>
    bool operator()(const T&, const T&) const {
        return false;
    }
};

template <class T, class Equal = std::equal_to<T>>
class Observable : public ObservableBase {
public:
    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}

    const T& get() const {
        noteAccess();
        return value_;
    }

    // Stores the value; observers hear of it only when it differs.
    void set(T value) {
        const bool changed = !Equal{}(value_, value);
        value_ = std::move(value);
        if (changed) {
            notifyChange();
        }
    }

    // Reads without registering, for the owner's own bookkeeping.
    const T& peek() const { return value_; }

private:
    T value_{};
};

// Runs `apply` and returns its result. The first later change of any
// property that `apply` read calls `onChange` once; after that the tracking
// ends, as a view re-runs `apply` to track again. The returned subscription
// ends the tracking early when dropped.
template <class Apply>
auto trackObservation(Apply&& apply, std::function<void()> onChange)
    -> std::pair<decltype(apply()), ObservationSubscription>;

namespace detail {

struct TrackingState {
    std::vector<ObservationSubscription> subscriptions;
    std::function<void()> onChange;
    bool fired = false;
};

inline ObservationSubscription subscribeTracking(const std::vector<const ObservableBase*>& accessed,
                                                 std::function<void()> onChange) {
    auto state = std::make_shared<TrackingState>();
    state->onChange = std::move(onChange);
    std::weak_ptr<TrackingState> weak = state;
    for (const auto* property : accessed) {
        state->subscriptions.push_back(property->subscribe([weak] {
            auto strong = weak.lock();
            if (!strong || strong->fired) {
                return;
            }
            strong->fired = true;
            auto callback = std::move(strong->onChange);
            // Leaving the lists from inside their own notification is safe:
            // the walk re-checks each observer before calling it.
            strong->subscriptions.clear();
            callback();
        }));
    }
    return ObservationSubscription(state, [state] { state->subscriptions.clear(); });
}

struct TrackerScope {
    AccessTracker tracker;
    AccessTracker* previous;
    TrackerScope() : previous(AccessTracker::current()) { AccessTracker::current() = &tracker; }
    ~TrackerScope() { AccessTracker::current() = previous; }
    TrackerScope(const TrackerScope&) = delete;
    TrackerScope& operator=(const TrackerScope&) = delete;
};

} // namespace detail

template <class Apply>
auto trackObservation(Apply&& apply, std::function<void()> onChange)
    -> std::pair<decltype(apply()), ObservationSubscription> {
    std::vector<const ObservableBase*> accessed;
    auto result = [&] {
        detail::TrackerScope scope;
        auto value = apply();
        accessed = std::move(scope.tracker.accessed);
        return value;
    }();
    return {std::move(result), detail::subscribeTracking(accessed, std::move(onChange))};
}

} // namespace varek::foundation
