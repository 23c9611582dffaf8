// The session's stateless helpers and its bounded event stream.
#include "ostrel/imap/session/SessionHelpers.h"

#include "ostrel/imap/commands/MessageCommands.h"
#include "ostrel/imap/commands/SessionCommands.h"
#include "ostrel/imap/session/EventStream.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace ostrel::imap;
namespace asio = boost::asio;

namespace {

TEST(SessionHelpers, XOAUTH2InitialResponseIsTheTwentyFixedBytesAroundTheTexts) {
    EXPECT_EQ(makeXOAUTH2InitialResponse("", ""), std::string("user=\x01"
                                                              "auth=Bearer \x01\x01",
                                                              20));
    const auto bytes = makeXOAUTH2InitialResponse("j\xc3\xb6rg", "t0k");
    EXPECT_EQ(bytes.size(), 20u + 5 + 3) << "counted in UTF-8 bytes";
    EXPECT_EQ(bytes, std::string("user=j\xc3\xb6rg\x01"
                                 "auth=Bearer t0k\x01\x01"));
}

// Sets the process's time zone for one scope (POSIX TZ strings need no
// zone database).
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved_;
};

TEST(SessionHelpers, AppendDatesAreLocalWallClockWithTheZoneOffset) {
    using namespace std::chrono;
    // 2026-12-31 18:29:59 UTC.
    const auto instant = sys_days{year{2026} / 12 / 31} + hours{18} + minutes{29} + seconds{59};
    struct Case {
        const char* zone;
        const char* expected;
    } cases[] = {
        {"IST-5:30", "31-Dec-2026 23:59:59 +0530"},
        {"NST+3:30", "31-Dec-2026 14:59:59 -0330"},
        {"UTC0", "31-Dec-2026 18:29:59 +0000"},
    };
    for (const auto& [zone, expected] : cases) {
        TimeZone scoped(zone);
        EXPECT_EQ(makeAppendInternalDate(system_clock::time_point(instant)), std::optional<std::string>(expected))
            << zone;
    }
}

TEST(SessionHelpers, CommandTypeNamesShowTheIdentifierKind) {
    EXPECT_EQ(commandTypeName<NoopCommand>(), "NoopCommand");
    EXPECT_EQ(commandTypeName<StoreCommand<UID>>(), "StoreCommand<UID>");
    EXPECT_EQ(commandTypeName<CopyCommand<SequenceNumber>>(), "CopyCommand<SequenceNumber>");
}

asio::awaitable<std::vector<int>> drain(std::shared_ptr<StreamState<int>> state) {
    EventStream<int> stream(state);
    std::vector<int> values;
    while (auto value = co_await stream.next())
        values.push_back(*value);
    co_return values;
}

TEST(EventStream, AFullBufferRefusesOffersAndStillEndsAfterItsValues) {
    asio::io_context io;
    auto state = std::make_shared<StreamState<int>>(io.get_executor(), 3);
    EXPECT_TRUE(state->tryPush(1));
    EXPECT_TRUE(state->tryPush(2));
    EXPECT_TRUE(state->tryPush(3));
    EXPECT_FALSE(state->tryPush(4)) << "the reader is three behind";
    state->finish(std::make_exception_ptr(std::runtime_error("behind")));
    EXPECT_FALSE(state->tryPush(5)) << "nothing after the end";

    std::exception_ptr failure;
    std::vector<int> values;
    asio::co_spawn(io, drain(state), [&](std::exception_ptr error, std::vector<int> read) {
        failure = error;
        values = std::move(read);
    });
    io.run();
    ASSERT_TRUE(failure) << "the end carries the producer's error";
    EXPECT_THROW(std::rethrow_exception(failure), std::runtime_error);
}

asio::awaitable<void> pushAll(std::shared_ptr<StreamState<int>> state, int count, int* pushed) {
    for (int i = 0; i < count; ++i) {
        co_await state->push(i);
        ++*pushed;
    }
    co_await state->finishWaiting();
}

TEST(EventStream, AWaitingProducerStopsWhenTheReaderGivesUp) {
    asio::io_context io;
    auto state = std::make_shared<StreamState<int>>(io.get_executor(), 2);
    int pushed = 0;
    bool abandoned = false;
    asio::co_spawn(io, pushAll(state, 100, &pushed), [&](std::exception_ptr error) {
        try {
            if (error) std::rethrow_exception(error);
        } catch (const StreamAbandoned&) {
            abandoned = true;
        }
    });
    while (io.poll() > 0) {}
    EXPECT_LE(pushed, 3) << "the producer waits for room";
    { EventStream<int> dropped(state); }
    io.run();
    EXPECT_TRUE(abandoned);
    EXPECT_LE(pushed, 3);
}

} // namespace
