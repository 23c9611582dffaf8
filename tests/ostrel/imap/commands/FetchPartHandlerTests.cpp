#include "ostrel/imap/commands/FetchPartHandler.h"

#include "ostrel/imap/codec/ResponseParser.h"

#include "HandlerOutcome.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

// Feeds a server transcript through a real parser into the handler.
template <class Handler>
void run(Handler& handler, std::string_view transcript) {
    EXPECT_TRUE(testing::feedInPieces(handler, transcript, {})) << "handler did not finish";
}

std::string bytes(std::string& data) { return data; }

TEST(FetchPartHandler, TakesOnlyTheAskedMessageAndSectionAtEverySplitPoint) {
    struct Case {
        const char* name;
        FetchTarget target;
        std::vector<std::uint32_t> section;
        std::string transcript;
        std::string expected;
    } cases[] = {
        {"the asked UID and section among others",
         FetchTarget{9, true},
         {1, 2},
         "* 3 FETCH (FLAGS (\\Seen) UID 4)\r\n"          // unsolicited flag change
         "* 5 FETCH (UID 11 BODY[1.2] {5}\r\nwrong)\r\n" // another message
         "* 8 FETCH (BODY[1.2] {5}\r\nright UID 9)\r\n"  // UID after the section
         "* 8 FETCH (FLAGS (\\Seen) UID 9)\r\n"          // later flag change of the same message
         "A7 OK done\r\n",
         "right"},
        {"another section of the asked message is not the answer",
         FetchTarget{9, true},
         {2},
         "* 8 FETCH (UID 9 BODY[2.MIME] {4}\r\nmime BODY[2] {4}\r\npart)\r\nA7 OK\r\n",
         "part"},
        {"the whole message by sequence number",
         FetchTarget{8, false},
         {},
         "* 8 FETCH (BODY[] {10}\r\nSubject:\r\n)\r\nA7 OK\r\n",
         "Subject:\r\n"},
        {"only unsolicited data gives empty bytes",
         FetchTarget{9, true},
         {},
         "* 3 FETCH (FLAGS (\\Seen))\r\nA7 OK done\r\n",
         ""},
        {"a refusal carries the status",
         FetchTarget{9, true},
         {},
         "A7 NO [NONEXISTENT] gone\r\n",
         "ERROR Fetch failed: NO [NONEXISTENT] gone"},
        {"BYE ends the command",
         FetchTarget{9, true},
         {},
         "* BYE shutting down\r\nA7 OK late\r\n",
         "ERROR Connection failed: Server terminated connection: shutting down"},
    };
    for (const auto& c : cases) {
        auto make = [&] { return std::make_unique<FetchPartHandler>("A7", c.target, c.section); };
        EXPECT_EQ(testing::runAtEverySplit<FetchPartHandler>(c.transcript, make, bytes), c.expected) << c.name;
    }
    FetchPartHandler bye("A3", FetchTarget{9, true}, {});
    run(bye, "* BYE shutting down\r\nA3 OK late\r\n");
    EXPECT_EQ(bye.untaggedResponses().size(), 1u);
}

TEST(FetchStructureHandler, IgnoresForeignStructuresAndEnforcesLimits) {
    FetchStructureHandler handler("A4", FetchTarget{2, false});
    run(handler, "* 1 FETCH (BODYSTRUCTURE (\"image\" \"png\" NIL NIL NIL \"base64\" 10))\r\n"
                 "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"CHARSET\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
                 "(\"application\" \"pdf\" (\"name\" \"x.pdf\") \"\" NIL \"\" -1 NIL (\"ATTACHMENT\" (\"filename\" "
                 "\"=?UTF-8?Q?r=C3=A9.pdf?=\")) NIL) \"mixed\"))\r\n"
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
        for (int i = 0; i < levels; ++i)
            body = "(" + body + " \"mixed\")";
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
    for (int i = 0; i < 513; ++i)
        wide += leaf;
    EXPECT_EQ(MessagePart::flattenedPartsOrEmpty(parse(wide + " \"mixed\")")).size(), 0u);
}

} // namespace
} // namespace ostrel::imap
