#include "ostrel/mime/MailDate.h"
#include "ostrel/mime/TextUtilities.h"

#include <gtest/gtest.h>

namespace ostrel::mime {
namespace {

using namespace std::chrono;

MailTime utc(int y, unsigned m, unsigned d, int h, int min, int s) {
    return sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s);
}

TEST(MailDate, HeaderPatterns) {
    struct Case {
        std::string value;
        std::optional<MailTime> expected;
    };
    const std::vector<Case> cases = {
        {"Tue, 5 Mar 2024 14:03:09 +0100", utc(2024, 3, 5, 13, 3, 9)},
        {"Tue, 05 Mar 2024 14:03:09 +0100 (CET)", utc(2024, 3, 5, 13, 3, 9)},
        {"Tue, 5 Mar 2024 14:03 -0230", utc(2024, 3, 5, 16, 33, 0)},
        {"5 Mar 2024 14:03:09 +0000", utc(2024, 3, 5, 14, 3, 9)},
        {"5 Mar 2024 14:03 +0000", utc(2024, 3, 5, 14, 3, 0)},
        {"Tue, 5 Mar 24 14:03:09 +0000", utc(2024, 3, 5, 14, 3, 9)},
        {"Tue, 5 Mar 24 14:03 +0000", utc(2024, 3, 5, 14, 3, 0)},
        {"2024-03-05T14:03:09Z", std::nullopt},
        {"5 Mar 2500 14:03:09 +0000", std::nullopt},
        {"Tue, 5 Mar 2024 14:03:09 +0100 trailing", std::nullopt},
        {"Tue, 31 Feb 2024 14:03:09 +0100", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseMailDate(c.value), c.expected) << c.value;
    }
}

TEST(MailDate, InternalDateComponents) {
    EXPECT_EQ(dateFromComponents(2024, 2, 29, 12, 0, 0, 0), utc(2024, 2, 29, 12, 0, 0));
    EXPECT_FALSE(dateFromComponents(2023, 2, 29, 12, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 4, 31, 12, 0, 0, 0));
    EXPECT_FALSE(dateFromComponents(2024, 1, 1, 25, 0, 0, 0));
    EXPECT_EQ(dateFromComponents(2016, 12, 31, 23, 59, 60, 0), utc(2017, 1, 1, 0, 0, 0));
    EXPECT_EQ(dateFromComponents(2016, 12, 31, 23, 59, 61, 0), utc(2016, 12, 31, 23, 59, 59));
    EXPECT_EQ(dateFromComponents(2024, 3, 5, 19, 33, 9, 330), utc(2024, 3, 5, 14, 3, 9));
    EXPECT_FALSE(dateFromComponents(2024, 3, 5, 19, 33, 9, 19 * 60));
    EXPECT_FALSE(displayDateString(utc(2024, 3, 5, 14, 3, 9)).empty());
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
