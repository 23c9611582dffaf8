#include "varek/foundation/MarkdownRenderer.h"

#include <gtest/gtest.h>

using varek::foundation::MarkdownRenderer;

namespace {

struct Case {
    std::string in;
    std::string out;
};

std::string inlineHTML(std::string_view text) { return MarkdownRenderer::renderInline(text, {}, 0); }

} // namespace

TEST(MarkdownRendererTests, Blocks) {
    const Case cases[] = {
        {"", ""},
        {" \n\t\n", ""},
        {"one\n\ntwo", "<p>one</p>\n\n<p>two</p>"},
        {"one\ntwo", "<p>one<br>\ntwo</p>"},
        {"```json\n{\"a\": 1}\n```\nafter",
         "<pre><code class=\"language-json\">{&quot;a&quot;: 1}</code></pre>\n\n<p>after</p>"},
        {"```c#\nx\n```", "<pre><code>x</code></pre>"},
        {"``` a b\nx\n```", "<pre><code>x</code></pre>"},
        {"```\nnever closed\n\n<b>", "<pre><code>never closed\n\n&lt;b&gt;</code></pre>"},
        {"````\na\n```\nb\n`````", "<pre><code>a\n```\nb</code></pre>"},
        {"~~~\na\n```", "<pre><code>a\n```</code></pre>"},
        {"text\n```", "<p>text</p>\n\n<pre><code></code></pre>"},
        {"    ```\n    x", "<pre><code>    x</code></pre>"},
        {"    code <i>\n\n\tmore\n\nafter", "<pre><code>code &lt;i&gt;\n\nmore</code></pre>\n\n<p>after</p>"},
        {"# Title #", "<h1>Title #</h1>"},
        {"###### six", "<h6>six</h6>"},
        {"#hashtag", "<p>#hashtag</p>"},
        {"####### seven", "<p>####### seven</p>"},
        {"#", "<p>#</p>"},
        {"---", "<hr>"},
        {"- - -", "<hr>"},
        {"* * *", "<hr>"},
        {"--", "<p>--</p>"},
        {"- a\n- b\n1. c\n22. d", "<ul><li>a</li><li>b</li></ul>\n\n<ol><li>c</li><li>d</li></ol>"},
        {"1234567890. no", "<p>1234567890. no</p>"},
        {"- a\n\n- b", "<ul><li>a</li></ul>\n\n<ul><li>b</li></ul>"},
        {"- a\n  more", "<ul><li>a</li></ul>\n\n<p>  more</p>"},
        {"- a\n    code", "<ul><li>a</li></ul>\n\n<pre><code>code</code></pre>"},
        {"> a\n>\n> > b", "<blockquote>a<br>\n<br>\n&gt; b</blockquote>"},
        {"> a\n\n> b", "<blockquote>a</blockquote>\n\n<blockquote>b</blockquote>"},
        {"para\n- item", "<p>para</p>\n\n<ul><li>item</li></ul>"},
        {"para\n    code", "<p>para</p>\n\n<pre><code>code</code></pre>"},
        {"a\r\nb", "<p>a\r\nb</p>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MarkdownRenderer::render(c.in), c.out) << c.in;
    }
}

TEST(MarkdownRendererTests, InlineSpans) {
    const Case cases[] = {
        {"**b** *i* ~~d~~ ~s~", "<strong>b</strong> <em>i</em> <del>d</del> ~s~"},
        {"a_b_c and _em_ and __strong__", "a_b_c and <em>em</em> and <strong>strong</strong>"},
        {"_a_b", "_a_b"},
        {"**open *x*", "*<em>open </em>x*"},
        {"** x", "** x"},
        {"\\*lit\\* \\> \\q", "*lit* &gt; \\q"},
        {"`<b>*x*\\y`", "<code>&lt;b&gt;*x*\\y</code>"},
        {"``a ` b`` c", "<code>a ` b</code> c"},
        {"`open", "`open"},
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
        {"[x](https://e.org/a?b=1&c)", "<a href=\"https://e.org/a?b=1&amp;c\">x</a>"},
        {"[**b** `c` [n](https://x.org) https://y.org](<https://e.org>)",
         "<a href=\"https://e.org\"><strong>b</strong> <code>c</code> [n](https://x.org) https://y.org</a>"},
        {"[m](mailto:a@b.org)", "<a href=\"mailto:a@b.org\">m</a>"},
        {"[x](javascript:alert(1))", "[x](javascript:alert(1))"},
        {"[x](https://e.org/a b)", "[x](https://e.org/a b)"},
        {"[x](https://user:pw@e.org)", "[x](https://user:pw@e.org)"},
        {"[x](https://e.org \"title\")", "[x](https://e.org &quot;title&quot;)"},
        {"[x](https://e.org/%0A)", "[x](https://e.org/%0A)"},
        {"[x](https://e.org/%250d)", "[x](https://e.org/%250d)"},
        {"[x](https://e.org/%25250A)", "[x](https://e.org/%25250A)"},
        {"![a <b>](https://e.org/i.png)", "<img src=\"https://e.org/i.png\" alt=\"a &lt;b&gt;\">"},
        {"![m](mailto:a@b.org)", "![m](mailto:a@b.org)"},
        {"[no dest] x", "[no dest] x"},
        {"See https://e.org/x.", "See <a href=\"https://e.org/x\">https://e.org/x</a>."},
        {"(https://e.org/a_(b))", "(<a href=\"https://e.org/a_(b)\">https://e.org/a_(b)</a>)"},
        {"xhttps://e.org", "xhttps://e.org"},
        {"HTTPS://E.org", "<a href=\"HTTPS://E.org\">HTTPS://E.org</a>"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inlineHTML(c.in), c.out) << c.in;
    }
}

// ASCII is read without ICU; both ways must agree where they meet: CR LF,
// combining and prepended marks, joined emoji, letters and spaces beyond
// ASCII.
TEST(MarkdownRendererTests, CharactersBeyondASCII) {
    const Case cases[] = {
        {"a\r\n*b*", "a\r\n<em>b</em>"},
        {"*e\u0301*", "<em>e\u0301</em>"},
        {"\\*\u0301x*", "\\*\u0301x*"},
        // A prepended mark takes the asterisk after it into its character.
        {"x\u0600*a* *b*", "x\u0600*a<em> </em>b*"},
        {"\U0001F468\u200D\U0001F469*c*", "\U0001F468\u200D\U0001F469<em>c</em>"},
        {"\u00e9_a_ b", "\u00e9_a_ b"},
        {"\u00e9https://e.org", "\u00e9https://e.org"},
        {"x\u00a0https://e.org/\u00a0y", "x\u00a0<a href=\"https://e.org/\">https://e.org/</a>\u00a0y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inlineHTML(c.in), c.out) << c.in;
    }
}

TEST(MarkdownRendererTests, DepthLimit) {
    EXPECT_EQ(MarkdownRenderer::renderInline("*_a_*", {}, 31), "<em>_a_</em>");
    EXPECT_EQ(MarkdownRenderer::renderInline("*a*", {}, 32), "*a*");
}

TEST(MarkdownRendererTests, URLCheck) {
    EXPECT_EQ(MarkdownRenderer::sanitizedURL("  https://e.org/p  ", false), "https://e.org/p");
    EXPECT_EQ(MarkdownRenderer::sanitizedURL("mailto:a@b.org", true), "mailto:a@b.org");
    for (const char* bad : {"", "https://", "https:///x", "ftp://e.org", "mailto:", "//e.org",
                            "https://e.org/\xE2\x80\x8B", "https://e.org/`", "https://e.org/%0d%0A"}) {
        EXPECT_FALSE(MarkdownRenderer::sanitizedURL(bad, true)) << bad;
    }
    EXPECT_FALSE(MarkdownRenderer::sanitizedURL("mailto:a@b.org", false));
}

TEST(MarkdownRendererTests, HostileInputStaysLinear) {
    // Speed is measured against a reference in bench/MarkdownBench.cpp; here
    // it is enough that the text comes out whole and escaped.
    const std::string brackets(10000, '[');
    EXPECT_EQ(MarkdownRenderer::render(brackets), "<p>" + brackets + "</p>");
    std::string rejected;
    for (int i = 0; i < 2000; ++i) {
        rejected += "http://a{";
    }
    EXPECT_EQ(MarkdownRenderer::render(rejected).size(), rejected.size() + 7);
    const std::string stars(20000, '*');
    EXPECT_EQ(MarkdownRenderer::render("a" + stars), "<p>a" + stars + "</p>");
}
