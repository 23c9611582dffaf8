#include "ostrel/mime/MailDate.h"

#include "ostrel/mime/TextUtilities.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

using namespace std::chrono;

MailTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

TEST(MailDate, HeaderForms) {
    struct Case {
        std::string value;
        std::optional<MailTime> expected;
    };
    const auto march5 = utc(2024, 3, 5, 13, 3, 9);
    const std::vector<Case> cases = {
        {"Tue, 5 Mar 2024 14:03:09 +0100", march5},
        {"Tue, 05 Mar 2024 14:03:09 +0100 (CET)", march5},
        {"Tue, 5 Mar 2024 14:03 -0230", utc(2024, 3, 5, 16, 33, 0)},
        {"5 Mar 2024 14:03:09 +0000", utc(2024, 3, 5, 14, 3, 9)},
        {"5 Mar 2024 14:03 +0000", utc(2024, 3, 5, 14, 3, 0)},
        // Forms RFC 5322 section 4.3 asks a reader to accept.
        {"Tue, 5 Mar 24 14:03:09 +0000", utc(2024, 3, 5, 14, 3, 9)},
        {"Fri, 5 Mar 99 14:03:09 +0000", utc(1999, 3, 5, 14, 3, 9)},
        {"5 Mar 49 00:00 +0000", utc(2049, 3, 5, 0, 0, 0)},
        {"5 Mar 50 00:00 +0000", utc(1950, 3, 5, 0, 0, 0)},
        {"5 Mar 124 00:00 +0000", utc(2024, 3, 5, 0, 0, 0)},
        {"Tue, 5 Mar 2024 08:03:09 EST", march5},
        {"Tue, 5 Mar 2024 06:03:09 PDT", march5},
        {"Tue, 5 Mar 2024 13:03:09 GMT", march5},
        {"Tue, 5 Mar 2024 13:03:09 UT", march5},
        {"Tue, 5 Mar 2024 13:03:09 Z", march5},
        {"Tue, 5 Mar 2024 13:03:09 XYZ", march5},
        {"Tue,5 Mar 2024 14:03:09 +0100", march5},
        {"tue, 5 MAR 2024 14:03:09 +0100", march5},
        {"Tue , 5 Mar 2024 14 : 03 : 09 +0100", march5},
        {"Tue,\r\n 5 Mar 2024\r\n 14:03:09 +0100", march5},
        {"Tue, 5 Mar 2024 14:03:09 +0100 \t ", march5},
        {"  Tue, 5 Mar 2024 14:03:09 +0100 (CET (nested))  ", march5},
        {"(sent) Tue, 5 (day) Mar 2024 14:03:09 +0100", march5},
        {"Sat, 31 Dec 2016 23:59:60 +0000", utc(2017, 1, 1, 0, 0, 0)},
        {"Tuesday, 5 March 2024 14:03:09 +0100", march5},
        {"Tue 5 Mar 2024 14:03:09 +0100", march5},
        {"Tue, 5 Mar 2024 14:03:09 +0100 CET", march5},
        {"Tue, 5 Mar 2024 14:03:09", utc(2024, 3, 5, 14, 3, 9)},
        // Not dates.
        {"2024-03-05T14:03:09Z", std::nullopt},
        {"5 Mar 2500 14:03:09 +0000", std::nullopt},
        {"Tue, 5 Mar 2024 14:03:09 +0100 trailing", std::nullopt},
        {"Tue, 31 Feb 2024 14:03:09 +0100", std::nullopt},
        {"Tue, 5 Mar 2024 24:00:00 +0100", std::nullopt},
        {"Tue, 5 Mar 2024 14:03:61 +0100", std::nullopt},
        {"Tue, 5 Mar 2024 14:03:09 +0160", std::nullopt},
        {"Tue, 5 Mar 2024 14:03:09 +0100 (unclosed", std::nullopt},
        {"Tue, 5 Foo 2024 14:03:09 +0100", std::nullopt},
        {"Tue, 5 Mar 20245 14:03:09 +0100", std::nullopt},
        {"Tue, 5 Mar 2024", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMailDate(c.value), c.expected) << c.value;
    }
}

TEST(MailDate, InternalDates) {
    EXPECT_EQ(parseInternalDate("17-Jul-1996 02:44:25 -0700"), utc(1996, 7, 17, 9, 44, 25));
    EXPECT_EQ(parseInternalDate("\" 7-Jul-1996 02:44:25 +0000\""), utc(1996, 7, 7, 2, 44, 25));
    EXPECT_EQ(parseInternalDate("7-jul-1996 02:44:25 +0000"), utc(1996, 7, 7, 2, 44, 25));
    for (const auto* bad : {"17-Jul-96 02:44:25 -0700", "17-Jul-1996 02:44 -0700", "17-July-1996 02:44:25 -0700",
                            "31-Jun-1996 02:44:25 -0700", "17-Jul-1996 02:44:25 -0700 ", "17-Jul-1996 02:44:25"}) {
        EXPECT_FALSE(parseInternalDate(bad)) << bad;
    }
}

TEST(MailDate, InternalDateComponents) {
    EXPECT_EQ(dateFromComponents(2024, 2, 29, 12, 0, 0, 0), utc(2024, 2, 29, 12, 0, 0));
    EXPECT_FALSE(dateFromComponents(2023, 2, 29, 12, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 4, 31, 12, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 1, 1, 25, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 13, 1, 0, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(99999, 1, 1, 0, 0, 0, 0));
    EXPECT_EQ(dateFromComponents(2016, 12, 31, 23, 59, 60, 0), utc(2017, 1, 1, 0, 0, 0));
    EXPECT_EQ(dateFromComponents(2016, 12, 31, 23, 59, 61, 0), utc(2016, 12, 31, 23, 59, 59));
    EXPECT_EQ(dateFromComponents(2024, 3, 5, 19, 33, 9, 330), utc(2024, 3, 5, 14, 3, 9));
    EXPECT_EQ(dateFromComponents(1900, 1, 1, 0, 0, 0, 0), utc(1900, 1, 1, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 3, 5, 19, 33, 9, 19 * 60));
    EXPECT_FALSE(displayDateString(utc(2024, 3, 5, 14, 3, 9)).empty());
}

TEST(MailDate, WrittenDateReadsBack) {
    for (const auto date : {utc(2024, 3, 5, 13, 3, 9), utc(1999, 12, 31, 23, 59, 59), utc(2024, 7, 1, 0, 0, 0)}) {
        for (const auto* zone : {"Europe/Berlin", "America/St_Johns", "Asia/Kolkata", "UTC"}) {
            EXPECT_EQ(parseMailDate(mimeDateString(date, zone)), date) << mimeDateString(date, zone);
        }
    }
    EXPECT_EQ(mimeDateString(utc(2024, 7, 1, 0, 0, 0), "America/St_Johns"), "Sun, 30 Jun 2024 21:30:00 -0230");
}

TEST(TextUtilities, ByteCounts) {
    EXPECT_NE(formattedByteCount("en_US", 999).find("999"), std::string::npos);
    EXPECT_EQ(formattedByteCount("en_US", 1000), "1 kB");
    EXPECT_EQ(formattedByteCount("en_US", 1'500'000), "1.5 MB");
    EXPECT_EQ(formattedByteCount("en_US", 2'340'000'000), "2.3 GB");
    EXPECT_EQ(formattedByteCount("de_DE", 1'500'000), "1,5 MB");
}

TEST(TextUtilities, CredentialRedaction) {
    EXPECT_EQ(redactingCredentials("LOGIN", "a1 LOGIN alice secret"), "a1 LOGIN [credentials redacted]");
    EXPECT_EQ(redactingCredentials("login", "  LOGIN alice secret"), "  LOGIN [credentials redacted]");
    EXPECT_EQ(redactingCredentials("LOGIN", "a1 LOGIN"), "a1 LOGIN");
    EXPECT_EQ(redactingCredentials("LOGIN", "a1 SELECT LOGIN x"), "a1 SELECT LOGIN x");
    EXPECT_EQ(redactingCredentials("LOGINX(", "a1 LOGINX( y"), "a1 LOGINX( [credentials redacted]");
}

TEST(TextUtilities, FileNamesAndTypes) {
    EXPECT_EQ(sanitizedFileName("a:b/c\\d?e%f*g|h\"i<j>k.txt"), "abcdefghijk.txt");
    EXPECT_EQ(sanitizedFileName(":/\\?%*|\"<>"), "");
    EXPECT_EQ(mimeTypeForFileExtension("pdf"), "application/pdf");
    EXPECT_EQ(mimeTypeForFileExtension("PNG"), "image/png");
    EXPECT_EQ(mimeTypeForFileExtension("nosuchextension"), "application/octet-stream");
    EXPECT_EQ(fileExtensionForMIMEType("application/pdf"), "pdf");
    EXPECT_FALSE(fileExtensionForMIMEType("application/x-nothing-like-this"));
}

} // namespace
} // namespace ostrel::mime
