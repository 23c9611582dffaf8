#include "ostrel/imap/types/MessagePart.h"

#include "ostrel/imap/codec/ResponseParser.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

BodyStructure structureOf(const std::string& body) {
    ResponseParser parser;
    parser.feed("* 1 FETCH (BODYSTRUCTURE " + body + ")\r\n");
    parser.next();
    auto item = parser.next();
    return *std::get<BodyStructureAttribute>(std::get<FetchAttribute>(std::get<FetchEvent>(*item))).structure;
}

// section, type, disposition, file name, Content-ID, encoding and size.
std::string summary(const std::vector<MessagePart>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += " | ";
        out += part.sectionText() + " " + part.contentType + " " + part.disposition.value_or("-") + " " +
               part.filename.value_or("-") + " " + part.contentId.value_or("-") + " " + part.encoding.value_or("-") +
               " " + std::to_string(part.encodedSize);
    }
    return out;
}

TEST(MessagePartFlattening, LeafFields) {
    const std::string text = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)";
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
    } cases[] = {
        {"a single part is section 1, without charset suffix", text, "1 text/plain - - - 7bit 3"},
        {"nested multiparts number their leaves",
         "((" + text +
             "(\"text\" \"html\" (\"CHARSET\" \"utf-8\") NIL NIL \"qp\" 5 1) \"alternative\")"
             "(\"image\" \"png\" NIL \"<c@x>\" NIL \"base64\" 9) \"mixed\")",
         "1.1 text/plain - - - 7bit 3 | 1.2 text/html; charset=utf-8 - - - qp 5 | 2 image/png - - <c@x> base64 9"},
        {"the disposition's file name wins over the type's name",
         "(\"application\" \"pdf\" (\"name\" \"n.pdf\") NIL NIL \"base64\" 10 NIL (\"attachment\" (\"filename\" "
         "\"d.pdf\")) NIL)",
         "1 application/pdf attachment d.pdf - base64 10"},
        {"an empty disposition file name falls back to the type's name",
         "(\"application\" \"pdf\" (\"NAME\" \"n.pdf\") NIL NIL \"base64\" 10 NIL (\"inline\" (\"FILENAME\" \"\")) "
         "NIL)",
         "1 application/pdf inline n.pdf - base64 10"},
        {"an encoded-word name is decoded",
         "(\"application\" \"pdf\" (\"name\" \"=?UTF-8?Q?r=C3=A9sum=C3=A9.pdf?=\") NIL NIL \"base64\" 1)",
         "1 application/pdf - r\xC3\xA9sum\xC3\xA9.pdf - base64 1"},
        {"a name that decodes to nothing stays raw",
         "(\"application\" \"pdf\" (\"name\" \"=?UTF-8?Q?"
         "?=\") NIL NIL \"base64\" 1)",
         "1 application/pdf - =?UTF-8?Q?"
         "?= - base64 1"},
        {"empty Content-ID and encoding are absent, a negative size is 0",
         "(\"application\" \"x\" NIL \"\" NIL \"\" -1)", "1 application/x - - - - 0"},
        {"an encapsulated message is one leaf",
         "(" + text +
             "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 100 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) "
             "((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) "
             "\"alternative\") 5) \"mixed\")",
         "1 text/plain - - - 7bit 3 | 2 message/rfc822 - - - 7bit 100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(summary(MessagePart::flattenedParts(structureOf(c.body))), c.expected) << c.name;
}

// RFC 2231 names were once ignored, so such attachments came without a name
// (or with the ASCII fall-back beside them).
TEST(MessagePartFlattening, FileNamesInTheirExtendedForms) {
    auto nameOf = [](const std::string& typeParameters, const std::string& dispositionParameters) {
        auto body = "(\"application\" \"pdf\" " + typeParameters + " NIL NIL \"base64\" 1 NIL (\"attachment\" " +
                    dispositionParameters + ") NIL)";
        return MessagePart::flattenedParts(structureOf(body)).front().filename.value_or("-");
    };
    struct Case {
        const char* name;
        const char* type;
        const char* disposition;
        std::string expected;
    } cases[] = {
        {"filename* wins over the fall-back beside it", "NIL",
         "(\"filename\" \"r_sum_.pdf\" \"filename*\" \"UTF-8''r%C3%A9sum%C3%A9.pdf\")", "r\xC3\xA9sum\xC3\xA9.pdf"},
        {"continuations, extended and plain, in any order", "NIL",
         "(\"FILENAME*1\" \" report\" \"filename*0*\" \"utf-8'en'%E2%82%AC\" \"filename*2*\" \"%20%C3%A9.pdf\")",
         "\xE2\x82\xAC report \xC3\xA9.pdf"},
        {"plain continuations only", "NIL", "(\"filename*0\" \"long \" \"filename*1\" \"name.txt\")", "long name.txt"},
        {"a gap ends the continuations", "NIL", "(\"filename*0\" \"a\" \"filename*2\" \"c\")", "a"},
        {"a legacy charset through ICU", "NIL", "(\"filename*\" \"iso-8859-1''caf%E9.txt\")", "caf\xC3\xA9.txt"},
        {"a charset with a language suffix", "NIL", "(\"filename*\" \"ISO-8859-1*de''%FC.txt\")", "\xC3\xBC.txt"},
        {"bytes the charset refuses are replaced, the rest kept", "NIL", "(\"filename*\" \"utf-8''a%FFb%zz\")",
         "a\xEF\xBF\xBD"
         "b%zz"},
        {"name* of the type when the disposition has none", "(\"name*\" \"UTF-8''%E6%97%A5.txt\")", "NIL",
         "\xE6\x97\xA5.txt"},
        {"the decoded value is not read again as an encoded word", "NIL",
         "(\"filename*\" \"UTF-8''%3D%3FUTF-8%3FQ%3Fx%3F%3D\")", "=?UTF-8?Q?x?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(nameOf(c.type, c.disposition), c.expected) << c.name;
}

TEST(MessagePartFlattening, LimitsAtAndPastTheLimit) {
    const std::string leaf = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)";
    auto nested = [&](int levels) {
        auto body = leaf;
        for (int i = 0; i < levels; ++i)
            body = "(" + body + " \"mixed\")";
        return structureOf(body);
    };
    auto kindAndLimit = [](const BodyStructure& structure, int depth, int count) -> std::string {
        try {
            return std::to_string(MessagePart::flattenedParts(structure, {}, depth, count).size());
        } catch (const MessagePartStructureError& error) {
            return (error.kind() == MessagePartStructureError::Kind::maximumDepthExceeded ? "depth " : "count ") +
                   std::to_string(error.limit());
        }
    };
    EXPECT_EQ(kindAndLimit(nested(3), 3, 512), "1");
    EXPECT_EQ(kindAndLimit(nested(4), 3, 512), "depth 3");
    std::string wide = "(";
    for (int i = 0; i < 5; ++i)
        wide += leaf;
    EXPECT_EQ(kindAndLimit(structureOf(wide + " \"mixed\")"), 32, 5), "5");
    EXPECT_EQ(kindAndLimit(structureOf(wide + leaf + " \"mixed\")"), 32, 5), "count 5");
    EXPECT_TRUE(MessagePart::flattenedPartsOrEmpty(nested(33)).empty());
}

} // namespace
} // namespace ostrel::imap
