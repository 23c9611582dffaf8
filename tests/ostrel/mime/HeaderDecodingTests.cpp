#include "ostrel/mime/HeaderDecoding.h"

#include "ostrel/mime/QuotedPrintable.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

TEST(HeaderDecoding, EncodedWordsFromRealMail) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain subject", "plain subject"},
        {"=?UTF-8?B?R3LDvMOfZQ==?= =?utf-8?q?_aus_K=C3=B6ln?=", "Grüße aus Köln"},
        {"=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>", "André Pirard <PIRARD@vm1.ulg.ac.be>"},
        // Folded across lines: the break between two words disappears.
        {"=?iso-8859-1?q?this=20is=20some=20text?=\r\n =?iso-8859-1?q?_more?=", "this is some text more"},
        {"Re: =?windows-1252?Q?=93quoted=94?= and more", "Re: \xE2\x80\x9Cquoted\xE2\x80\x9D and more"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト"},
        {"=?Shift_JIS?B?g2WDWINn?=", "テスト"},
        {"=?koi8-r?B?8NLJ18XU?=", "Привет"},
        {"=?ks_c_5601-1987?B?x9GxuQ==?=", "한국"},
        {"=?gb2312?B?1tDOxA==?=", "中文"},
        {"=?UTF-8?B?8J+Ygg==?= mixed =?ISO-8859-15?Q?=A4?=", "\xF0\x9F\x98\x82 mixed €"},
        {"=?x-unknown?Q?caf=C3=A9?=", "café"},
        {"=?UTF-8?Q?a_b=5Fc?=", "a b_c"},
        // What does not decode is replaced; the rest of the word stays.
        {"before =?US-ASCII?B?/w==?= after", "before \xEF\xBF\xBD after"},
        {"=?UTF-8?Q?caf=C3=A9_=FF_ok?=", "café \xEF\xBF\xBD ok"},
        {"=?UTF-8?Q?50=_off_=C3=A9?=", "50= off é"},
        {"=?UTF-8?B?R3L?=", "Gr"},
        {"=?UTF-8?B?R3L*DvMOfZQ==?=", "Grüße"},
        // A character split across adjacent words, in UTF-8 and in a
        // multi-byte legacy charset.
        {"=?UTF-8?B?R3LD?= =?UTF-8?B?vMOfZQ==?=", "Grüße"},
        {"=?UTF-8?Q?Gr=C3?=\r\n =?utf-8?Q?=BC=C3=9Fe?=", "Grüße"},
        {"=?Shift_JIS?B?g2WD?= =?SJIS?B?WINn?=", "テスト"},
        // Different charsets are decoded apart.
        {"=?ISO-8859-1?Q?=E9?= =?UTF-8?Q?=C3=A9?=", "éé"},
        // A language after the charset (RFC 2231).
        {"=?ISO-8859-1*de?Q?Gr=FC=DFe?=", "Grüße"},
        {"=?UTF-8*en-US?B?R3LDvMOfZQ==?=", "Grüße"},
        {"=?UTF-8?B?broken", "=?UTF-8?B?broken"},
        {"=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
        {"=?UTF-8?Q?"
         "?=x",
         "x"},
        {"=?=?UTF-8?Q?ok?=", "=?ok"},
        {"=?UTF-8?Q?=ZZ?=", "=ZZ"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeEncodedWords(c.value), c.expected) << c.value;
    }
}

// A subject longer than one word comes as several adjacent words; a
// stateful charset's words each start from the initial state, while a
// stateless charset's may split a character between them.
TEST(HeaderDecoding, AdjacentWordsDecodeAsTheirCharsetExpects) {
    struct Case {
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"=?ISO-2022-JP?B?GyRCRnxLXDhsJE4bKEI=?= =?ISO-2022-JP?B?GyRCN29MPiRHJDkbKEI=?=", "日本語の件名です"},
        {"Re: =?ISO-2022-JP?B?GyRCRnxLXDhsJE4bKEI=?=\r\n =?ISO-2022-JP?B?GyRCN29MPiRHJDkbKEI=?=\r\n"
         " =?iso-2022-jp?B?GyRCJUYlOSVIGyhC?= (2)",
         "Re: 日本語の件名ですテスト (2)"},
        {"=?ISO-2022-JP?Q?=1B$B%F%9%H=1B(B?= =?ISO-2022-JP?Q?=1B$B%F%9%H=1B(B?=", "テストテスト"},
        {"=?UTF-7?B?K01NWS0=?= =?UTF-7?B?K01NWS0=?=", "テテ"},
        // Mixed charsets, each word in its own.
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?UTF-8?Q?=C3=A9?= =?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テストéテスト"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?= =?Shift_JIS?B?g2WD?= =?Shift_JIS?B?WINn?=", "テストテスト"},
        // A four-byte and a two-byte UTF-8 character split over three words.
        {"=?UTF-8?B?8J8=?= =?UTF-8?B?mIDD?= =?UTF-8?B?qQ==?=", "\xF0\x9F\x98\x80\xC3\xA9"},
        // A JIS character split between words cannot be read, but no
        // escape byte reaches the text.
        {"=?ISO-2022-JP?B?GyRCRnxL?= =?ISO-2022-JP?B?XBsoQg==?=", "日\xEF\xBF\xBD\\"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeEncodedWords(c.value), c.expected) << c.value;
    }
}

TEST(Charset, NamesAsWrittenInHeaders) {
    struct Case {
        std::string name;
        std::optional<TextEncoding> expected;
    };
    const std::vector<Case> cases = {
        {"UTF8", TextEncoding::utf8()},
        {"utf8mb4", TextEncoding::utf8()},
        {"  'Latin_1'  ", TextEncoding::isoLatin1()},
        {"ISO-8859-1$ESC", TextEncoding::isoLatin1()},
        {"_iso-2022-jp$ESC", TextEncoding::named("ISO-2022-JP")},
        {"\"ks_c_5601-1987\"", TextEncoding::named("EUC-KR")},
        {"cp1252", TextEncoding::named("windows-1252")},
        {"SJIS", TextEncoding::named("Shift_JIS")},
        {"macroman", TextEncoding::named("macintosh")},
        {"ascii", TextEncoding::ascii()},
        {"binary", std::nullopt},
        {"x-binary", std::nullopt},
        {"", std::nullopt},
        {"no-such-charset", std::nullopt},
        // Aliases that real mail uses.
        {"iso8859-1", TextEncoding::isoLatin1()},
        {"ISO8859_15", TextEncoding::named("ISO-8859-15")},
        {"ISO-8859-1*de", TextEncoding::isoLatin1()},
        {"x-utf-8", TextEncoding::utf8()},
        {"ANSI_X3.4-1968", TextEncoding::ascii()},
        {"latin2", TextEncoding::named("ISO-8859-2")},
        {"cp1251", TextEncoding::named("windows-1251")},
        {"x-sjis", TextEncoding::named("Shift_JIS")},
        {"x-euc-jp", TextEncoding::named("EUC-JP")},
        {"cp936", TextEncoding::named("GBK")},
        {"euc-cn", TextEncoding::named("GB2312")},
        {"cp874", TextEncoding::named("windows-874")},
        {"cp932", TextEncoding::named("windows-31j")},
        {"x-mac-roman", TextEncoding::named("macintosh")},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(!c.expected || c.expected->name() != "") << c.name;
        const auto found = encodingForCharset(c.name);
        EXPECT_EQ(found.has_value(), c.expected.has_value()) << c.name;
        if (found && c.expected) {
            EXPECT_EQ(found->name(), c.expected->name()) << c.name;
        }
    }
}

TEST(QuotedPrintable, StrictAndLenientDecoding) {
    const auto utf8 = TextEncoding::utf8();
    const auto latin1 = TextEncoding::isoLatin1();
    EXPECT_EQ(decodeQuotedPrintable("caf=C3=A9=\r\n and=\nmore\r\nnext", utf8), "café andmore\nnext");
    EXPECT_EQ(decodeQuotedPrintable("=E9", latin1), "é");
    EXPECT_EQ(decodeQuotedPrintable("=e9t=E9", latin1), "été");
    for (const std::string broken : {"end=", "end=4", "bad=GG"}) {
        EXPECT_FALSE(decodeQuotedPrintable(broken, utf8).has_value()) << broken;
        EXPECT_EQ(decodeQuotedPrintableLenient(broken), broken);
    }
    EXPECT_FALSE(decodeQuotedPrintable("=E9", utf8).has_value());
    EXPECT_EQ(decodeQuotedPrintableLenient("=E9", utf8), "\xEF\xBF\xBD");
    EXPECT_EQ(decodeQuotedPrintableText("=E9t=E9"), "été");
    // A character that was never encoded is carried in the target charset.
    EXPECT_EQ(decodeQuotedPrintable("\xC3\xA9=20", latin1), "é ");
    EXPECT_EQ(decodeQuotedPrintable("=1B$B%F%9%H=1B(B", *TextEncoding::named("ISO-2022-JP")), "テスト");
}

TEST(HeaderDecoding, DetectCharset) {
    EXPECT_EQ(detectCharset("Content-Type: text/plain; charset=ISO-8859-2\r\n\r\nbody").name(),
              TextEncoding::named("ISO-8859-2")->name());
    EXPECT_EQ(detectCharset("Content-Type: text/plain; CHARSET=ISO-8859-2\r\n\r\nbody"), TextEncoding::utf8());
    // The common quoted form is found too.
    EXPECT_EQ(detectCharset("Content-Type: text/plain; charset=\"windows-1251\"").name(),
              TextEncoding::named("windows-1251")->name());
    EXPECT_EQ(detectCharset("<html><meta http-equiv=x content=\"text/html; charset=koi8-r\">"),
              *TextEncoding::named("KOI8-R"));
    EXPECT_EQ(detectCharset("<meta charset=Shift_JIS/>"), *TextEncoding::named("Shift_JIS"));
    EXPECT_EQ(detectCharset("nothing here"), TextEncoding::utf8());
}

TEST(HeaderDecoding, QuotedPrintableSection) {
    EXPECT_EQ(decodeQuotedPrintableSection("Content-Type: text/plain; charset=iso-8859-1\r\n"
                                           "Subject: x\r\n\r\nD=E9j=E0 vu=\r\n!\r\n"),
              "Content-Type: text/plain; charset=iso-8859-1\nSubject: x\n\nDéjà vu!\n\n");
    EXPECT_EQ(decodeQuotedPrintableSection("Header: y\n\nD=C3=A9j=C3=A0\n"), "Header: y\n\nDéjà\n\n");
    // Not UTF-8 and no charset named: ISO Latin 1 is the last resort.
    EXPECT_EQ(decodeQuotedPrintableSection("Header: y\n\nD=E9j=E0\n"), "Header: y\n\nDéjà\n\n");
    EXPECT_EQ(decodeQuotedPrintableSection("no body =ZZ"), "no body =ZZ");
}

} // namespace
} // namespace ostrel::mime
