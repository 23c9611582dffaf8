#include "varek/foundation/ComposedHTML.h"

#include "varek/foundation/HTMLCharacterReferences.h"
#include "varek/foundation/IcuRegex.h"

#include <gtest/gtest.h>

using namespace varek::foundation;

namespace {

struct HTMLCase {
    std::string in;
    std::string out;
};

} // namespace

TEST(ComposedHTMLTests, EscapesTextAsHTML) {
    EXPECT_EQ(escapeTextAsHTML(""), "");
    EXPECT_EQ(escapeTextAsHTML("a<b & c>\"'"), "a&lt;b &amp; c&gt;\"'");
    EXPECT_EQ(escapeTextAsHTML("1\r\n2\r3\u20284"), "1<br>\n2<br>\n3<br>\n4");
}

TEST(ComposedHTMLTests, LinkSchemes) {
    EXPECT_TRUE(isAllowedLinkURL("  HTTPS://EXAMPLE.ORG/x \x01"));
    EXPECT_TRUE(isAllowedLinkURL("mailto:a@b.org"));
    for (const char* refused : {"ftp://example.org", "example.org/x", "", "javascript:alert(1)", "data:text/html,x"}) {
        EXPECT_FALSE(isAllowedLinkURL(refused)) << refused;
    }
}

TEST(ComposedHTMLTests, ReadsAttributeValues) {
    EXPECT_EQ(htmlAttributeValue("href", "<a HREF = 'x?a=1&amp;b=2'>"), "x?a=1&b=2");
    // One pass: "&amp;lt;" is the text "&lt;", not "<".
    EXPECT_EQ(htmlAttributeValue("href", "<a href=\"&amp;lt;\">"), "&lt;");
    EXPECT_EQ(htmlAttributeValue("href", "<a href='?x=1&copy=2&not;'>"), "?x=1&copy=2\u00AC");
    EXPECT_EQ(htmlAttributeValue("href", "<a href=bare title=x>"), "bare");
    EXPECT_EQ(htmlAttributeValue("href", "<a title=x>"), std::nullopt);
    EXPECT_EQ(htmlAttributeValue("a.b", "<x a.b=1 axb=2>"), "1");
}

TEST(ComposedHTMLTests, NormalisesComposedHTML) {
    const HTMLCase cases[] = {
        {"", ""},
        {"<P style=\"color:red\">x</P>", "<p>x</p>"},
        {"<a href='https://e.org/?a=1&amp;b=2' onclick=x>l</a>", "<a href=\"https://e.org/?a=1&amp;b=2\">l</a>"},
        {"<a>x</a><a href=\"javascript:alert(1)\">y</a>", "<a>x</a><a>y</a>"},
        {"<img src=x.png>pic <span>text</span>", "pic text"},
        {"a<script>alert(1)</script >b<STYLE>p{}</style>c<head><title>t</title></head>d<!-- note -->e", "abcde"},
        {"<!DOCTYPE html><br/><br /></br>", "<br><br>"},
        {"<script>never closed", "never closed"},
        // An unclosed trailing tag stays text, so nothing appended later
        // can complete it.
        {"1 < 2 &amp; 3", "1 &lt; 2 &amp; 3"},
        {"<b>x</b><img src=x onerror=alert(1) x=", "<b>x</b>&lt;img src=x onerror=alert(1) x="},
        {"<table><tr><td>A</td><td>B</td></tr><tr><th>C</th><td>D</td></tr></table>", "ABCD"},
        {"<hr><h2>T</h2>", "T"},
        {"<a <b>x", "<a>x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeComposedHTML(c.in, false), c.out) << c.in;
    }
    EXPECT_EQ(normalizeComposedHTML("<table><tr><td>A</td><td>B</td></tr><tr><td>C</td><td>D</td></tr></table>", true),
              "<div><div>A | B</div><div>C | D</div></div>");
    EXPECT_EQ(normalizeComposedHTML("<hr><h2>T</h2><td>x<td>y", true), "<br><div>T</div>x | y");
}

TEST(ComposedHTMLTests, ChoosesTheComposedBody) {
    EXPECT_EQ(htmlBodyFromComposedText("<b>x</b> & y", true), "<b>x</b> & y");
    EXPECT_EQ(htmlBodyFromComposedText("a < b", true), "a &lt; b");
    EXPECT_EQ(htmlBodyFromComposedText("<b>x</b>", false), "&lt;b&gt;x&lt;/b&gt;");
    EXPECT_EQ(htmlBodyFromComposedText("", true), "");
}

TEST(ComposedHTMLTests, StripsToPlainText) {
    EXPECT_EQ(stripHTMLToPlainText("<p>One</p><p>Two<BR/>three</p>"), "One\nTwo\nthree\n");
    EXPECT_EQ(stripHTMLToPlainText("a &amp;lt; b &quot;q&quot; &#39;s&#39;"), "a &lt; b \"q\" 's'");
    EXPECT_EQ(stripHTMLToPlainText("<p>Caf&eacute; &euro;5 &copy 2024 &NotEqualTilde; &#x1F600;</p>"),
              "Caf\u00E9 \u20AC5 \u00A9 2024 \u2242\u0338 \U0001F600\n");
    // What a newsletter holds besides its text is dropped, as a reader drops it.
    const HTMLCase cases[] = {
        {"<!DOCTYPE html><html><head><title>Weekly</title><style>p { font: 1em serif }</style></head>"
         "<body>M&uuml;ller<script>var s = '</p>';</script><!-- tracking --></body></html>",
         "M\u00FCller"},
        {"<STYLE type=\"text/css\">a</STYLE >b<template><i>t</i></template><script>never closed", "b"},
        {"<img alt=\"a > b\" title='c>d'>x<a href=x>y</a>", "xy"},
        {"1 < 2, 3 <4 and <>;<?xml x?><!--><!--->z", "1 < 2, 3 <4 and <>;z"},
        {"<table><tr><td>left</td><td>right</td></tr></table>", "left\nright\n"},
        {"Text<div>block</div><h2>Head</h2>", "Text\nblock\nHead\n"},
        {"&am<b></b>p; &l<!-- -->t;", "&amp; &lt;"},
        {"unfinished <a href=\"x", "unfinished "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(stripHTMLToPlainText(c.in), c.out) << c.in;
    }
}

TEST(ComposedHTMLTests, DecodesEveryCharacterReference) {
    const HTMLCase cases[] = {
        {"&lt;&gt;&amp;&quot;&apos;&nbsp;", "<>&\"'\u00A0"},
        {"&Eacute;t&eacute; &hellip; &rarr; &ZeroWidthSpace;", "\u00C9t\u00E9 \u2026 \u2192 \u200B"},
        {"&#233;&#xE9;&#XE9;&#0233;&#233 x", "\u00E9\u00E9\u00E9\u00E9\u00E9 x"},
        {"&#x80;&#150;&#x81;", "\u20AC\u2013\u0081"},
        {"&#0;&#xD800;&#x110000;&#99999999999999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"&notit; &notin; &ampx &AMP", "\u00ACit; \u2209 &x &"},
        {"& &; &# &#x; &bogus; a&b tail&", "& &; &# &#x; &bogus; a&b tail&"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeHTMLCharacterReferences(c.in), c.out) << c.in;
    }
    // In an attribute a legacy name running into more of a word stays.
    EXPECT_EQ(decodeHTMLCharacterReferences("?a=1&copy=2&notx&not", true), "?a=1&copy=2&notx\u00AC");
}

TEST(ComposedHTMLTests, NormalisesPlainTextNewlines) {
    EXPECT_EQ(normalizePlainTextNewlines("\r\n\na\r\n\r\n\r\n\r\nb\u2029c\u00A0d \n"), "a\n\nb\nc d ");
}

TEST(ComposedHTMLTests, RegexTimeLimitDegradesToEscapedText) {
    const auto slow = IcuRegex::compile("(a+)+$", 1);
    ASSERT_TRUE(slow);
    EXPECT_TRUE(slow->matches(std::string(40, 'a') + "b").timedOut);
    EXPECT_EQ(slow->replacingAll(std::string(40, 'a') + "b", ""), std::nullopt);
    // Many unclosed removable elements: the lazy pattern would be quadratic.
    std::string hostile;
    for (int i = 0; i < 200000; ++i) {
        hostile += "<script>";
    }
    const auto result = normalizeComposedHTML(hostile, false);
    EXPECT_TRUE(result.empty() || result.starts_with("&lt;script&gt;"));
}
