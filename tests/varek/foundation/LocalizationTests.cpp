#include "varek/foundation/Localization.h"

#include <gtest/gtest.h>

using varek::foundation::formatPlaceholders;
using varek::foundation::Localization;

TEST(LocalizationTests, MissingEntryShowsTheEnglishDefault) {
    Localization::installTable({{"menu.file.quit", "Beenden"}});
    EXPECT_EQ(Localization::text("menu.file.quit", "Quit"), "Beenden");
    EXPECT_EQ(Localization::text("menu.file", "File"), "File");
    Localization::installTable({});
}

TEST(LocalizationTests, FillsPlaceholders) {
    struct Case {
        const char* format;
        std::initializer_list<std::string_view> args;
        const char* expected;
    };
    const Case cases[] = {
        {"%1$@: %2$@.", {"Could not read", "No such file"}, "Could not read: No such file."},
        {"%2$@ before %1$@", {"a", "b"}, "b before a"},
        {"The file is larger than the %@ limit.", {"5 MB"}, "The file is larger than the 5 MB limit."},
        {"%d of %ld, %s", {"1", "2", "three"}, "1 of 2, three"},
        {"100%% sure", {}, "100% sure"},
        {"missing %@ and %3$@", {"x"}, "missing x and "},
        {"stray % and %q and trailing %", {}, "stray % and %q and trailing %"},
        {"%99999999999$@", {"x"}, "%99999999999$@"},
        {"%0$@!", {"x"}, "!"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatPlaceholders(c.format, c.args), c.expected) << c.format;
    }
}
