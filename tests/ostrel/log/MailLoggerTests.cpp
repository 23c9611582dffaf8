#include "ostrel/log/MailLogger.h"

#include "ostrel/log/ProtocolRedaction.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <string>
#include <vector>

namespace ostrel::log {
namespace {

TEST(ProtocolRedaction, SmtpCommands) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"EHLO client.example.org\r\nAUTH PLAIN AGFsaWNlAHNlY3JldA==\r\n",
         "SMTP command: EHLO [argument redacted]; AUTH [credentials redacted]"},
        {"MAIL FROM:<alice@example.org>\r\nRCPT TO:<bob@example.org>\r\nDATA\r\n",
         "SMTP command: MAIL FROM [address redacted]; RCPT TO [address redacted]; DATA"},
        {"mail from:<alice@example.org>\r\n", "SMTP command: MAIL FROM [address redacted]"},
        {"MAIL FROM <alice@example.org>\r\n", "SMTP payload [31 bytes redacted]"},
        {"Subject: secret plans\r\n\r\nbody\r\n", "SMTP payload [31 bytes redacted]"},
        {"YWxpY2U=\r\n", "SMTP payload [10 bytes redacted]"},
        {" \r\n\t", "SMTP payload [4 bytes redacted]"},
        {"QUIT extra\r\n", "SMTP command: QUIT"},
        {"EHLO\r\n", "SMTP command: EHLO"},
        {"DATA\r\nEHLO x\r\nhello there\r\n", "SMTP payload [27 bytes redacted]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactedSMTPLine(c.text), c.expected) << c.text;
    }
}

TEST(ProtocolRedaction, ImapCommands) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"a1 LOGIN alice \"s3cret\"\r\n", "IMAP a1 LOGIN [credentials redacted]"},
        {"a2 uid fetch 1:* (FLAGS BODY.PEEK[HEADER])\r\n", "IMAP a2 UID FETCH [arguments redacted]"},
        {"a3 UID\r\n", "IMAP a3 UID [arguments redacted]"},
        {"DONE\r\n", "IMAP command: DONE"},
        {"done", "IMAP command: DONE"},
        {"a4 NOOP\r\n", "IMAP a4 NOOP"},
        {"a5 ENABLE\r\n", "IMAP a5 ENABLE [arguments redacted]"},
        {"a6 SELECT \"Private/Letters\"\r\n", "IMAP a6 SELECT [arguments redacted]"},
        {"a.7 NOOP\r\n", "IMAP payload [10 bytes redacted]"},
        {"a8 XSECRET arg\r\n", "IMAP payload [16 bytes redacted]"},
        {"a9 APPEND INBOX {5}\r\nhello\r\n", "IMAP payload [28 bytes redacted]"},
        {"dXNlcg==\r\n", "IMAP payload [10 bytes redacted]"},
        {"", "IMAP payload [0 bytes redacted]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(redactedIMAPLine(c.text), c.expected) << c.text;
    }
}

TEST(ProtocolRedaction, LinesAndBytes) {
    const auto lines = protocolLines("  one \r\n\r\ntwo\vthree\xC2\x85"
                                     "four\xE2\x80\xA8 five ");
    EXPECT_EQ(lines, (std::vector<std::string_view>{"one", "two", "three", "four", "five"}));
    EXPECT_EQ(outboundText("a\xFF"
                           "b"),
              "a\xEF\xBF\xBD"
              "b");
}

class MailLoggerTest : public ::testing::Test {
protected:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    std::shared_ptr<spdlog::logger> outbound = std::make_shared<spdlog::logger>("test.out", sink);
    std::shared_ptr<spdlog::logger> inbound = std::make_shared<spdlog::logger>("test.in", sink);

    void SetUp() override {
        sink->set_pattern("%n|%v");
        outbound->set_level(spdlog::level::trace);
        inbound->set_level(spdlog::level::trace);
    }
    std::vector<std::string> records() const { return sink->last_formatted(); }
};

TEST_F(MailLoggerTest, OutboundIsRedactedPerWrite) {
    IMAPLogger imap(outbound, inbound);
    imap.writeOutbound("a1 LOGIN alice secret\r\n");
    imap.writeOutboundFileRegion();
    SMTPLogger smtp(outbound, inbound);
    smtp.writeOutbound("RCPT TO:<bob@example.org>\r\n");
    const auto lines = records();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "test.out|IMAP a1 LOGIN [credentials redacted]\n");
    EXPECT_EQ(lines[1], "test.out|IMAP payload [13 bytes redacted]\n");
    EXPECT_EQ(lines[2], "test.out|SMTP command: RCPT TO [address redacted]\n");
}

// A synchronising literal sends its data in a write of its own; a password
// with spaces ("x1 NOOP", "DONE now") was once read as a command and partly
// logged. The level may rise between the two writes.
TEST_F(MailLoggerTest, LiteralDataIsNeverReadAsACommand) {
    IMAPLogger imap(outbound, inbound);
    outbound->set_level(spdlog::level::debug);
    imap.writeOutbound("a1 LOGIN alice {7}\r\n");
    outbound->set_level(spdlog::level::trace);
    imap.writeOutbound("x1 NOOP\r\n");
    imap.writeOutbound("a2 LOGIN alice {8+}\r\n");
    imap.writeOutbound("DONE now\r\n");
    imap.writeOutbound("a3 LOGIN {5}\r\n");
    imap.writeOutbound("alice {6}\r\n");
    imap.writeOutbound("hunter SELECT INBOX\r\n");
    imap.writeOutbound("a4 NOOP\r\n");
    imap.writeOutbound("DONE now\r\n");
    EXPECT_EQ(records(), (std::vector<std::string>{
                             "test.out|IMAP payload [9 bytes redacted]\n",
                             "test.out|IMAP a2 LOGIN [credentials redacted]\n",
                             "test.out|IMAP payload [10 bytes redacted]\n",
                             "test.out|IMAP a3 LOGIN [credentials redacted]\n",
                             "test.out|IMAP payload [11 bytes redacted]\n",
                             "test.out|IMAP payload [21 bytes redacted]\n",
                             "test.out|IMAP a4 NOOP\n",
                             "test.out|IMAP payload [10 bytes redacted]\n",
                         }));
}

TEST_F(MailLoggerTest, NothingBelowTrace) {
    outbound->set_level(spdlog::level::debug);
    inbound->set_level(spdlog::level::debug);
    IMAPLogger imap(outbound, inbound);
    imap.writeOutbound("a1 NOOP\r\n");
    imap.readInbound();
    imap.flushInboundFrames();
    EXPECT_TRUE(records().empty());
}

TEST_F(MailLoggerTest, InboundFramesAreCountedAndFlushed) {
    SMTPLogger smtp(outbound, inbound);
    smtp.flushInboundFrames();
    EXPECT_TRUE(records().empty()) << "a flush with nothing counted emits nothing";
    smtp.readInbound();
    smtp.readInbound();
    smtp.readInbound();
    {
        std::lock_guard held(smtp.lock());
        smtp.flushInboundBuffer();
    }
    smtp.flushInboundFrames();
    ASSERT_EQ(records(), (std::vector<std::string>{"test.in|Received 3 redacted protocol response frame(s)\n"}));
}

TEST_F(MailLoggerTest, LevelChangesBetweenCommands) {
    IMAPLogger imap(outbound, inbound);
    imap.readInbound();
    inbound->set_level(spdlog::level::info);
    imap.flushInboundFrames(); // resets without a record
    imap.readInbound();        // not counted: not at trace
    inbound->set_level(spdlog::level::trace);
    imap.readInbound();
    imap.flushInboundFrames();
    EXPECT_EQ(records(), (std::vector<std::string>{"test.in|Received 1 redacted protocol response frame(s)\n"}));
}

TEST(MailLoggerLabels, SessionVariantsUseTheirLabels) {
    IMAPLogger imap;
    SMTPLogger smtp;
    EXPECT_EQ(imap.outboundLogger()->name(), "com.plenvia.Ostrel.IMAP_OUT");
    EXPECT_EQ(imap.inboundLogger()->name(), "com.plenvia.Ostrel.IMAP_IN");
    EXPECT_EQ(smtp.outboundLogger()->name(), "com.plenvia.Ostrel.SMTP_OUT");
    EXPECT_EQ(smtp.inboundLogger()->name(), "com.plenvia.Ostrel.SMTP_IN");
    EXPECT_NE(imap.outboundLogger()->level(), spdlog::level::trace);
}

} // namespace
} // namespace ostrel::log
