#include "ostrel/imap/commands/FetchMessageInfoHandler.h"

#include "ostrel/log/MailLogger.h"

#include "HandlerOutcome.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel::imap {
namespace {

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& item : items)
        out += (out.empty() ? "" : "|") + item;
    return out;
}

std::string seconds(const std::optional<mime::MailTime>& time) {
    if (!time) return "-";
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count());
}

// One line per summary with every field, so a table row states it all.
std::string render(std::vector<MessageInfo>& infos) {
    std::string out;
    for (const auto& info : infos) {
        if (!out.empty()) out += "\n";
        out += "#" + std::to_string(info.sequenceNumber.value);
        out += " uid=" + (info.uid ? std::to_string(info.uid->value) : "-");
        if (info.subject) out += " subject=" + *info.subject;
        if (info.from) out += " from=" + *info.from;
        if (!info.to.empty()) out += " to=" + joined(info.to);
        if (!info.cc.empty()) out += " cc=" + joined(info.cc);
        if (!info.bcc.empty()) out += " bcc=" + joined(info.bcc);
        if (info.date) out += " date=" + seconds(info.date);
        if (info.internalDate) out += " internal=" + seconds(info.internalDate);
        if (info.messageId) out += " id=" + *info.messageId;
        if (!info.flags.empty()) {
            std::vector<std::string> flags;
            for (const auto& flag : info.flags)
                flags.push_back(flag.description());
            out += " flags=" + joined(flags);
        }
        for (const auto& part : info.parts)
            out += " part=" + part.sectionText() + ":" + part.contentType;
        if (info.additionalFields) {
            out += " fields={";
            for (const auto& [name, value] : *info.additionalFields)
                out += name + "=" + value + ";";
            out += "}";
        }
        if (info.headerSectionWasTruncated) out += " truncated";
        if (info.responseError) out += " error=" + *info.responseError;
    }
    return out;
}

std::function<std::unique_ptr<FetchMessageInfoHandler>()> maker(AskedMessages asked, SummaryLimits limits) {
    return [asked, limits] { return std::make_unique<FetchMessageInfoHandler>("A1", asked, limits); };
}

std::string runWhole(std::string_view transcript, AskedMessages asked, SummaryLimits limits = {}) {
    return testing::runInPieces<FetchMessageInfoHandler>(transcript, {}, maker(std::move(asked), limits), render);
}

// The outcome of the transcript, the same at every split point.
std::string run(std::string_view transcript, AskedMessages asked, SummaryLimits limits = {}) {
    return testing::runAtEverySplit<FetchMessageInfoHandler>(transcript, maker(std::move(asked), limits), render);
}

AskedMessages uids(std::int64_t first, std::int64_t last) {
    AskedMessages asked;
    asked.numbers.insert(first, last);
    return asked;
}

// A header section literal: "BODY[HEADER.FIELDS (...)] {n}\r\n" + bytes.
std::string headerSection(const std::string& bytes) {
    return "BODY[HEADER.FIELDS (REPLY-TO REFERENCES)] {" + std::to_string(bytes.size()) + "}\r\n" + bytes;
}

struct InfoCase {
    const char* name;
    std::string transcript;
    std::string expected;
};

class FetchMessageInfoHandlerTest : public ::testing::Test {
protected:
    // The date warnings are expected here.
    void SetUp() override { log::labelledLogger("Ostrel.IMAP.FetchMessageInfoHandler")->set_level(spdlog::level::err); }
};

TEST_F(FetchMessageInfoHandlerTest, BuildsSummariesFromTheFetchStream) {
    const std::string envelope = "ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" \"=?UTF-8?Q?Gr=C3=BC=C3=9Fe?=\" "
                                 "((\"=?UTF-8?Q?J=C3=B6rg?=\" NIL \"joerg\" \"example.org\")) NIL NIL "
                                 "((NIL NIL \"ann\" \"example.com\")(NIL NIL \"team\" NIL)(\"Bo\" NIL \"bo\" "
                                 "\"x.org\")(NIL NIL \"cy\" \"x.org\")(NIL NIL NIL NIL)) "
                                 "((NIL NIL NIL \"host\")) NIL NIL \"<id@x>\")";
    const InfoCase cases[] = {
        {"a summary with everything, in any attribute order",
         "* 3 FETCH (FLAGS (\\seen \\SEEN \\Recent $Forwarded) " + envelope +
             " BODYSTRUCTURE ((\"text\" \"plain\" (\"CHARSET\" \"utf-8\") NIL NIL \"7bit\" 3 1)"
             "(\"image\" \"png\" (\"name\" \"a.png\") NIL NIL \"base64\" 10) \"mixed\") UID 7)\r\n"
             "A1 OK done\r\n",
         "#3 uid=7 subject=Gr\xC3\xBC\xC3\x9F"
         "e from=\"J\xC3\xB6rg\" <joerg@example.org> "
         "to=ann@example.com|team: \"Bo\" <bo@x.org>, cy@x.org cc=@host date=760686745 id=<id@x> "
         "flags=seen|seen|\\Recent|$Forwarded part=1:text/plain; charset=utf-8 part=2:image/png"},
        {"an unreadable envelope date falls back to INTERNALDATE",
         "* 1 FETCH (UID 5 ENVELOPE (\"someday\" NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
         "INTERNALDATE \"07-Feb-1994 21:52:25 -0800\")\r\nA1 OK\r\n",
         "#1 uid=5 date=760686745 internal=760686745"},
        {"a readable envelope date replaces an earlier INTERNALDATE",
         "* 1 FETCH (UID 5 INTERNALDATE \"08-Feb-1994 21:52:25 -0800\" "
         "ENVELOPE (\"Mon, 7 Feb 1994 21:52:25 -0800\" NIL NIL NIL NIL NIL NIL NIL NIL NIL))\r\nA1 OK\r\n",
         "#1 uid=5 date=760686745 internal=760773145"},
        {"unsolicited FETCH responses about other messages are left out and do not count",
         "* 9 FETCH (FLAGS (\\Deleted))\r\n"
         "* 1 FETCH (UID 5 FLAGS ())\r\n"
         "* 8 FETCH (UID 40 FLAGS (\\Seen))\r\n"
         "* 2 FETCH (UID 6 FLAGS (\\Flagged))\r\n"
         "A1 OK\r\n",
         "#1 uid=5\n#2 uid=6 flags=flagged"},
        {"listed header fields, folded, repeated, empty, misspelt",
         "* 1 FETCH (UID 5 " +
             headerSection("reply-to: a@x\r\nReferences: <1@x>\r\n \t<2@x>\r\nREFERENCES: <3@x>\r\n"
                           "In-Reply-To:   \r\nAutocrypt : nope\r\nSubject: skipped\r\n continued\r\n\r\n") +
             ")\r\nA1 OK\r\n",
         "#1 uid=5 fields={REFERENCES=<1@x> <2@x>, <3@x>;REPLY-TO=a@x;}"},
        {"a header section without listed fields leaves the table absent",
         "* 1 FETCH (UID 5 " + headerSection("Subject: x\r\n\r\n") + ")\r\nA1 OK\r\n", "#1 uid=5"},
        {"a Latin-1 header section is read as Latin-1",
         "* 1 FETCH (UID 5 " + headerSection("Reply-To: J\xF6rg <j@x>\r\n") + ")\r\nA1 OK\r\n",
         "#1 uid=5 fields={REPLY-TO=J\xC3\xB6rg <j@x>;}"},
        {"a malformed response costs only its own message, which keeps what could be read",
         "* 1 FETCH (UID 5 BODYSTRUCTURE (\"text\" \"plain\" oops))\r\n"
         "* 2 FETCH (UID 6 INTERNALDATE NIL FLAGS (\\Seen))\r\n"
         "* 3 FETCH (UID 7 FLAGS ())\r\n"
         "A1 OK\r\n",
         "#1 uid=5 error=Malformed FETCH response: BODYSTRUCTURE: expected '('\n"
         "#2 uid=6 flags=seen error=Malformed FETCH response: INTERNALDATE: expected '\"'\n"
         "#3 uid=7"},
        {"the body structure of an unsolicited response does not fail the page",
         "* 4 FETCH (UID 99 BODYSTRUCTURE (\"text\" \"plain\" oops))\r\n* 1 FETCH (UID 5)\r\nA1 OK\r\n", "#1 uid=5"},
        {"a second response about an asked message updates its summary, in either order",
         "* 1 FETCH (UID 5 FLAGS (\\Seen))\r\n"
         "* 1 FETCH (UID 5 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) " +
             headerSection("Reply-To: a\r\n") +
             ")\r\n"
             "* 2 FETCH (UID 6 ENVELOPE (NIL \"t\" NIL NIL NIL NIL NIL NIL NIL NIL) FLAGS ())\r\n"
             "* 2 FETCH (FLAGS (\\Deleted) UID 6)\r\n"
             "A1 OK\r\n",
         "#1 uid=5 subject=s flags=seen fields={REPLY-TO=a;}\n#2 uid=6 subject=t flags=deleted"},
        {"a refusal carries the status", "* 1 FETCH (UID 5)\r\nA1 NO [SERVERBUG] broken\r\n",
         "ERROR Fetch failed: NO [SERVERBUG] broken"},
        {"BYE ends the command", "* BYE going away\r\n",
         "ERROR Connection failed: Server terminated connection: going away"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(run(c.transcript, uids(5, 7)), c.expected) << c.name;
}

TEST_F(FetchMessageInfoHandlerTest, AStructureOverTheMimeLimitsIsReportedForItsMessageOnly) {
    SummaryLimits limits;
    limits.maximumDepth = 1;
    const std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    const std::string transcript = "* 1 FETCH (UID 5 BODYSTRUCTURE ((" + leaf + " \"mixed\") \"mixed\"))\r\n" +
                                   "* 2 FETCH (UID 6 BODYSTRUCTURE (" + leaf + " \"mixed\"))\r\nA1 OK\r\n";
    EXPECT_EQ(run(transcript, uids(5, 6), limits),
              "#1 uid=5 error=MIME structure exceeds safe complexity limits\n#2 uid=6 part=1:text/plain");
}

// The summary's INTERNALDATE must read as a mail date's components do,
// impossible dates and the clock's range included.
TEST(FetchMessageInfoHandler, InternalDatesAgreeWithTheCalendar) {
    const InternalDate cases[] = {
        {1994, 2, 7, 21, 52, 25, -480}, {2024, 2, 29, 0, 0, 0, 0},     {2023, 2, 29, 0, 0, 0, 0},
        {1900, 2, 29, 12, 0, 0, 0},     {2000, 2, 29, 12, 0, 0, 0},    {2021, 4, 31, 0, 0, 0, 0},
        {2021, 12, 31, 23, 59, 60, 0},  {2021, 6, 30, 23, 59, 61, 60}, {2021, 1, 1, 24, 0, 0, 0},
        {2021, 1, 1, 0, 60, 0, 0},      {2021, 1, 1, 0, 0, 0, 1080},   {2021, 1, 1, 0, 0, 0, -1081},
        {2021, 13, 1, 0, 0, 0, 0},      {2021, 0, 1, 0, 0, 0, 0},      {2021, 1, 0, 0, 0, 0, 0},
        {1970, 1, 1, 0, 0, 0, 0},       {1969, 12, 31, 23, 59, 59, 0}, {1677, 6, 1, 0, 0, 0, 0},
        {1700, 3, 1, 0, 0, 0, 0},       {2261, 1, 1, 0, 0, 0, 0},      {2263, 1, 1, 0, 0, 0, 0},
        {9999, 12, 31, 23, 59, 59, 0},  {1, 1, 1, 0, 0, 0, 0},
    };
    for (const auto& date : cases) {
        EXPECT_EQ(seconds(date.time()), seconds(mime::dateFromComponents(date.year, date.month, date.day, date.hour,
                                                                         date.minute, date.second, date.zoneMinutes)))
            << date.text();
    }
}

TEST(FetchMessageInfoHandler, SequenceFetchesJudgeBySequenceNumber) {
    AskedMessages asked;
    asked.numbers.insert(2, 3);
    asked.byUID = false;
    EXPECT_EQ(run("* 1 FETCH (FLAGS (\\Seen))\r\n* 2 FETCH (UID 10)\r\n* 3 FETCH (FLAGS ())\r\nA1 OK\r\n", asked),
              "#2 uid=10\n#3 uid=-");
}

TEST(FetchMessageInfoHandler, RetainedMessageLimitCountsOnlyAskedMessages) {
    auto page = [](int asked, int unsolicited) {
        std::string transcript;
        for (int i = 1; i <= unsolicited; ++i) {
            transcript += "* " + std::to_string(500 + i) + " FETCH (UID " + std::to_string(5000 + i) + " FLAGS ())\r\n";
        }
        for (int i = 1; i <= asked; ++i) {
            transcript += "* " + std::to_string(i) + " FETCH (UID " + std::to_string(i) + " FLAGS ())\r\n";
        }
        return transcript + "A1 OK\r\n";
    };
    auto summaries = runWhole(page(32, 40), uids(1, 100));
    EXPECT_EQ(std::count(summaries.begin(), summaries.end(), '#'), 32);
    EXPECT_EQ(runWhole(page(33, 0), uids(1, 100)),
              "ERROR Fetch failed: FETCH response exceeded the retained-message limit");
    // The same at a low limit, at every split point; repeated responses
    // about a message of the page count once.
    SummaryLimits two;
    two.maximumMessages = 2;
    EXPECT_EQ(run(page(2, 3), uids(1, 100), two), "#1 uid=1\n#2 uid=2");
    EXPECT_EQ(
        run("* 1 FETCH (UID 1 FLAGS ())\r\n* 2 FETCH (UID 2 FLAGS ())\r\n* 1 FETCH (UID 1 FLAGS (\\Seen))\r\nA1 OK\r\n",
            uids(1, 100), two),
        "#1 uid=1 flags=seen\n#2 uid=2");
    EXPECT_EQ(run(page(3, 0), uids(1, 100), two),
              "ERROR Fetch failed: FETCH response exceeded the retained-message limit");
}

TEST(FetchMessageInfoHandler, HeaderByteLimitAtAndPastTheLimit) {
    const std::string section = "Reply-To: a@x\r\n"; // 15 bytes
    SummaryLimits limits;
    limits.maximumHeaderBytes = section.size();
    auto transcript = [&](const std::string& bytes) {
        return "* 1 FETCH (UID 5 " + headerSection(bytes) + ")\r\nA1 OK\r\n";
    };
    EXPECT_EQ(run(transcript(section), uids(5, 5), limits), "#1 uid=5 fields={REPLY-TO=a@x;}");
    EXPECT_EQ(run(transcript(section + " "), uids(5, 5), limits), "#1 uid=5 truncated");
    // The default limit, whole.
    std::string big = "Reply-To: a@x\r\n" + std::string(262'144 - 17, 'x') + "\r\n";
    EXPECT_EQ(runWhole(transcript(big), uids(5, 5)), "#1 uid=5 fields={REPLY-TO=a@x;}");
    EXPECT_EQ(runWhole(transcript(big + "y"), uids(5, 5)), "#1 uid=5 truncated");
}

TEST(FetchMessageInfoHandler, HeaderLineLimit) {
    std::string lines;
    for (int i = 0; i < 4096; ++i)
        lines += i % 2 ? " <" + std::to_string(i) + "@x>\r\n" : "References: r\r\n";
    auto parsed = FetchMessageInfoHandler::parseHeaderFields(lines);
    EXPECT_FALSE(parsed.truncated);
    EXPECT_TRUE(parsed.fields.at("REFERENCES").ends_with("r <4095@x>"));
    parsed = FetchMessageInfoHandler::parseHeaderFields(lines + "Reply-To: a@x\r\n");
    EXPECT_TRUE(parsed.truncated);
    EXPECT_TRUE(parsed.fields.empty());
    // Unlisted lines do not count.
    EXPECT_FALSE(FetchMessageInfoHandler::parseHeaderFields(lines + "Subject: s\r\n").truncated);

    SummaryLimits limits;
    limits.maximumHeaderLines = 2;
    EXPECT_EQ(
        run("* 1 FETCH (UID 5 " + headerSection("Reply-To: a\r\n b\r\n c\r\n") + ")\r\nA1 OK\r\n", uids(5, 5), limits),
        "#1 uid=5 fields={} truncated");
}

} // namespace
} // namespace ostrel::imap
