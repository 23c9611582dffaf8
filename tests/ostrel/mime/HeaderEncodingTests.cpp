#include "ostrel/mime/HeaderEncoding.h"

#include "ostrel/mime/Base64.h"
#include "ostrel/mime/MimeFields.h"
#include "ostrel/mime/QuotedPrintable.h"
#include "ostrel/text/Unicode.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace ostrel::mime {
namespace {

std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find(' ', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Lengths of the CRLF-separated lines of a text.
std::vector<std::size_t> lineLengths(const std::string& text) {
    std::vector<std::size_t> lengths;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find("\r\n", start);
        if (end == std::string::npos) {
            end = text.size();
        }
        lengths.push_back(end - start);
        start = end + 2;
    }
    return lengths;
}

TEST(HeaderEncoding, EncodedWords) {
    EXPECT_EQ(encodeHeaderText("Hello"), "Hello");
    EXPECT_EQ(encodeHeaderText("=?UTF-8?B?x?="), "=?UTF-8?B?x?=");
    EXPECT_EQ(encodeHeaderText(std::string(900, 'w')), std::string(900, 'w'));
    EXPECT_TRUE(encodeHeaderText("a " + std::string(901, 'w')).starts_with("=?UTF-8?B?"));
    EXPECT_EQ(encodeHeaderText("Gr\xC3\xBC\xC3\x9F"
                               "e"),
              "=?UTF-8?B?R3LDvMOfZQ==?=");

    std::string hundredLetters;
    for (int i = 0; i < 100; ++i) {
        hundredLetters += "\xC3\xA4";
    }
    const auto encoded = words(encodeHeaderText(hundredLetters));
    ASSERT_EQ(encoded.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(encoded[i].size(), 68u);
        EXPECT_EQ(base64DecodedIgnoringUnknown(encoded[i].substr(10, 56))->size(), 42u);
    }
    EXPECT_EQ(base64DecodedIgnoringUnknown(encoded[4].substr(10, encoded[4].size() - 12))->size(), 32u);

    // A family emoji with skin tones: one grapheme of more than 42 bytes.
    const std::string family =
        "\xF0\x9F\x91\xA8\xF0\x9F\x8F\xBB\xE2\x80\x8D\xF0\x9F\x91\xA9\xF0\x9F\x8F\xBC\xE2\x80\x8D"
        "\xF0\x9F\x91\xA7\xF0\x9F\x8F\xBD\xE2\x80\x8D\xF0\x9F\x91\xA6\xF0\x9F\x8F\xBE\xE2\x80\x8D\xF0\x9F\x91\xB6";
    ASSERT_GT(family.size(), 42u);
    const auto emoji = words(encodeHeaderText("a" + family + "b"));
    ASSERT_EQ(emoji.size(), 3u);
    EXPECT_EQ(*base64DecodedIgnoringUnknown(emoji[1].substr(10, emoji[1].size() - 12)), family);
}

TEST(HeaderEncoding, Folding) {
    const std::string longWord(80, 'x');
    EXPECT_EQ(foldHeaderLine("Subject: " + longWord, 78), "Subject:\r\n " + longWord);
    const std::string exact = "Subject: " + std::string(69, 'a');
    ASSERT_EQ(exact.size(), 78u);
    EXPECT_EQ(foldHeaderLine(exact, 78), exact);
    const std::string over = "Subject: " + std::string(30, 'a') + " " + std::string(39, 'b');
    ASSERT_EQ(over.size(), 79u);
    EXPECT_EQ(foldHeaderLine(over, 78), "Subject: " + std::string(30, 'a') + "\r\n " + std::string(39, 'b'));
    EXPECT_EQ(foldHeaderLine("", 78), "");
    EXPECT_EQ(foldHeaderLine("   " + std::string(90, 'y'), 78), "   " + std::string(90, 'y'));

    std::string list = "To: ";
    for (int i = 0; i < 12; ++i) {
        list += "\"Person " + std::to_string(i) + "\" <person" + std::to_string(i) + "@example.org>, ";
    }
    const auto folded = foldHeaderLine(list, 78);
    for (const auto length : lineLengths(folded)) {
        EXPECT_LE(length, 78u);
    }
    EXPECT_EQ(folded.find("\r\n"), folded.find("\r\n "));
    EXPECT_EQ(text::replaceAll(folded, "\r\n", ""), list);
}

TEST(HeaderEncoding, FilenameParameter) {
    struct Case {
        std::string name;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"report.pdf", "filename=\"report.pdf\""},
        {"\n", "filename=\"attachment\""},
        {"Bericht \"final\".pdf", "filename=\"Bericht 'final'.pdf\""},
        // Non-ASCII names in the RFC 2231 form alone: an ASCII fall-back
        // before it is what many readers show.
        {"\xC3\xA9.txt", "filename*0*=UTF-8''%C3%A9.txt"},
        {"e\xCC\x81.txt", "filename*0*=UTF-8''e%CC%81.txt"},
        {"soh\x01"
         "bell\x07.txt",
         "filename=\"sohbell.txt\""},
        {"evil\r\nContent-Type: text/html.txt", "filename=\"evilContent-Type: text/html.txt\""},
        // A trailing backslash must not escape the closing quote.
        {"dir\\", "filename=\"dir\\\\\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(filenameParameter(c.name), c.expected) << c.name;
    }
    EXPECT_EQ(percentEncodedParameterValue("a b~-._/"), "a%20b~-._%2F");
    // Long names continue across lines of their own.
    std::string accents;
    for (int i = 0; i < 200; ++i) {
        accents += "\xC3\xA9";
    }
    const auto continued = filenameParameter(accents + ".pdf");
    EXPECT_TRUE(continued.starts_with("filename*0*=UTF-8''%C3%A9"));
    EXPECT_NE(continued.find(";\r\n filename*1*=%C3%A9"), std::string::npos);
    for (const auto length : lineLengths(continued)) {
        EXPECT_LE(length, 78u);
    }
}

TEST(QuotedPrintable, Encoding) {
    EXPECT_EQ(quotedPrintableEncoded("a = b"), "a =3D b");
    EXPECT_EQ(quotedPrintableEncoded("end \nnext\t"), "end=20\r\nnext=09");
    EXPECT_EQ(quotedPrintableEncoded("one\rtwo\r\nthree\n"), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(quotedPrintableEncoded("caf\xC3\xA9"), "caf=C3=A9");
    const std::string letters(200, 'x');
    EXPECT_EQ(quotedPrintableEncoded(letters),
              std::string(75, 'x') + "=\r\n" + std::string(75, 'x') + "=\r\n" + std::string(50, 'x'));
    // Escapes are never split and no line passes 76 characters.
    std::string mixed;
    for (int i = 0; i < 60; ++i) {
        mixed += "a\xC3\xA9";
    }
    const auto encoded = quotedPrintableEncoded(mixed);
    for (const auto length : lineLengths(encoded)) {
        EXPECT_LE(length, 76u);
    }
    EXPECT_EQ(decodeQuotedPrintable(encoded, TextEncoding::utf8()), mixed);
}

TEST(MimeFields, EncodedParameter) {
    const std::string letters59(59, 'a');
    EXPECT_EQ(encodedParameter("filename", letters59), "filename=\"" + letters59 + "\"");
    const std::string letters60(60, 'a');
    EXPECT_EQ(encodedParameter("name", letters60), "name=\"" + letters60 + "\"");
    EXPECT_EQ(encodedParameter("filename", letters60),
              "filename*0*=UTF-8''" + std::string(42, 'a') + ";\r\n filename*1*=" + std::string(18, 'a'));
    EXPECT_EQ(encodedParameter("name", "\xC3\xA9.txt"), "name*0*=UTF-8''%C3%A9.txt");
    EXPECT_EQ(encodedParameter("name", "a\"b\\c"), "name=\"a\\\"b\\\\c\"");
    EXPECT_EQ(encodedParameter("name", ""), "name=\"attachment\"");
    EXPECT_EQ(encodedParameter("name", "\x01\x7F\xE2\x80\x8B"), "name=\"attachment\"");
    // Percent triples are never cut: 14 triples fill 42 characters, the 15th starts a segment.
    std::string triples;
    for (int i = 0; i < 13; ++i) {
        triples += "%2F";
    }
    EXPECT_EQ(encodedParameter("n", "\xC3\xA9" + std::string(13, '/')),
              "n*0*=UTF-8''%C3%A9" + triples.substr(0, 36) + ";\r\n n*1*=%2F");
    const auto cut = encodedParameter("filename", std::string(300, 'z'));
    EXPECT_EQ(std::count(cut.begin(), cut.end(), 'z'), 255);
}

TEST(Base64, Lines) {
    std::string out;
    appendBase64Lines(out, std::string(57 * 2 + 1, 'z'));
    EXPECT_EQ(out.size(), 76u * 2 + 4 + 4);
    EXPECT_EQ(out.substr(76, 2), "\r\n");
    EXPECT_EQ(out.substr(out.size() - 6), "\r\neg==");
    std::string empty;
    appendBase64Lines(empty, "");
    EXPECT_TRUE(empty.empty());
}

} // namespace
} // namespace ostrel::mime
