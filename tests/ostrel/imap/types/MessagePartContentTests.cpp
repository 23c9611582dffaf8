#include "ostrel/imap/codec/ResponseParser.h"
#include "ostrel/imap/types/MessagePart.h"

#include <gtest/gtest.h>

namespace ostrel::imap {
namespace {

MessagePart part(std::string contentType, std::optional<std::string> encoding, std::optional<std::string> data = {}) {
    MessagePart part;
    part.section = {1};
    part.contentType = std::move(contentType);
    part.encoding = std::move(encoding);
    part.data = std::move(data);
    return part;
}

TEST(MessagePartContent, DecodedDataByTransferEncoding) {
    const std::string hello = "Hello, world! Hello, world! Hello, world! Hello, world! Hello, world!!";
    const std::string encoded = "SGVsbG8sIHdvcmxkISBIZWxsbywgd29ybGQhIEhlbGxvLCB3b3JsZCEgSGVsbG8sIHdvcmxkISBI"
                                "ZWxsbywgd29ybGQhIQ==";
    struct Case {
        const char* name;
        MessagePart part;
        std::string input;
        std::string expected;
    } cases[] = {
        {"no encoding", part("text/plain", std::nullopt), "=41", "=41"},
        {"7bit", part("text/plain", "7BIT"), "=41", "=41"},
        {"base64 in capitals", part("application/pdf", "BASE64"), encoded, hello},
        {"base64 in 76-character lines", part("application/pdf", "base64"),
         encoded.substr(0, 76) + "\r\n" + encoded.substr(76), hello},
        {"base64 without its padding", part("application/pdf", "base64"), "SGk", "Hi"},
        {"broken base64 comes back unchanged", part("application/pdf", "base64"), "S", "S"},
        {"quoted-printable in ISO-8859-1 becomes UTF-8", part("text/plain; charset=ISO-8859-1", "quoted-printable"),
         "Gr=FC=DFe=\r\n aus K=F6ln",
         "Gr\xC3\xBC\xC3\x9F"
         "e aus K\xC3\xB6ln"},
        {"quoted-printable without charset is UTF-8", part("text/plain", "Quoted-Printable"), "=C3=A9t=C3=A9",
         "\xC3\xA9t\xC3\xA9"},
        {"broken quoted-printable decodes leniently", part("text/plain", "quoted-printable"), "a=ZZb=41", "a=ZZbA"},
        {"unknown encodings are left alone", part("text/plain", "x-uuencode"), "begin 644 x", "begin 644 x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.part.decodedData(c.input), c.expected) << c.name;
    EXPECT_FALSE(part("text/plain", "base64").decodedContent());
    EXPECT_EQ(part("text/plain", "base64", "SGk=").decodedContent(), "Hi");
}

TEST(MessagePartContent, TextContent) {
    struct Case {
        const char* name;
        MessagePart part;
        std::optional<std::string> expected;
    } cases[] = {
        {"not fetched", part("text/plain", std::nullopt), std::nullopt},
        {"plain UTF-8", part("text/plain", "8bit", "caf\xC3\xA9"), "caf\xC3\xA9"},
        {"base64 UTF-8", part("text/plain", "base64", "Y2Fmw6k="), "caf\xC3\xA9"},
        // Read in its declared charset, not shown as its base64 form.
        {"base64 Latin-1", part("text/plain; charset=iso-8859-1", "base64", "Y2Fm6Q=="), "caf\xC3\xA9"},
        {"quoted-printable", part("text/plain; charset=utf-8", "quoted-printable", "caf=C3=A9"), "caf\xC3\xA9"},
        {"binary that is no text", part("application/octet-stream", "binary", "\xFF\xFE\x00"), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.part.textContent(), c.expected) << c.name;
}

TEST(MessagePartContent, CharsetParameter) {
    EXPECT_EQ(charsetParameter("text/plain; charset=utf-8"), "utf-8");
    EXPECT_EQ(charsetParameter("text/plain; charset=ISO-8859-1; format=flowed"), "ISO-8859-1");
    EXPECT_FALSE(charsetParameter("text/plain; charset=\"utf-8\""));
    EXPECT_FALSE(charsetParameter("text/plain; CHARSET=utf-8"));
    EXPECT_FALSE(charsetParameter("text/plain"));
}

TEST(MessagePartContent, SuggestedFilename) {
    auto named = [](std::optional<std::string> filename, std::string contentType = "application/pdf",
                    Section section = {1}) {
        MessagePart part;
        part.section = std::move(section);
        part.contentType = std::move(contentType);
        part.filename = std::move(filename);
        return part.suggestedFilename();
    };
    EXPECT_EQ(named("../etc/pass:wd.pdf"), "..etcpasswd.pdf");
    EXPECT_EQ(named("a<b>|c?*\"%.txt"), "abc.txt");
    EXPECT_EQ(named("tab\tand\x01"
                    "ctl.txt"),
              "tabandctl.txt");
    EXPECT_EQ(named(std::nullopt, "application/pdf", {2, 1}), "part_2_1.pdf");
    EXPECT_EQ(named("", "application/x-nothing-known", {2, 1}), "part_2_1.dat");
    // Parameters are part of the looked-up type.
    EXPECT_EQ(named(std::nullopt, "text/plain; charset=utf-8", {3}), "part_3.dat");
    // A name of dots alone would name a folder.
    EXPECT_EQ(named("..", "application/x-nothing-known", {1}), "part_1.dat");
    EXPECT_EQ(named("/", "application/x-nothing-known", {1}), "part_1.dat");
}

TEST(MessagePartContent, Descriptions) {
    auto bare = part("text/plain", std::nullopt);
    bare.section = {1, 2};
    EXPECT_EQ(bare.description(), "Part #1.2\nContent-Type: text/plain\n\n\n\nNo data");
    auto full = part("image/png", "base64", "abc");
    full.disposition = "inline";
    full.filename = "a.png";
    full.contentId = "<c@x>";
    EXPECT_EQ(full.description(),
              "Part #1\nContent-Type: image/png\nContent-Disposition: inline\nFilename: a.png\nContent-ID: <c@x>\n"
              "Data size: 3 bytes");

    ResponseParser parser;
    parser.feed("* 1 FETCH (BODYSTRUCTURE (((\"text\" \"plain\" NIL NIL NIL \"7bit\" 1 1)"
                "(\"text\" \"html\" NIL NIL NIL \"7bit\" 1 1) \"alternative\")"
                "(\"image\" \"png\" NIL NIL NIL \"base64\" 1) \"mixed\"))\r\n");
    parser.next();
    auto item = parser.next();
    const auto& structure =
        *std::get<BodyStructureAttribute>(std::get<FetchAttribute>(std::get<FetchEvent>(*item))).structure;
    EXPECT_EQ(describeBodyStructure(structure),
              "\u2514\u2500\u2500 multipart/mixed \u2190 part: (entire message, unnumbered)\n"
              "    \u251C\u2500\u2500 multipart/alternative \u2190 part 1\n"
              "    \u2502   \u251C\u2500\u2500 text/plain \u2190 part 1.1\n"
              "    \u2502   \u2514\u2500\u2500 text/html \u2190 part 1.2\n"
              "    \u2514\u2500\u2500 image/png \u2190 part 2");
}

} // namespace
} // namespace ostrel::imap
