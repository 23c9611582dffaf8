#include "varek/foundation/SecureRandom.h"

#include <gtest/gtest.h>

#include <set>

using namespace varek::foundation;

TEST(SecureRandomTests, ReturnsFreshBuffersOfTheAskedLength) {
    const auto a = SecureRandom::bytes(32);
    const auto b = SecureRandom::bytes(32);
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(SecureRandom::bytes(0).empty());
}

TEST(SecureRandomTests, UuidsAreCanonicalUpperCaseVersionFour) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const auto text = SecureRandom::uuidText();
        ASSERT_EQ(text.size(), 36u);
        for (std::size_t at : {8u, 13u, 18u, 23u}) {
            EXPECT_EQ(text[at], '-');
        }
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(SecureRandomTests, FailureDescribesTheStatus) {
    EXPECT_STREQ(SecureRandomError(0).what(), "Secure random generation failed (0).");
    EXPECT_EQ(SecureRandomError(-1).status(), -1);
}
