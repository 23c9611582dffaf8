#include "varek/foundation/SignatureBlock.h"

#include <gtest/gtest.h>

using namespace varek::foundation;

TEST(SignatureBlockTests, PlainAndHTMLBlocks) {
    EXPECT_EQ(appendingSignature("Hello", "  Ann\n", false), "Hello\n\n-- \nAnn");
    EXPECT_EQ(appendingSignature("<html><body><p>Hi</p></BODY></html>", "Ann", true),
              "<html><body><p>Hi</p><br><br>-- <br>Ann</BODY></html>");
    EXPECT_EQ(appendingSignature("<p>Hi</p>", "Ann", true), "<p>Hi</p><br><br>-- <br>Ann");
    EXPECT_EQ(formatSignatureBlock("A & B\n<i>x</i>", true), "-- <br>A &amp; B<br>&lt;i&gt;x&lt;/i&gt;");
    EXPECT_EQ(formatSignatureBlock("one\r\ntwo\n\nthree", true), "-- <br>one\r\ntwo<br><br>three");
}

TEST(SignatureBlockTests, AppendsOnceAndOnlyWhenThereIsSomething) {
    const auto once = appendingSignature("Hello", "Ann", false);
    EXPECT_EQ(appendingSignature(once, "Ann", false), once);
    EXPECT_EQ(appendingSignature("Hello", " \n ", false), "Hello");
    EXPECT_EQ(appendingSignature("Hello", std::nullopt, true), "Hello");
    EXPECT_EQ(appendingSignature(" \n", "Ann", false), "-- \nAnn");
    EXPECT_EQ(appendingSignature("", "Ann", true), "-- <br>Ann");
}
