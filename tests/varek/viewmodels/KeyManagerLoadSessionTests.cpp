#include "varek/viewmodels/KeyManagerLoadSession.h"

#include <gtest/gtest.h>

using namespace varek::viewmodels;

TEST(KeyManagerLoadSession, RequestsPilingUpDuringALoadFoldIntoOneNextLoad) {
    KeyManagerLoadSession session;
    EXPECT_TRUE(session.isIdle());
    const auto first = session.request();
    ASSERT_EQ(session.startNext(), KeyManagerLoadRequest{first});
    EXPECT_FALSE(session.startNext()); // one load at a time

    const auto g2 = session.request(), g3 = session.request(), g4 = session.request();
    EXPECT_EQ(session.pendingGenerations, (std::set<std::uint64_t>{g2, g3, g4}));
    // The first load's result is stale: newer reloads were asked for.
    EXPECT_FALSE(session.finish(first));
    ASSERT_EQ(session.startNext(), KeyManagerLoadRequest{g4});
    EXPECT_TRUE(session.pendingGenerations.empty());
    // A generation other than the active one changes nothing.
    EXPECT_FALSE(session.finish(g3));
    EXPECT_EQ(session.activeRequest, KeyManagerLoadRequest{g4});
    EXPECT_TRUE(session.finish(g4));
    EXPECT_TRUE(session.isIdle());
    // The callers that waited with 2 and 3 find nothing to load.
    EXPECT_FALSE(session.startNext());
    // Generations only grow.
    EXPECT_EQ(session.request(), g4 + 1);
}

TEST(KeyManagerLoadSession, AWithdrawnRequestLeavesNothingBehind) {
    KeyManagerLoadSession session;
    const auto generation = session.request();
    session.withdraw(generation);
    EXPECT_TRUE(session.isIdle());
    EXPECT_EQ(session, (KeyManagerLoadSession{generation, std::nullopt, {}}));

    const auto running = session.request();
    session.startNext();
    session.withdraw(session.request());
    EXPECT_FALSE(session.isIdle());
    EXPECT_TRUE(session.finish(running));
    EXPECT_TRUE(session.isIdle());
}
