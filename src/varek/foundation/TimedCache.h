#pragma once
// A small in-memory cache: each value lives a fixed time after it was
// stored, and the cache keeps at most a given number of entries. Calls are
// serialised by a lock held only for the map operation. Nothing is persisted.

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

namespace varek::foundation {

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class TimedCache {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    TimedCache(
        std::chrono::duration<double> expirationInterval, std::size_t maxSize,
        Clock clock = [] { return std::chrono::system_clock::now(); })
        : expirationInterval_(expirationInterval), maxSize_(maxSize), clock_(std::move(clock)) {}

    // The value under `key`, or none when absent or expired (an expired entry
    // is dropped). Reading does not renew an entry.
    std::optional<Value> get(const Key& key) {
        std::lock_guard lock(mutex_);
        const auto found = storage_.find(key);
        if (found == storage_.end()) {
            return std::nullopt;
        }
        if (isExpired(found->second, clock_())) {
            storage_.erase(found);
            return std::nullopt;
        }
        return found->second.value;
    }

    // Stores `value` under `key` with the current time. A full cache first
    // drops its expired entries, then its oldest ones, also when `key` is
    // already present.
    void set(Value value, const Key& key) {
        std::lock_guard lock(mutex_);
        const auto now = clock_();
        if (storage_.size() >= maxSize_) {
            std::erase_if(storage_, [&](const auto& entry) { return isExpired(entry.second, now); });
        }
        if (storage_.size() >= maxSize_) {
            std::vector<typename Storage::iterator> byAge;
            for (auto it = storage_.begin(); it != storage_.end(); ++it) {
                byAge.push_back(it);
            }
            std::sort(byAge.begin(), byAge.end(),
                      [](const auto& a, const auto& b) { return a->second.timestamp < b->second.timestamp; });
            const std::size_t excess = storage_.size() - maxSize_ + 1;
            for (std::size_t i = 0; i < excess && i < byAge.size(); ++i) {
                storage_.erase(byAge[i]);
            }
        }
        storage_.insert_or_assign(key, Entry{std::move(value), now});
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return storage_.size();
    }

private:
    struct Entry {
        Value value;
        std::chrono::system_clock::time_point timestamp;
    };
    using Storage = std::unordered_map<Key, Entry, Hash>;

    bool isExpired(const Entry& entry, std::chrono::system_clock::time_point now) const {
        return std::chrono::duration<double>(now - entry.timestamp) > expirationInterval_;
    }

    std::chrono::duration<double> expirationInterval_;
    std::size_t maxSize_;
    Clock clock_;
    mutable std::mutex mutex_;
    Storage storage_;
};

} // namespace varek::foundation
