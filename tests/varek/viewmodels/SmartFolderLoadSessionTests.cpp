#include "varek/viewmodels/SmartFolderLoadSession.h"

#include <gtest/gtest.h>

using namespace varek::model;
using namespace varek::viewmodels;

namespace {

SmartFolderLoadDefinition definition(const char* value) {
    static const auto folder = Uuid::random();
    static const auto condition = Uuid::random();
    return {folder, {{{condition, RuleField::subject, RuleOperation::contains, value}}, "and"}, false, false};
}

} // namespace

TEST(SmartFolderLoadSessionTests, StaleLoadsReportNothing) {
    SmartFolderLoadSession session;
    const auto a = definition("a");
    const auto b = definition("b");

    const auto first = session.begin(a);
    ASSERT_TRUE(first);
    EXPECT_FALSE(session.begin(a));
    EXPECT_EQ(session.latestGeneration, 1);

    const auto second = session.begin(b);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->generation, 2);
    EXPECT_FALSE(session.complete(*first, a));
    EXPECT_FALSE(session.completedDefinition);

    EXPECT_FALSE(session.complete(*second, a)); // edited during the load
    EXPECT_TRUE(session.isLoading());
    EXPECT_TRUE(session.complete(*second, b));
    EXPECT_FALSE(session.begin(b));
    EXPECT_FALSE(session.isLoading());

    const auto third = session.begin(a);
    ASSERT_TRUE(third);
    session.cancel(*first); // not the active one
    EXPECT_TRUE(session.isLoading());
    EXPECT_TRUE(session.fail(*third, a));
    EXPECT_TRUE(session.begin(a));
}
