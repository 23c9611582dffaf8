#include "varek/foundation/TimedCache.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;
using varek::foundation::TimedCache;

namespace {

struct FakeClock {
    std::chrono::system_clock::time_point now{std::chrono::system_clock::time_point{} + 1000h};
    auto function() {
        return [this] { return now; };
    }
};

} // namespace

TEST(TimedCacheTests, EntriesExpireAfterTheIntervalAndReadingDoesNotRenew) {
    FakeClock clock;
    TimedCache<std::string, int> cache(3600s, 500, clock.function());
    cache.set(1, "a");
    clock.now += 3599s;
    EXPECT_EQ(cache.get("a"), 1);
    clock.now += 1s;
    EXPECT_EQ(cache.get("a"), 1); // exactly the interval old: still valid
    clock.now += 1s;
    EXPECT_EQ(cache.get("a"), std::nullopt);
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.get("a"), std::nullopt);

    cache.set(1, "b");
    clock.now += 3000s;
    cache.set(2, "b"); // replacing renews the time
    clock.now += 3000s;
    EXPECT_EQ(cache.get("b"), 2);
}

TEST(TimedCacheTests, AFullCacheDropsExpiredEntriesFirstThenTheOldest) {
    FakeClock clock;
    TimedCache<std::string, int> cache(3600s, 200, clock.function());
    for (int i = 0; i < 200; ++i) {
        cache.set(i, std::to_string(i));
        clock.now += 1s;
    }
    cache.set(200, "200");
    EXPECT_EQ(cache.size(), 200u);
    EXPECT_EQ(cache.get("0"), std::nullopt);
    EXPECT_EQ(cache.get("1"), 1);

    // Re-storing a present key in a full cache still drops the oldest other.
    cache.set(99, "150");
    EXPECT_EQ(cache.size(), 199u);
    EXPECT_EQ(cache.get("1"), std::nullopt);
    EXPECT_EQ(cache.get("150"), 99);

    // Ten expired entries make room; every fresh one stays.
    TimedCache<std::string, int> mixed(3600s, 20, clock.function());
    for (int i = 0; i < 10; ++i) {
        mixed.set(i, "old" + std::to_string(i));
    }
    clock.now += 3000s;
    for (int i = 0; i < 10; ++i) {
        mixed.set(i, "new" + std::to_string(i));
    }
    clock.now += 601s;
    mixed.set(42, "latest");
    EXPECT_EQ(mixed.size(), 11u);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(mixed.get("new" + std::to_string(i)), i);
    }
}
