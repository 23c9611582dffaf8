#include "ostrel/imap/FetchPartHandler.h"
#include "ostrel/imap/ResponseParser.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

// Feeds a server transcript through a real parser into the handler.
template <class Handler>
void run(Handler& handler, std::string_view transcript) {
    ResponseParser parser;
    parser.feed(transcript);
    while (auto response = parser.next()) {
        if (handler.handle(*response)) return;
    }
    FAIL() << "handler did not finish";
}

TEST(FetchPartHandler, TakesOnlyTheAskedMessageAndSection) {
    FetchPartHandler handler("A7", FetchTarget{9, true}, {1, 2});
    run(handler,
        "* 3 FETCH (FLAGS (\\Seen) UID 4)\r\n"            // unsolicited flag change
        "* 5 FETCH (UID 11 BODY[1.2] {5}\r\nwrong)\r\n"   // another message
        "* 8 FETCH (BODY[1.2] {5}\r\nright UID 9)\r\n"    // UID after the section
        "* 8 FETCH (FLAGS (\\Seen) UID 9)\r\n"            // later flag change of the same message
        "A7 OK done\r\n");
    EXPECT_EQ(handler.takeResult(), "right");
}

TEST(FetchPartHandler, OnlyUnsolicitedDataGivesEmptyBytesAndErrorsCarryTheStatus) {
    FetchPartHandler empty("A1", FetchTarget{9, true}, {});
    run(empty, "* 3 FETCH (FLAGS (\\Seen))\r\nA1 OK done\r\n");
    EXPECT_EQ(empty.takeResult(), "");

    FetchPartHandler refused("A2", FetchTarget{9, true}, {});
    run(refused, "A2 NO [NONEXISTENT] gone\r\n");
    try {
        refused.takeResult();
        FAIL();
    } catch (const IMAPError& error) {
        EXPECT_EQ(error.kind(), IMAPError::Case::fetchFailed);
        EXPECT_STREQ(error.what(), "Fetch failed: NO [NONEXISTENT] gone");
    }

    FetchPartHandler bye("A3", FetchTarget{9, true}, {});
    run(bye, "* BYE shutting down\r\nA3 OK late\r\n");
    EXPECT_THROW(bye.takeResult(), IMAPError);
    ASSERT_EQ(bye.untaggedResponses().size(), 1u);
}

TEST(FetchStructureHandler, IgnoresForeignStructuresAndEnforcesLimits) {
    FetchStructureHandler handler("A4", FetchTarget{2, false});
    run(handler,
        "* 1 FETCH (BODYSTRUCTURE (\"image\" \"png\" NIL NIL NIL \"base64\" 10))\r\n"
        "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"CHARSET\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
        "(\"application\" \"pdf\" (\"name\" \"x.pdf\") \"\" NIL \"\" -1 NIL (\"ATTACHMENT\" (\"filename\" \"=?UTF-8?Q?r=C3=A9.pdf?=\")) NIL) \"mixed\"))\r\n"
        "A4 OK done\r\n");
    auto parts = handler.takeResult();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].sectionText(), "1");
    EXPECT_EQ(parts[0].contentType, "text/plain; charset=utf-8");
    EXPECT_EQ(parts[1].sectionText(), "2");
    EXPECT_EQ(parts[1].filename, "r\xC3\xA9.pdf");
    EXPECT_EQ(parts[1].disposition, "ATTACHMENT");
    EXPECT_FALSE(parts[1].contentId);
    EXPECT_FALSE(parts[1].encoding);
    EXPECT_EQ(parts[1].encodedSize, 0);

    FetchStructureHandler none("A5", FetchTarget{2, true});
    run(none, "* 2 FETCH (UID 3 BODYSTRUCTURE (\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1))\r\nA5 OK\r\n");
    try {
        none.takeResult();
        FAIL();
    } catch (const IMAPError& error) {
        EXPECT_STREQ(error.what(), "Fetch failed: No body structure received");
    }

    std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    auto nest = [&](int levels) {
        auto body = leaf;
        for (int i = 0; i < levels; ++i) body = "(" + body + " \"mixed\")";
        return body;
    };
    auto parse = [](const std::string& body) {
        ResponseParser parser;
        parser.feed("* 1 FETCH (BODYSTRUCTURE " + body + ")\r\n");
        parser.next();
        auto item = parser.next();
        return *std::get<BodyStructureAttribute>(std::get<FetchAttribute>(std::get<FetchEvent>(*item))).structure;
    };
    EXPECT_EQ(MessagePart::flattenedParts(parse(nest(32))).front().section.numbers.size(), 32u);
    EXPECT_THROW(MessagePart::flattenedParts(parse(nest(33))), MessagePartStructureError);
    std::string wide = "(";
    for (int i = 0; i < 513; ++i) wide += leaf;
    EXPECT_EQ(MessagePart::flattenedPartsOrEmpty(parse(wide + " \"mixed\")")).size(), 0u);
}

} // namespace
} // namespace ostrel::imap
