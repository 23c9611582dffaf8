#include "varek/foundation/Base64.h"

#include <gtest/gtest.h>

using namespace varek::foundation;
using namespace std::string_view_literals;

TEST(Base64Tests, EncodesAndDecodesTheStandardVectors) {
    const std::pair<std::string_view, std::string_view> vectors[] = {
        {""sv, ""sv},
        {"f"sv, "Zg=="sv},
        {"fo"sv, "Zm8="sv},
        {"foo"sv, "Zm9v"sv},
        {"foob"sv, "Zm9vYg=="sv},
        {"fooba"sv, "Zm9vYmE="sv},
        {"foobar"sv, "Zm9vYmFy"sv},
        {"\xff\xfe\x00"sv, "//4A"sv},
    };
    for (const auto& [bytes, encoded] : vectors) {
        EXPECT_EQ(base64Encoded(bytes), encoded) << encoded;
        EXPECT_EQ(base64Decoded(encoded), std::string(bytes)) << encoded;
    }
}

TEST(Base64Tests, StrictDecodingRefusesWhatIsNotWholePaddedBase64) {
    for (const char* bad : {"Zg", "Zg=", "Z===", "Zm=v", "Zm9v\r\n", "Zm9 v", "Zm9-", "=Zm9"}) {
        EXPECT_EQ(base64Decoded(bad), std::nullopt) << bad;
    }
}

TEST(Base64Tests, MimeLinesBreakAtSeventySixWithoutATrailingBreak) {
    const std::string lines = base64Lines(std::string(120, 'a'));
    ASSERT_EQ(lines.find("\r\n"), 76u);
    EXPECT_EQ(lines.size(), 160u + 2u * 2u); // 76 + 76 + 8 characters, two breaks
    EXPECT_NE(lines.substr(lines.size() - 2), "\r\n");
    EXPECT_EQ(base64Lines(""), "");
}
