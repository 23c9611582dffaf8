#include "ostrel/imap/codec/CommandEncoder.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

std::vector<std::string> encode(const TaggedCommand& command, EncoderOptions options = {}) {
    return CommandEncoder(options).encode(command).segments;
}

TEST(CommandEncoder, ChoosesAtomQuotedOrLiteralSafely) {
    struct Row {
        std::string value;
        std::string expected;
    };
    const Row rows[] = {
        {"INBOX", "A1 SELECT INBOX\r\n"},
        {"", "A1 SELECT \"\"\r\n"},
        {"Sent Items", "A1 SELECT \"Sent Items\"\r\n"},
        {"a\"b\\c", "A1 SELECT \"a\\\"b\\\\c\"\r\n"},
        {"x]y", "A1 SELECT \"x]y\"\r\n"},
        {"50%", "A1 SELECT \"50%\"\r\n"},
    };
    for (const auto& row : rows) {
        TaggedCommand command{"A1", {}};
        command.raw("SELECT").astring(row.value);
        EXPECT_EQ(encode(command), std::vector<std::string>{row.expected}) << row.value;
    }
    // CR, LF and 8-bit text never go quoted: they become literals, which a
    // synchronising server must first accept with "+".
    TaggedCommand login{"A2", {}};
    login.raw("LOGIN").astring("user").astring("pa\r\nss");
    EXPECT_EQ(encode(login), (std::vector<std::string>{"A2 LOGIN user {6}\r\n", "pa\r\nss\r\n"}));
    EncoderOptions literalPlus;
    literalPlus.literalMode = EncoderOptions::LiteralMode::nonSynchronizing;
    EXPECT_EQ(encode(login, literalPlus), std::vector<std::string>{"A2 LOGIN user {6+}\r\npa\r\nss\r\n"});
    TaggedCommand eightBit{"A3", {}};
    eightBit.raw("LOGIN").astring("j\xC3\xBCrgen").astring("x");
    EXPECT_EQ(encode(eightBit).front(), "A3 LOGIN {7}\r\n");
    EncoderOptions utf8;
    utf8.utf8Accepted = true;
    EXPECT_EQ(encode(eightBit, utf8).front(), "A3 LOGIN \"j\xC3\xBCrgen\" x\r\n");
    // A string argument is never an atom, so NIL stays a string.
    TaggedCommand id{"A4", {}};
    id.raw("ID (").string("name").string("NIL").raw(")");
    EXPECT_EQ(encode(id).front(), "A4 ID ( \"name\" \"NIL\" )\r\n");
}

TEST(CommandEncoder, RefusesWhatCannotBeWrittenSafely) {
    TaggedCommand nul{"A1", {}};
    nul.raw("LOGIN").astring(std::string("a\0b", 3)).astring("x");
    EXPECT_THROW(encode(nul), CommandEncodingError);
    TaggedCommand raw{"A1", {}};
    raw.raw("NOOP\r\nA2 LOGOUT");
    EXPECT_THROW(encode(raw), CommandEncodingError);
    EXPECT_TRUE(isValidFlagKeyword("$Forwarded"));
    EXPECT_FALSE(isValidFlagKeyword("two words"));
    EXPECT_FALSE(isValidFlagKeyword("\\Seen"));
    EXPECT_FALSE(isValidFlagKeyword("a]"));
    EXPECT_FALSE(isValidFlagKeyword(""));
}

TEST(CommandEncoder, AppendAuthenticateIdle) {
    TaggedCommand append{"A5", {}};
    append.raw("APPEND")
        .mailbox(MailboxName::fromText("Entw\xC3\xBC"
                                       "rfe"))
        .raw("(\\Seen)")
        .literal("Subject: x\r\n\r\nhi\r\n");
    EXPECT_EQ(encode(append),
              (std::vector<std::string>{"A5 APPEND Entw&APw-rfe (\\Seen) {18}\r\n", "Subject: x\r\n\r\nhi\r\n\r\n"}));
    EncoderOptions literalMinus;
    literalMinus.literalMode = EncoderOptions::LiteralMode::nonSynchronizingSmall;
    EXPECT_EQ(encode(append, literalMinus).size(), 1u);
    TaggedCommand big{"A6", {}};
    big.raw("APPEND").raw("INBOX").literal(std::string(4097, 'x'));
    EXPECT_EQ(encode(big, literalMinus).size(), 2u);

    EXPECT_EQ(encode(CommandEncoder::authenticate("A7", "PLAIN", std::string("\0u\0p", 4))).front(),
              "A7 AUTHENTICATE PLAIN AHUAcA==\r\n");
    EXPECT_EQ(encode(CommandEncoder::authenticate("A8", "XOAUTH2", std::string())).front(),
              "A8 AUTHENTICATE XOAUTH2 =\r\n");
    EXPECT_EQ(encode(CommandEncoder::authenticate("A9", "LOGIN", std::nullopt)).front(), "A9 AUTHENTICATE LOGIN\r\n");
    EXPECT_THROW(CommandEncoder::authenticate("A9", "BAD MECH", std::nullopt), CommandEncodingError);
    EXPECT_EQ(CommandEncoder::continuationAnswer("ab"), "YWI=\r\n");
    EXPECT_EQ(encode(CommandEncoder::idle("A10")).front(), "A10 IDLE\r\n");
    EXPECT_EQ(CommandEncoder::done(), "DONE\r\n");
    EXPECT_EQ(append.text(), "A5 APPEND Entw&APw-rfe (\\Seen) {18+}\r\nSubject: x\r\n\r\nhi\r\n\r\n");
}

TEST(MailboxName, ConvertsModifiedUtf7InOnePlace) {
    struct Row {
        std::string text;
        std::string wire;
    };
    const Row rows[] = {
        {"INBOX", "INBOX"},
        {"A&B", "A&-B"},
        {"\xC3\xA9t\xC3\xA9", "&AOk-t&AOk-"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"},
        {"\xF0\x9F\x93\xA7 Mail", "&2D3c5w- Mail"},
        {"tab\there", "tab&AAk-here"},
    };
    for (const auto& row : rows) {
        auto name = MailboxName::fromText(row.text);
        EXPECT_EQ(name.wire(), row.wire);
        EXPECT_EQ(MailboxName::fromWire(row.wire).text(), row.text);
    }
    // Invalid modified UTF-7 is kept as sent, both ways.
    for (std::string bad : {"&", "a&Jjo", "&AGE-", "&2D3-", "&Jjo!-", "caf\xC3\xA9"}) {
        EXPECT_FALSE(MailboxName::decodeModifiedUtf7(bad)) << bad;
        EXPECT_EQ(MailboxName::fromWire(bad).text(), bad);
        EXPECT_EQ(MailboxName::fromWire(bad).wire(), bad);
    }
    EXPECT_TRUE(MailboxName::fromWire("inbox").isInbox());
    EXPECT_FALSE(MailboxName::fromWire("inbox2").isInbox());
}

} // namespace
} // namespace ostrel::imap
