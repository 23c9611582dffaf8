#include "ostrel/text/Unicode.h"

#include <gtest/gtest.h>

namespace ostrel::text {
namespace {

TEST(Unicode, GraphemeBoundariesAreByteOffsets) {
    struct Case {
        std::string text;
        std::vector<std::size_t> boundaries;
    };
    const std::vector<Case> cases = {
        {"", {0}},
        {"ab", {0, 1, 2}},
        {"a\r\nb\n\r", {0, 1, 3, 4, 5, 6}},               // only CR LF joins
        {"e\xCC\x81x", {0, 3, 4}},                        // e + combining acute
        {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD!", {0, 8, 9}}, // thumbs up + skin tone
        {"a\xFF"
         "b",
         {0, 1, 2, 3}}, // an invalid byte is one character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(graphemeBoundaries(c.text), c.boundaries) << c.text;
        EXPECT_EQ(graphemeCount(c.text), c.boundaries.size() - 1) << c.text;
    }
    EXPECT_EQ(graphemePrefix("e\xCC\x81xy", 2), "e\xCC\x81x");

    std::vector<std::string> pieces;
    forEachGrapheme("a\xFF", [&](std::string_view piece) { pieces.emplace_back(piece); });
    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "\xEF\xBF\xBD"}));
}

TEST(Unicode, ReplacingAnEmptyTextChangesNothing) {
    EXPECT_EQ(replaceAll("abc", "", "x"), "abc");
    EXPECT_EQ(replaceAll("a--b--", "--", "+"), "a+b+");
}

TEST(Unicode, TrimmingKeepsWhatItIsAskedToKeep) {
    EXPECT_EQ(trimWhitespaceAndNewlines(" \t\n\xE2\x80\xA8"
                                        "a b\xC2\x85 "),
              "a b");
    EXPECT_EQ(trimHorizontalWhitespace("\n a \t\n"), "\n a \t\n");
    EXPECT_EQ(trimHorizontalWhitespace("\xE2\x80\x83"
                                       "a\t"),
              "a"); // em space
    EXPECT_EQ(trimNewlines("\r\na\n\xE2\x80\xA9"), "a");
}

TEST(Unicode, ValidityIsJudgedAtEveryOffset) {
    // A broken sequence must be seen wherever it falls against the ASCII
    // runs that are read eight bytes at a time.
    const std::string ascii(19, 'a');
    for (std::size_t at = 0; at <= ascii.size(); ++at) {
        auto text = ascii;
        EXPECT_TRUE(isValidUTF8(text.insert(at, "\xC3\xA9"))) << at;
        text = ascii;
        EXPECT_FALSE(isValidUTF8(text.insert(at, "\xC3"))) << at;
        text = ascii;
        EXPECT_FALSE(isValidUTF8(text.insert(at, "\x80"))) << at;
    }
}

TEST(Unicode, ASCIICaseFoldingLeavesOtherLettersAlone) {
    EXPECT_TRUE(equalsIgnoringASCIICase("Content-Type", "content-TYPE"));
    EXPECT_FALSE(equalsIgnoringASCIICase("charset", "charset*"));
    EXPECT_FALSE(equalsIgnoringASCIICase("\xC3\xA9", "\xC3\x89")); // é is not É here
    EXPECT_FALSE(equalsIgnoringASCIICase("@", "`"));               // not letters: no folding
    EXPECT_TRUE(startsWithIgnoringASCIICase("FILENAME*0*", "filename"));
    EXPECT_FALSE(startsWithIgnoringASCIICase("file", "filename"));
}

} // namespace
} // namespace ostrel::text
