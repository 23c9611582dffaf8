#include "varek/foundation/ByteCountFormatter.h"

#include <gtest/gtest.h>

using varek::foundation::formatByteCount;

TEST(ByteCountFormatterTests, UsesDecimalFileUnits) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 kB"},
        {1'048'576, "1 MB"},
        {26'214'464, "26.2 MB"},
        {134'217'728, "134.2 MB"},
        {1'250'000'000, "1.25 GB"},
        {3'000'000'000'000, "3 TB"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(formatByteCount(bytes), expected) << bytes;
    }
}
