#include "varek/services/imap/IMAPIdleEventStream.h"

#include "varek/foundation/MainExecutor.h"
#include "varek/foundation/NetworkRuntime.h"
#include "varek/foundation/Task.h"

#include <gtest/gtest.h>

#include <vector>

namespace varek::services {
namespace {

using foundation::CancellationError;
using foundation::HeadlessMainExecutor;
using foundation::spawnTask;

const store::Uuid streamAccount = *store::Uuid::parse("6f1c2a44-94a4-4c8e-9d1e-0a6f3b8f4c21");

asio::awaitable<std::vector<IMAPIdleEvent>> readToEnd(IMAPIdleEventStream* stream) {
    std::vector<IMAPIdleEvent> events;
    while (auto event = co_await stream->next())
        events.push_back(std::move(*event));
    co_return events;
}

asio::awaitable<std::optional<IMAPIdleEvent>> readOne(IMAPIdleEventStream* stream) {
    co_return co_await stream->next();
}

TEST(IMAPIdleEventStream, BuffersWithoutBoundAndDeliversEverythingBeforeTheEnd) {
    HeadlessMainExecutor main;
    IMAPIdleEventStream stream(main.executor());
    // Far beyond any fixed channel capacity: nothing may be dropped.
    for (std::uint32_t uid = 1; uid <= 20000; ++uid)
        stream.yield(IMAPIdleEvent::flagsChanged(streamAccount, "INBOX", uid));
    stream.finish();
    stream.yield(IMAPIdleEvent::reconnected(streamAccount, "INBOX"));

    auto reader = spawnTask(main.executor(), readToEnd(&stream));
    ASSERT_TRUE(main.runUntil([&] { return reader.isDone(); }));
    const auto events = reader.result();
    ASSERT_EQ(events.size(), 20000u);
    EXPECT_EQ(events.front(), IMAPIdleEvent::flagsChanged(streamAccount, "INBOX", 1));
    EXPECT_EQ(events.back(), IMAPIdleEvent::flagsChanged(streamAccount, "INBOX", 20000));
}

TEST(IMAPIdleEventStream, AReaderWaitingOnAnotherThreadWakesForEachEventAndForTheEnd) {
    HeadlessMainExecutor main;
    foundation::NetworkRuntime elsewhere(1);
    IMAPIdleEventStream stream(elsewhere.executor());
    auto reader = spawnTask(elsewhere.executor(), readToEnd(&stream));
    for (int i = 1; i <= 50; ++i) {
        asio::post(main.executor(), [&stream, i] { stream.yield(IMAPIdleEvent::newMessages(streamAccount, "INBOX", i)); });
    }
    asio::post(main.executor(), [&stream] { stream.finish(); });
    ASSERT_TRUE(main.runUntil([&] { return reader.isDone(); }));
    const auto events = reader.result();
    ASSERT_EQ(events.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(events[static_cast<std::size_t>(i)].count, i + 1);
}

TEST(IMAPIdleEventStream, ACancelledReaderNeitherEndsTheStreamNorLosesAnEvent) {
    HeadlessMainExecutor main;
    IMAPIdleEventStream stream(main.executor());
    auto first = spawnTask(main.executor(), readOne(&stream));
    main.context().poll();
    first.cancel();
    ASSERT_TRUE(main.runUntil([&] { return first.isDone(); }));
    EXPECT_THROW(first.result(), CancellationError);

    stream.yield(IMAPIdleEvent::messagesExpunged(streamAccount, "INBOX"));
    auto second = spawnTask(main.executor(), readOne(&stream));
    ASSERT_TRUE(main.runUntil([&] { return second.isDone(); }));
    EXPECT_EQ(second.result(), IMAPIdleEvent::messagesExpunged(streamAccount, "INBOX"));
    EXPECT_EQ(stream.pendingCount(), 0u);
}

} // namespace
} // namespace varek::services
