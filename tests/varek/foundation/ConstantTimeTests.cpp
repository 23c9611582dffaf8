#include "varek/foundation/ConstantTime.h"

#include <gtest/gtest.h>

using varek::foundation::constantTimeEquals;

TEST(ConstantTimeTests, EqualOnlyWithSameLengthAndBytes) {
    using namespace std::string_view_literals;
    const std::tuple<std::string_view, std::string_view, bool> cases[] = {
        {""sv, ""sv, true},          {"ABCD"sv, "ABCD"sv, true},  {"ABCD"sv, "ABCD\0"sv, false}, {""sv, "\0"sv, false},
        {"XBCD"sv, "ABCD"sv, false}, {"ABCX"sv, "ABCD"sv, false}, {"ABC"sv, "ABCD"sv, false},
    };
    for (const auto& [a, b, equal] : cases) {
        EXPECT_EQ(constantTimeEquals(a, b), equal) << a << " / " << b;
        EXPECT_EQ(constantTimeEquals(b, a), equal);
    }
}
