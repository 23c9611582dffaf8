#include "ostrel/imap/types/Flag.h"

#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/commands/CommandHandler.h"
#include "ostrel/imap/types/ModelCoding.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

TEST(Flag, EqualityReadingAndStoredForm) {
    EXPECT_EQ(Flag::custom("$Junk"), Flag::custom("$junk"));
    EXPECT_NE(Flag::custom("\\Seen"), Flag(Flag::Kind::seen));
    EXPECT_NE(Flag(Flag::Kind::seen), Flag(Flag::Kind::draft));

    EXPECT_EQ(Flag::fromServer("\\seen"), Flag(Flag::Kind::seen));
    EXPECT_EQ(Flag::fromServer("\\DRAFT"), Flag(Flag::Kind::draft));
    auto recent = Flag::fromServer("\\Recent");
    EXPECT_EQ(recent.kind(), Flag::Kind::custom);
    EXPECT_EQ(recent.text(), "\\Recent");

    auto roundTrip = [](const Flag& flag) { return nlohmann::json(flag).get<Flag>(); };
    EXPECT_EQ(nlohmann::json(Flag(Flag::Kind::answered)).dump(), "\"answered\"");
    EXPECT_EQ(roundTrip(Flag::custom("Seen")).kind(), Flag::Kind::seen);
    EXPECT_EQ(roundTrip(Flag::custom("$Forwarded")).text(), "$Forwarded");
    EXPECT_THROW(nlohmann::json(3).get<Flag>(), nlohmann::json::exception);
}

TEST(Flag, ProtocolFormNeverCarriesUnacceptableText) {
    EXPECT_EQ(protocolFlagList({Flag::Kind::seen, Flag::Kind::answered, Flag::Kind::flagged, Flag::Kind::deleted,
                                Flag::Kind::draft, Flag::custom("$Forwarded"), Flag::custom("my flag"),
                                Flag::custom("\\Recent"), Flag::custom("a(b"), Flag::custom("caf\xC3\xA9")}),
              "(\\Seen \\Answered \\Flagged \\Deleted \\Draft $Forwarded CUSTOM CUSTOM CUSTOM CUSTOM)");
    EXPECT_EQ(protocolFlagList({}), "()");
}

TEST(Flag, Descriptions) {
    EXPECT_EQ(Flag(Flag::Kind::flagged).description(), "flagged");
    EXPECT_EQ(Flag::custom("$X").description(), "$X");
    auto deleted = Flag(Flag::Kind::deleted).debugDescription();
    EXPECT_EQ(deleted, "\U0001F5D1\uFE0F ");
    EXPECT_EQ(deleted.size(), 8u);
    EXPECT_EQ(Flag(Flag::Kind::answered).debugDescription(), "\u21A9\uFE0F ");
}

TEST(AppendResult, FromTheTaggedOK) {
    auto append = [](std::string_view transcript) {
        AppendHandler handler("A1");
        ResponseParser parser;
        parser.feed(transcript);
        while (auto response = parser.next())
            handler.handle(*response);
        auto result = handler.takeResult();
        std::string out = result.uidValidity ? std::to_string(*result.uidValidity) : "-";
        for (auto uid : result.uids)
            out += " " + std::to_string(uid.value);
        return out;
    };
    EXPECT_EQ(append("A1 OK [APPENDUID 38505 3955] done\r\n"), "38505 3955");
    EXPECT_EQ(append("A1 OK [APPENDUID 38505 3957:3955] done\r\n"), "38505 3955 3956 3957");
    EXPECT_EQ(append("A1 OK done\r\n"), "-");
    EXPECT_EQ(append("A1 OK [READ-WRITE] done\r\n"), "-");

    // A UIDVALIDITY past 32 bits was once cut to its low half (4294967297
    // read as 1); a code the grammar cannot use counts as no code.
    EXPECT_EQ(append("A1 OK [APPENDUID 4294967297 7] done\r\n"), "-");
    EXPECT_EQ(append("A1 OK [APPENDUID 4294967295 7] done\r\n"), "4294967295 7");
    EXPECT_EQ(append("A1 OK [APPENDUID 0 7] done\r\n"), "-");
    EXPECT_EQ(append("A1 OK [APPENDUID 9 7:*] done\r\n"), "-");
    // Every UID up to the limit is kept; past it none is invented or cut.
    EXPECT_EQ(append("A1 OK [APPENDUID 9 1:1000000] done\r\n").size(), 1 + 6888896u);
    EXPECT_EQ(append("A1 OK [APPENDUID 9 1:1000001] done\r\n"), "9");
}

} // namespace
} // namespace ostrel::imap
