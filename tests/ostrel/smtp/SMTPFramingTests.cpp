#include "ostrel/smtp/SMTPFraming.h"

#include <gtest/gtest.h>

#include <vector>

namespace ostrel::smtp {
namespace {

// Feeds `wire` in two pieces split at `split` and collects the replies.
std::vector<SMTPResponse> repliesOf(std::string_view wire, std::size_t split) {
    SMTPLineBasedFrameDecoder decoder;
    SMTPResponseHandler assembler;
    std::string buffer;
    std::vector<SMTPResponse> replies;
    for (auto piece : {wire.substr(0, split), wire.substr(split)}) {
        buffer.append(piece);
        while (auto line = decoder.decode(buffer)) {
            if (auto reply = assembler.receive(*line)) replies.push_back(*reply);
        }
    }
    return replies;
}

TEST(SMTPFraming, RepliesAreTheSameAtEverySplitPoint) {
    struct Row {
        std::string wire;
        std::vector<SMTPResponse> replies;
    };
    const std::vector<Row> rows{
        {"250 OK\r\n", {{250, "250 OK"}}},
        {"250 OK\n", {{250, "250 OK"}}},
        {"250-first\r\n250 second\r\n", {{250, "250-first\n250 second"}}},
        {"250\r\n", {{250, "250"}}},
        {"250-\r\n", {}},
        {"250-first\r\nabc def\r\n", {{250, "250-first\nabc def"}}},
        {"250-a\r\n251 b\r\n", {{251, "250-a\n251 b"}}},
        {"220 ready\r\n250 ok\r\n354 go\r\n", {{220, "220 ready"}, {250, "250 ok"}, {354, "354 go"}}},
        {"250 caf\xC3\xA9 \r\n", {{250, "250 caf\xC3\xA9"}}},
    };
    for (const auto& row : rows) {
        for (std::size_t split = 0; split <= row.wire.size(); ++split) {
            EXPECT_EQ(repliesOf(row.wire, split), row.replies) << row.wire << " split at " << split;
        }
    }
}

TEST(SMTPFraming, RepliesWithoutAValidCodeFailAtOnce) {
    struct Row {
        std::vector<std::string> lines;
        std::string failure;
    };
    const std::vector<Row> rows{
        {{"600 x"}, "SMTP reply code 600 is not between 200 and 599"},
        {{"199 x"}, "SMTP reply code 199 is not between 200 and 599"},
        {{"099 x"}, "SMTP reply code 099 is not between 200 and 599"},
        {{"199-x"}, "SMTP reply code 199 is not between 200 and 599"},
        {{"250-a", "600 b"}, "SMTP reply code 600 is not between 200 and 599"},
        {{"2x0 queued"}, "SMTP reply without a reply code: \"2x0\""},
        {{"2x0"}, "SMTP reply without a reply code: \"2x0\""},
        {{"hello there", "abc def"}, "SMTP reply without a reply code: \"abc\""},
    };
    for (const auto& row : rows) {
        SMTPResponseHandler assembler;
        std::string failure = "<none>";
        try {
            for (const auto& line : row.lines)
                EXPECT_FALSE(assembler.receive(line));
        } catch (const SMTPError& error) {
            EXPECT_EQ(error.kind(), SMTPError::Case::invalidResponse);
            failure = error.message();
        }
        EXPECT_EQ(failure, row.failure) << row.lines.front();
        EXPECT_FALSE(assembler.isCollecting()) << "nothing of the bad reply is kept";
        EXPECT_EQ(assembler.receive("250 OK")->message, "250 OK");
    }
}

TEST(SMTPFraming, FourthCharacterCountsCharactersNotBytes) {
    SMTPResponseHandler assembler;
    assembler.currentCode = 250;
    // "é" is two bytes: the fourth character is the space.
    auto reply = assembler.receive("\xC3\xA9"
                                   "12 x");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->code, 250);
}

std::string decodeFailure(std::string& buffer) {
    try {
        SMTPLineBasedFrameDecoder().decode(buffer);
    } catch (const SMTPError& error) {
        EXPECT_EQ(error.kind(), SMTPError::Case::invalidResponse);
        return error.message();
    }
    return "<decoded>";
}

TEST(SMTPFraming, LineLimitsAndBadBytes) {
    std::string exact(8190, 'a');
    std::string buffer = "250 " + exact.substr(4) + "\r\n" + "250 next\r\n";
    ASSERT_EQ(buffer.find('\n'), 8191u); // 8192 bytes before LF, CR included
    EXPECT_TRUE(SMTPLineBasedFrameDecoder().decode(buffer));
    EXPECT_EQ(buffer, "250 next\r\n");

    buffer = std::string(8193, 'a') + "\n250 next\r\n";
    EXPECT_EQ(decodeFailure(buffer), "SMTP response line exceeds 8192 bytes");
    EXPECT_EQ(buffer, "250 next\r\n") << "the long line and its LF are consumed";

    // Unterminated input is not buffered beyond the line limit.
    buffer = std::string(8193, 'a');
    EXPECT_EQ(decodeFailure(buffer), "SMTP response line exceeds 8192 bytes");
    buffer = std::string(8192, 'a');
    EXPECT_FALSE(SMTPLineBasedFrameDecoder().decode(buffer));

    for (std::string bad :
         {"250 \xC3(\r\n", "250 \xED\xA0\x80\r\n", "250 \xC0\xAF\r\n", "250 \xF8\x88\x80\x80\x80\r\n"}) {
        EXPECT_EQ(decodeFailure(bad), "SMTP response is not valid UTF-8");
        EXPECT_EQ(bad.back(), '\n') << "the LF stays";
    }
}

TEST(SMTPFraming, EndlessReplyIsBounded) {
    SMTPResponseHandler assembler;
    for (std::size_t i = 0; i < SMTPResponseHandler::maxLinesPerReply; ++i) {
        ASSERT_FALSE(assembler.receive("250-more"));
    }
    EXPECT_THROW(assembler.receive("250-more"), SMTPError);
    EXPECT_FALSE(assembler.isCollecting());
    EXPECT_EQ(assembler.receive("250 OK")->message, "250 OK");
}

TEST(SMTPFraming, DataTransferText) {
    struct Row {
        std::string text;
        std::string wire;
    };
    for (const auto& row : std::vector<Row>{
             {"a\nb", "a\r\nb\r\n."},
             {".hidden\r\n..two\r\n", "..hidden\r\n...two\r\n."},
             {"a\r\n", "a\r\n."},
             {"", "\r\n."},
             {"a\rb", "a\r\nb\r\n."},
             {"a\r\n.\r\nb", "a\r\n..\r\nb\r\n."},
             {"x\n\n", "x\r\n\r\n."},
         }) {
        EXPECT_EQ(makeDataTransferText(row.text), row.wire) << row.text;
    }
}

TEST(SMTPFraming, ResponseCodes) {
    EXPECT_EQ(smtpResponseCode(334), SMTPResponseCode::authChallenge);
    EXPECT_EQ(description(SMTPResponseCode::authChallenge), "334 - Server challenge");
    EXPECT_EQ(smtpResponseCode(220), SMTPResponseCode::serviceReady);
    EXPECT_FALSE(smtpResponseCode(555));
    EXPECT_TRUE(isIntermediate(SMTPResponseCode::startMailInput));
    EXPECT_TRUE(isTransientFailure(SMTPResponseCode::tempAuthFailure));
    EXPECT_TRUE(isPermanentFailure(SMTPResponseCode::mailboxNotFound));
    EXPECT_TRUE(isPositiveCompletion(SMTPResponseCode::cannotVerify));
}

TEST(SMTPError, Descriptions) {
    EXPECT_STREQ(SMTPError::unexpectedResponse({550, "550 No such user"}).what(),
                 "SMTP unexpected response: 550 550 No such user");
    EXPECT_STREQ(SMTPError::recipientRejected({{"a@b.cd", 550, "550 no"}, {"c@d.ef", 450, "450 later"}}).what(),
                 "SMTP recipient rejected: a@b.cd (550 550 no), c@d.ef (450 450 later)");
    EXPECT_STREQ(SMTPError::recipientRejected({}).what(), "SMTP recipient rejected: ");
    EXPECT_STREQ(SMTPError::timeout().what(), "SMTP operation timed out");
    EXPECT_STREQ(SMTPError(SMTPError::Case::tlsFailed, "x").what(), "SMTP TLS failed: x");
}

} // namespace
} // namespace ostrel::smtp
