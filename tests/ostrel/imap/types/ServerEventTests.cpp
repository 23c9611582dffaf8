#include "ostrel/imap/commands/IdleHandler.h"

#include "../commands/HandlerTranscript.h"

#include <gtest/gtest.h>

#include <memory>

namespace ostrel::imap {
namespace {

using testing::failure;
using testing::feedAtEverySplit;

std::string describe(const IMAPServerEvent& event) {
    switch (event.kind) {
    case IMAPServerEvent::Kind::exists: return "exists " + std::to_string(event.count);
    case IMAPServerEvent::Kind::recent: return "recent " + std::to_string(event.count);
    case IMAPServerEvent::Kind::expunge: return "expunge " + std::to_string(event.sequenceNumber.value);
    case IMAPServerEvent::Kind::fetch: {
        std::string out = "fetch " + std::to_string(event.sequenceNumber.value);
        for (const auto& attribute : event.attributes) {
            if (std::holds_alternative<FlagsAttribute>(attribute)) out += " FLAGS";
            if (auto* uid = std::get_if<UidAttribute>(&attribute)) out += " UID" + std::to_string(uid->uid);
        }
        return out;
    }
    case IMAPServerEvent::Kind::alert: return "alert " + event.text.value_or("");
    case IMAPServerEvent::Kind::capability: return "capability " + std::to_string(event.capabilities.size());
    case IMAPServerEvent::Kind::bye: return "bye " + event.text.value_or("");
    }
    return {};
}

const std::string unsolicited =
    "+ idling\r\n* 7 FETCH (FLAGS (\\Seen) UID 12)\r\n* 8 FETCH (UID 13 BODY[] {3}\r\nabc)\r\n"
    "* 3 EXPUNGE\r\n* VANISHED 5:6\r\n* OK [ALERT] Quota nearly full\r\n* OK still here\r\n"
    "* NO warning\r\n* CAPABILITY IMAP4rev1 IDLE\r\n* 4 RECENT\r\n* 9 EXISTS\r\n";
const std::vector<std::string> unsolicitedEvents{
    "fetch 7 FLAGS UID12", "fetch 8 UID13", "expunge 3", "alert Quota nearly full",
    "capability 2",        "recent 4",      "exists 9"};

struct Stream {
    std::vector<std::string> events;
    int finishes = 0;
};

std::unique_ptr<IdleHandler> idleHandler(const std::shared_ptr<Stream>& stream) {
    return std::make_unique<IdleHandler>(
        "A9", ServerEventSink{[stream](IMAPServerEvent event) { stream->events.push_back(describe(event)); },
                              [stream] { ++stream->finishes; }});
}

TEST(IdleHandler, YieldsEachEventAndEndsTheStreamOnce) {
    struct Row {
        const char* name;
        std::string ending;
        std::vector<std::string> lastEvents;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"DONE answered", "A9 OK Idle completed\r\n", {}, ""},
             {"BYE",
              "* BYE Server shutting down\r\nA9 OK late\r\n",
              {"bye Server shutting down"},
              "Connection failed: Server terminated IDLE: Server shutting down"},
             {"refused", "A9 BAD [CLIENTBUG] no\r\n", {}, "Command failed: BAD [CLIENTBUG] no"},
         }) {
        SCOPED_TRACE(row.name);
        std::shared_ptr<Stream> stream;
        feedAtEverySplit(
            unsolicited + row.ending,
            [&] {
                stream = std::make_shared<Stream>();
                return idleHandler(stream);
            },
            [&](IdleHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                auto expected = unsolicitedEvents;
                expected.insert(expected.end(), row.lastEvents.begin(), row.lastEvents.end());
                EXPECT_EQ(stream->events, expected);
                EXPECT_EQ(stream->finishes, 1);
                EXPECT_EQ(failure(handler), row.error);
                // A late error (a time-out, the connection closing) changes nothing.
                handler.connectionClosed();
                EXPECT_EQ(stream->finishes, 1);
            });
    }
}

TEST(IdleHandler, AFailureFromOutsideEndsTheStream) {
    auto stream = std::make_shared<Stream>();
    auto handler = idleHandler(stream);
    testing::feedInPieces(*handler, "* 2 EXISTS\r\n", {});
    handler->connectionClosed();
    handler->handleError(std::make_exception_ptr(std::runtime_error("late")));
    EXPECT_EQ(stream->events, (std::vector<std::string>{"exists 2"}));
    EXPECT_EQ(stream->finishes, 1);
    EXPECT_EQ(failure(*handler), "Connection failed: Connection closed while an IMAP command was active");
}

TEST(NoopHandler, ReturnsTheEventsOnlyWhenItSucceeds) {
    feedAtEverySplit(
        unsolicited + "A8 OK NOOP completed\r\n", [] { return std::make_unique<NoopHandler>("A8"); },
        [](NoopHandler& handler, bool finished) {
            EXPECT_TRUE(finished);
            std::vector<std::string> events;
            for (const auto& event : handler.takeResult())
                events.push_back(describe(event));
            EXPECT_EQ(events, unsolicitedEvents);
        });
    struct Row {
        std::string transcript;
        std::string error;
    };
    for (const auto& row : std::vector<Row>{
             {"* 1 EXISTS\r\nA8 NO busy\r\n", "NO busy"},
             {"* 1 EXISTS\r\n* BYE gone\r\nA8 OK\r\n", "Connection failed: Server terminated connection: gone"},
         }) {
        feedAtEverySplit(
            row.transcript, [] { return std::make_unique<NoopHandler>("A8"); },
            [&](NoopHandler& handler, bool finished) {
                EXPECT_TRUE(finished);
                EXPECT_EQ(failure(handler), row.error);
            });
    }
    NoopHandler refused("A8");
    testing::feedInPieces(refused, "A8 BAD x\r\n", {});
    try {
        refused.takeResult();
        FAIL() << "no error";
    } catch (const IMAPProtocolError& error) {
        EXPECT_EQ(error.kind(), IMAPProtocolError::Case::unexpectedTaggedResponse);
        EXPECT_EQ(error.text(), "BAD x");
    }
}

} // namespace
} // namespace ostrel::imap
