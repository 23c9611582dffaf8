#include "ResponseDump.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

using testing::parseAtEverySplit;
using Lines = std::vector<std::string>;

struct Case {
    const char* name;
    std::string input;
    Lines expected;
};

class ResponseParserCases : public ::testing::TestWithParam<Case> {};

TEST_P(ResponseParserCases, DecodesAtEverySplitPoint) {
    EXPECT_EQ(parseAtEverySplit(GetParam().input), GetParam().expected);
}

const Case cases[] = {
    {"greeting",
     "* OK [CAPABILITY IMAP4rev1 SASL-IR LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] Dovecot "
     "ready.\r\n",
     {"STATUS-RESPONSE OK [CAPABILITY "
      "list=IMAP4rev1,SASL-IR,LOGIN-REFERRALS,ID,ENABLE,IDLE,LITERAL+,STARTTLS,AUTH=PLAIN raw=IMAP4rev1 SASL-IR "
      "LOGIN-REFERRALS ID ENABLE IDLE LITERAL+ STARTTLS AUTH=PLAIN] Dovecot ready."}},
    {"tagged with codes",
     "A1 OK [APPENDUID 38505 3955:3957] APPEND completed\r\n"
     "A2 OK [COPYUID 38505 304,319:320 3956:3958] Done\r\n"
     "a3 no [TRYCREATE] No such mailbox\r\n"
     "A4 BAD [CLIENTBUG] Ambiguous\r\n"
     "A5 OK\r\n",
     {"TAGGED A1 OK [APPENDUID n=38505 dst=3955:3957 raw=38505 3955:3957] APPEND completed",
      "TAGGED A2 OK [COPYUID n=38505 src=304,319:320 dst=3956:3958 raw=38505 304,319:320 3956:3958] Done",
      "TAGGED a3 NO [TRYCREATE] No such mailbox", "TAGGED A4 BAD [CLIENTBUG] Ambiguous", "TAGGED A5 OK "}},
    {"select responses",
     "* FLAGS (\\Answered \\Flagged \\Deleted \\Seen \\Draft $Forwarded)\r\n"
     "* OK [PERMANENTFLAGS (\\Answered \\Seen \\*)] Flags permitted.\r\n"
     "* 172 EXISTS\r\n* 1 RECENT\r\n"
     "* OK [UNSEEN 12] first unseen\r\n* OK [UIDVALIDITY 3857529045] UIDs valid\r\n"
     "* OK [UIDNEXT 4392] Predicted next UID\r\n* OK [HIGHESTMODSEQ 715194045007] Highest\r\n"
     "A142 OK [READ-WRITE] SELECT completed\r\n",
     {"FLAGS \\Answered \\Flagged \\Deleted \\Seen \\Draft $Forwarded",
      "STATUS-RESPONSE OK [PERMANENTFLAGS list=\\Answered,\\Seen,\\* raw=(\\Answered \\Seen \\*)] Flags permitted.",
      "EXISTS 172", "RECENT 1", "STATUS-RESPONSE OK [UNSEEN n=12 raw=12] first unseen",
      "STATUS-RESPONSE OK [UIDVALIDITY n=3857529045 raw=3857529045] UIDs valid",
      "STATUS-RESPONSE OK [UIDNEXT n=4392 raw=4392] Predicted next UID",
      "STATUS-RESPONSE OK [HIGHESTMODSEQ n=715194045007 raw=715194045007] Highest",
      "TAGGED A142 OK [READ-WRITE] SELECT completed"}},
    {"list with attributes, extended data and a literal name",
     "* LIST (\\HasNoChildren \\Sent) \"/\" Sent\r\n"
     "* LIST (\\Noselect) \".\" \"Public Folders\"\r\n"
     "* LIST () NIL {7}\r\nInbox\"x\r\n"
     "* LIST (\\Subscribed) \"/\" \"Foo\" (\"CHILDINFO\" (\"SUBSCRIBED\") \"OLDNAME\" (\"Bar\"))\r\n"
     "* LSUB () \"/\" &AOk-t&AOk-\r\n",
     {"LIST (\\HasNoChildren \\Sent) / Sent text=Sent", "LIST (\\Noselect) . Public Folders text=Public Folders",
      "LIST () NIL Inbox\"x text=Inbox\"x",
      "LIST (\\Subscribed) / Foo text=Foo CHILDINFO=(\"SUBSCRIBED\") OLDNAME=(\"Bar\")",
      "LSUB () / &AOk-t&AOk- text=\xC3\xA9t\xC3\xA9"}},
    {"status, search, esearch",
     "* STATUS blurdybloop (MESSAGES 231 UIDNEXT 44292 UNSEEN 3)\r\n"
     "* SEARCH 2 84 882\r\n* SEARCH\r\n* SEARCH 5 (MODSEQ 917162500)\r\n"
     "* ESEARCH (TAG \"A282\") UID MIN 2 COUNT 3 ALL 2,10:11\r\n* ESEARCH (TAG \"A1\") UID\r\n",
     {"STATUS blurdybloop MESSAGES=231 UIDNEXT=44292 UNSEEN=3", "SEARCH 2 84 882", "SEARCH",
      "SEARCH 5 modseq=917162500", "ESEARCH tag=A282 UID min=2 count=3 all=2,10:11", "ESEARCH tag=A1 UID"}},
    {"namespace, quota, id, capability, enabled",
     "* NAMESPACE ((\"\" \"/\")) ((\"~\" \"/\")) ((\"#shared/\" \"/\")(\"#public/\" \"/\" \"X-PARAM\" (\"A\" "
     "\"B\")))\r\n"
     "* NAMESPACE ((\"INBOX.\" \".\")) NIL NIL\r\n"
     "* QUOTAROOT INBOX \"\" other\r\n* QUOTA \"\" (STORAGE 10 512 MESSAGE 3 100)\r\n"
     "* ID (\"name\" \"Dovecot\" \"version\" NIL)\r\n* ID NIL\r\n"
     "* CAPABILITY IMAP4rev1 IDLE MOVE\r\n* ENABLED CONDSTORE\r\n",
     {"NAMESPACE (( /)) ((~ /)) ((#shared/ /)(#public/ / X-PARAM=A,B))", "NAMESPACE ((INBOX. .)) () ()",
      "QUOTAROOT INBOX  other", "QUOTA  STORAGE=10/512 MESSAGE=3/100", "ID name=\"Dovecot\" version=NIL", "ID NIL",
      "CAPABILITY IMAP4rev1 IDLE MOVE", "ENABLED CONDSTORE"}},
    {"continuations, bye, unknown responses",
     "+ Ready for literal data\r\n+\r\n+ dGVzdA==\r\n* BYE Server shutting down {5}\r\n"
     "* 3 EXPUNGE\r\n* XFOO bar (baz)\r\n* 4 XSTRANGE\r\n",
     {"CONTINUE Ready for literal data", "CONTINUE ", "CONTINUE dGVzdA==",
      "STATUS-RESPONSE BYE Server shutting down {5}", "EXPUNGE 3", "OTHER XFOO bar (baz)", "OTHER 4 XSTRANGE "}},
    {"fetch summary",
     "* 12 FETCH (UID 5 FLAGS (\\Seen $Forwarded) INTERNALDATE \" 7-Feb-1994 21:52:25 -0800\" RFC822.SIZE 4286 "
     "ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" \"afternoon meeting\" ((\"Terry Gray\" NIL \"gray\" "
     "\"cac.washington.edu\")) "
     "NIL NIL ((NIL NIL \"imap\" \"cac.washington.edu\")) ((NIL NIL \"friends\" NIL)(NIL NIL \"a\" \"b.c\")(NIL NIL "
     "NIL NIL)) "
     "NIL NIL \"<B27397-0100000@cac.washington.edu>\") MODSEQ (12121231000))\r\n",
     {"FETCH-START 12", "ATTRIBUTE UID 5", "ATTRIBUTE FLAGS \\Seen $Forwarded",
      "ATTRIBUTE INTERNALDATE 07-Feb-1994 21:52:25 -0800", "ATTRIBUTE RFC822.SIZE 4286",
      "ATTRIBUTE ENVELOPE date=\"Mon, 7 Feb 1994 21:52:25 -0800\" subject=\"afternoon meeting\" "
      "from=[(\"Terry Gray\" NIL \"gray\" \"cac.washington.edu\")] sender=[] reply-to=[] "
      "to=[(NIL NIL \"imap\" \"cac.washington.edu\")] cc=[group(friends:(NIL NIL \"a\" \"b.c\"))] bcc=[] "
      "in-reply-to=NIL message-id=\"<B27397-0100000@cac.washington.edu>\"",
      "ATTRIBUTE MODSEQ 12121231000", "FETCH-END"}},
    {"fetch with streamed sections",
     "* 3 FETCH (UID 9 BODY[HEADER.FIELDS (REFERENCES AUTOCRYPT)] {21}\r\nReferences: <a@b>\r\n\r\n"
     " BODY[1.2]<0> \"qu\\\"oted\" BODY[TEXT] NIL FLAGS ())\r\n"
     "* 4 FETCH (BINARY[1] ~{3}\r\n" +
         std::string("\x00\x01\x02", 3) + " RFC822 {0}\r\n BINARY.SIZE[1] 3)\r\n",
     {"FETCH-START 3",
      "ATTRIBUTE UID 9",
      "SECTION-START BODY[HEADER.FIELDS (REFERENCES AUTOCRYPT)] size=21",
      "SECTION-DATA References: <a@b>\r\n\r\n",
      "SECTION-END",
      "SECTION-START BODY[1.2]<0> size=7",
      "SECTION-DATA qu\"oted",
      "SECTION-END",
      "SECTION-START BODY[TEXT] NIL",
      "SECTION-END",
      "ATTRIBUTE FLAGS ",
      "FETCH-END",
      "FETCH-START 4",
      "SECTION-START BINARY[1] size=3",
      std::string("SECTION-DATA \x00\x01\x02", 16),
      "SECTION-END",
      "SECTION-START RFC822[] size=0",
      "SECTION-END",
      "ATTRIBUTE BINARY.SIZE[1] 3",
      "FETCH-END"}},
    {"fetch with literals inside the envelope and an unknown attribute",
     "* 1 FETCH (ENVELOPE (NIL {5}\r\nhi\r\n! NIL NIL NIL NIL NIL NIL NIL NIL) X-GM-LABELS (\\Inbox {3}\r\nabc) UID "
     "1)\r\n",
     {"FETCH-START 1",
      "ATTRIBUTE ENVELOPE date=NIL subject=\"hi\r\n!\" from=[] sender=[] reply-to=[] to=[] cc=[] bcc=[] "
      "in-reply-to=NIL message-id=NIL",
      "ATTRIBUTE OTHER X-GM-LABELS (\\Inbox {3}\r\nabc)", "ATTRIBUTE UID 1", "FETCH-END"}},
    {"body structures",
     "* 1 FETCH (BODYSTRUCTURE (\"TEXT\" \"PLAIN\" (\"CHARSET\" \"US-ASCII\") NIL NIL \"7BIT\" 3028 92))\r\n"
     "* 2 FETCH (BODYSTRUCTURE ((\"text\" \"plain\" (\"charset\" \"utf-8\") NIL NIL \"quoted-printable\" 20 1 NIL NIL "
     "NIL NIL)"
     "(\"application\" \"pdf\" (\"name\" \"a.pdf\") \"<id1>\" \"desc\" \"base64\" -1 NIL (\"attachment\" (\"filename\" "
     "\"a.pdf\")) (\"en\" \"de\") \"loc\")"
     " \"mixed\" (\"boundary\" \"xx\") NIL NIL NIL))\r\n"
     "* 3 FETCH (BODY (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100 (NIL \"sub\" NIL NIL NIL NIL NIL NIL NIL NIL) "
     "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 5 1) 4))\r\n"
     "* 4 FETCH (BODYSTRUCTURE (\"text\" \"plain\" oops) UID 4)\r\n",
     {"FETCH-START 1",
      "ATTRIBUTE BODYSTRUCTURE (TEXT/PLAIN (CHARSET=US-ASCII;) id=NIL desc=NIL enc=7BIT octets=3028 lines=92)",
      "FETCH-END", "FETCH-START 2",
      "ATTRIBUTE BODYSTRUCTURE (multipart/mixed (text/plain (charset=utf-8;) id=NIL desc=NIL enc=quoted-printable "
      "octets=20 lines=1)"
      " (application/pdf (name=a.pdf;) id=\"<id1>\" desc=\"desc\" enc=base64 octets=-1 dsp=attachment(filename=a.pdf;) "
      "lang=en,de loc=loc)"
      " (boundary=xx;))",
      "FETCH-END", "FETCH-START 3",
      "ATTRIBUTE BODY (message/rfc822 () id=NIL desc=NIL enc=7bit octets=100 lines=4 {ENVELOPE date=NIL "
      "subject=\"sub\" from=[] sender=[] "
      "reply-to=[] to=[] cc=[] bcc=[] in-reply-to=NIL message-id=NIL} (text/plain () id=NIL desc=NIL enc=7bit octets=5 "
      "lines=1))",
      "FETCH-END", "FETCH-START 4", "ATTRIBUTE BODYSTRUCTURE invalid", "ATTRIBUTE UID 4",
      "FETCH-END malformed: BODYSTRUCTURE: expected '('"}},
    {"uidfetch", "* 7 UIDFETCH (FLAGS (\\Seen))\r\n", {"UIDFETCH-START 7", "ATTRIBUTE FLAGS \\Seen", "FETCH-END"}},
};

INSTANTIATE_TEST_SUITE_P(Table, ResponseParserCases, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string name = info.param.name;
    for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
});

struct ErrorCase {
    std::string input;
    std::string expectedLast;
};

TEST(ResponseParser, RejectsBrokenResponsesWithLineAndOffset) {
    const ErrorCase errors[] = {
        {"A1 MAYBE fine\r\n", "ERROR syntax expected OK, NO or BAD"},
        {"* OK fine\n", "ERROR syntax line ends without carriage return"},
        {"* LIST (\\Noselect) \"ab\" x\r\n", "ERROR syntax hierarchy delimiter must be one character"},
        {"* LIST () \"/\" \"a\r\nb\"\r\n", "ERROR syntax line break or NUL in a quoted string"},
        // Framing faults inside a FETCH response still end the stream.
        {"* 1 FETCH (UID 1\n", "ERROR syntax line ends without carriage return"},
    };
    for (const auto& error : errors) {
        auto items = parseAtEverySplit(error.input);
        ASSERT_FALSE(items.empty());
        EXPECT_EQ(items.back(), error.expectedLast) << error.input;
    }
    ResponseParser parser;
    parser.feed("* LIST (\\Noselect) \"/\" (x)\r\n");
    try {
        parser.next();
        FAIL() << "no error";
    } catch (const ResponseParseError& error) {
        EXPECT_EQ(error.line(), "* LIST (\\Noselect) \"/\" (x)");
        EXPECT_EQ(error.offset(), 23u);
        EXPECT_NE(std::string(error.what()).find("offset 23"), std::string::npos);
    }
    // A failed parser stays failed.
    parser.feed("A1 OK\r\n");
    EXPECT_THROW(parser.next(), ResponseParseError);
}

// A FETCH response that breaks the grammar costs that response only: what
// could be read is delivered, the rest is skipped by its framing (literals
// included, whatever they hold), its end names the fault, and the next
// response is read as usual.
TEST(ResponseParser, AMalformedFetchResponseIsSkippedNotFatal) {
    const Case cases[] = {
        {"message number 0",
         "* 0 FETCH (UID 1)\r\n",
         {"FETCH-START 0", "ATTRIBUTE UID 1", "FETCH-END malformed: message number 0"}},
        {"an attribute value that breaks its grammar is skipped",
         "* 1 FETCH (UID 5 INTERNALDATE NIL RFC822.SIZE x FLAGS (\\Seen))\r\n",
         {"FETCH-START 1", "ATTRIBUTE UID 5", "ATTRIBUTE FLAGS \\Seen",
          "FETCH-END malformed: INTERNALDATE: expected '\"'; RFC822.SIZE: expected a number"}},
        {"a broken shape skips the rest, the literal it announces and the lines after it",
         "* 2 FETCH (UID 2 FLAGS (x)) {14}\r\n(((\r\nA9 OK x\r\n BODY[] {2}\r\nab)\r\n",
         {"FETCH-START 2", "ATTRIBUTE UID 2", "ATTRIBUTE FLAGS x",
          "FETCH-END malformed: expected the end of the line"}},
        {"a response cut short ends at its line",
         "* 3 FETCH (UID 3 BODY[1.0] {1}\r\nx)\r\n* 4 FETCH (UID 4\r\n",
         {"FETCH-START 3", "ATTRIBUTE UID 3", "FETCH-END malformed: section part number 0", "FETCH-START 4",
          "FETCH-END malformed: expected a space or ')' after a FETCH attribute"}},
        {"no attribute list at all", "* 5 FETCH garbage\r\n", {"FETCH-START 5", "FETCH-END malformed: expected '('"}},
    };
    for (const auto& c : cases) {
        auto expected = c.expected;
        expected.push_back("TAGGED A1 OK done");
        EXPECT_EQ(parseAtEverySplit(c.input + "A1 OK done\r\n"), expected) << c.name;
    }
}

TEST(ResponseParser, LimitsHoldAtTheLimitAndRefuseOnePast) {
    auto lastOf = [](const std::string& input, const ParserLimits& limits) {
        return parseAtEverySplit(input, limits).back();
    };
    ParserLimits limits;
    limits.maximumLineLength = 12;
    EXPECT_EQ(lastOf("* 1234 EXISTS\r\n", limits).substr(0, 19), "ERROR lineTooLong r");
    EXPECT_EQ(lastOf("* 123 EXISTS\r\n", limits), "EXISTS 123");

    limits = {};
    limits.maximumLiteralSize = 3;
    EXPECT_EQ(lastOf("* LIST () \"/\" {3}\r\nabc\r\n", limits), "LIST () / abc text=abc");
    EXPECT_EQ(lastOf("* LIST () \"/\" {4}\r\nabcd\r\n", limits), "ERROR literalTooLarge literal too large");
    // Body sections are streamed and bounded by the body limit instead.
    EXPECT_EQ(lastOf("* 1 FETCH (BODY[] {4}\r\nabcd)\r\n", limits), "FETCH-END");

    limits = {};
    limits.maximumBodySize = 4;
    EXPECT_EQ(lastOf("* 1 FETCH (BODY[] {4}\r\nabcd)\r\n", limits), "FETCH-END");
    EXPECT_EQ(lastOf("* 1 FETCH (BODY[] {5}\r\nabcde)\r\n", limits), "ERROR bodyTooLarge FETCH body section too large");

    limits = {};
    limits.maximumNestingDepth = 3;
    const std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    auto nested = [&](int depth) {
        std::string body = leaf;
        for (int i = 1; i < depth; ++i)
            body = "(" + body + " \"mixed\")";
        return "* 1 FETCH (BODYSTRUCTURE " + body + ")\r\n";
    };
    EXPECT_EQ(lastOf(nested(3), limits), "FETCH-END");
    // Too deep costs the one FETCH response, not the stream.
    EXPECT_EQ(lastOf(nested(4) + "A1 OK\r\n", limits), "TAGGED A1 OK ");
    EXPECT_EQ(lastOf("* LIST () \"/\" a (X ((((x)))))\r\n", limits), "ERROR nestingTooDeep lists nested too deep");

    limits = {};
    limits.maximumAttributeCount = 3;
    EXPECT_EQ(lastOf("* FLAGS (a b c)\r\n", limits), "FLAGS a b c");
    EXPECT_EQ(lastOf("* FLAGS (a b c d)\r\n", limits), "ERROR tooManyAttributes too many list items or attributes");
    EXPECT_EQ(lastOf("* 1 FETCH (UID 1 RFC822.SIZE 2 MODSEQ (3))\r\n", limits), "FETCH-END");
    EXPECT_EQ(lastOf("* 1 FETCH (UID 1 RFC822.SIZE 2 MODSEQ (3) UID 1)\r\n", limits),
              "FETCH-END malformed: too many list items or attributes");
}

std::string searchAnswer(const char* keyword, std::uint32_t count) {
    std::string line = std::string("* ") + keyword;
    for (std::uint32_t uid = 1; uid <= count; ++uid)
        line += " " + std::to_string(uid);
    return line + "\r\n";
}

// A UID SEARCH ALL of a mailbox over 10,000 messages once tripped the list
// limit; its numbers are bounded by a limit and a line length of their own.
TEST(ResponseParser, SearchAnswersHaveALimitOfTheirOwn) {
    ParserLimits limits;
    limits.maximumLineLength = 64;
    ResponseParser parser(limits);
    parser.feed(searchAnswer("SEARCH", 20'000));
    parser.feed("* ESEARCH (TAG \"A2\") UID ALL 1:3,5,7,9,11,13,15,17,19,21,23,25,27\r\n");
    parser.feed("A3 OK done\r\n");
    auto search = parser.next();
    ASSERT_TRUE(search);
    auto* data = std::get_if<SearchData>(&std::get<UntaggedData>(*search));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->numbers.size(), 20'000u);
    EXPECT_EQ(data->numbers.back(), 20'000u);
    auto esearch = parser.next();
    ASSERT_TRUE(esearch);
    EXPECT_EQ(std::get<ESearchData>(std::get<UntaggedData>(*esearch)).all->ranges().size(), 13u);
    EXPECT_TRUE(std::holds_alternative<TaggedResponse>(*parser.next()));

    // Other lines keep the ordinary bound.
    EXPECT_EQ(parseAtEverySplit("* FLAGS (" + std::string(60, 'a') + ")\r\n", limits).back().substr(0, 17),
              "ERROR lineTooLong");

    limits = {};
    limits.maximumSearchResultCount = 3;
    EXPECT_EQ(parseAtEverySplit(searchAnswer("SEARCH", 3), limits).back(), "SEARCH 1 2 3");
    EXPECT_EQ(parseAtEverySplit(searchAnswer("SEARCH", 4), limits).back(),
              "ERROR tooManySearchResults too many search results");
    EXPECT_EQ(parseAtEverySplit("* ESEARCH ALL 1,3,5,7\r\n", limits).back(),
              "ERROR tooManySearchResults too many search results");
    limits.maximumLineLength = 8;
    EXPECT_EQ(
        parseAtEverySplit("* SEARCH 1111111111 2 3 " + std::string(30, '4') + "\r\n", limits).back().substr(0, 17),
        "ERROR lineTooLong");
}

// After any error the parser is terminal: it reports the same error, holds
// none of what follows, and the session closes the connection on it.
TEST(ResponseParser, AnErrorIsTerminalAndHoldsNothingMore) {
    ParserLimits limits;
    limits.maximumSearchResultCount = 2;
    ResponseParser parser(limits);
    parser.feed("* SEARCH 1 2 3\r\n");
    EXPECT_THROW(parser.next(), ResponseParseError);
    ASSERT_TRUE(parser.failure());
    EXPECT_EQ(parser.failure()->kind(), ResponseParseError::Kind::tooManySearchResults);
    auto held = parser.bufferedSize();
    parser.feed(std::string(1 << 20, 'x'));
    EXPECT_EQ(parser.bufferedSize(), held);
    try {
        parser.next();
        FAIL() << "no error";
    } catch (const ResponseParseError& error) {
        EXPECT_EQ(error.kind(), ResponseParseError::Kind::tooManySearchResults);
    }
}

// Numbers one past what their type holds are refused, never wrapped.
TEST(ResponseParser, NumbersPastTheirTypeAreRefused) {
    const std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" ";
    EXPECT_EQ(parseAtEverySplit("* 1 FETCH (BODY " + leaf + "9223372036854775807 1))\r\n").back(), "FETCH-END");
    // A structure that cannot be read is skipped, as any malformed one is.
    EXPECT_EQ(parseAtEverySplit("* 1 FETCH (BODYSTRUCTURE " + leaf + "-9999999999999999999 1))\r\n").back(),
              "FETCH-END malformed: BODYSTRUCTURE: number out of range");
    EXPECT_EQ(parseAtEverySplit("* 4294967296 EXISTS\r\n").back(), "ERROR syntax number out of range");
    EXPECT_EQ(parseAtEverySplit("* 1 FETCH (UID 4294967296)\r\n").back(),
              "FETCH-END malformed: UID: number out of range");
    EXPECT_EQ(parseAtEverySplit("* SEARCH 4294967296\r\n").back(), "ERROR syntax number out of range");
}

TEST(ResponseParser, StreamsALargeBodyWithoutHoldingIt) {
    ResponseParser parser;
    const std::size_t size = 4 * 1024 * 1024;
    parser.feed("* 1 FETCH (BODY[] {" + std::to_string(size) + "}\r\n");
    std::size_t received = 0;
    std::size_t maximumBuffered = 0;
    std::string chunk(64 * 1024, 'x');
    bool ended = false;
    for (std::size_t sent = 0; sent < size; sent += chunk.size()) {
        parser.feed(chunk);
        while (auto item = parser.next()) {
            if (auto* event = std::get_if<FetchEvent>(&*item)) {
                if (auto* bytes = std::get_if<SectionBytes>(event)) received += bytes->bytes.size();
            }
        }
        maximumBuffered = std::max(maximumBuffered, parser.bufferedSize());
    }
    parser.feed(" UID 3)\r\n");
    while (auto item = parser.next()) {
        if (auto* event = std::get_if<FetchEvent>(&*item)) ended = ended || std::holds_alternative<FetchEnd>(*event);
    }
    EXPECT_EQ(received, size);
    EXPECT_TRUE(ended);
    EXPECT_LE(maximumBuffered, chunk.size());
}

} // namespace
} // namespace ostrel::imap
