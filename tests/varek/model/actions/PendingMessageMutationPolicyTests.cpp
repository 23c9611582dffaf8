#include "varek/model/actions/PendingMessageMutationPolicy.h"

#include "../ModelStoreFixture.h"

using namespace varek;
using namespace varek::model;

namespace {

class ReplayGroupTest : public model::testing::ModelStoreFixture {
protected:
    store::ManagedObject* row(std::int64_t uid, std::string flag = "seen", bool desired = true,
                              std::int64_t uidValidity = 10, std::string path = "INBOX") {
        auto& object = insertEntity(context(), "PendingMessageMutation");
        object.set("accountID", account);
        object.set("mailboxID", mailbox);
        object.set("mailboxPath", path);
        object.set("uidValidity", uidValidity);
        object.set("uid", uid);
        object.set("flagRaw", flag);
        object.set("desiredState", desired);
        return &object;
    }

    store::Uuid account = store::Uuid::random();
    store::Uuid mailbox = store::Uuid::random();
};

std::vector<std::pair<std::string, bool>> order(const std::vector<PendingMutationReplayGroup>& groups) {
    std::vector<std::pair<std::string, bool>> result;
    for (const auto& group : groups)
        result.emplace_back(group.flag.rawValue(), group.desiredState);
    return result;
}

} // namespace

TEST_F(ReplayGroupTest, GroupsDeduplicatesAndOrders) {
    EXPECT_TRUE(PendingMessageMutationPolicy::replayGroups({}).empty());

    auto* seven = row(7);
    auto groups = PendingMessageMutationPolicy::replayGroups({seven, row(5), seven});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].uids, (std::vector<std::uint32_t>{5, 7}));

    EXPECT_EQ(PendingMessageMutationPolicy::replayGroups({row(1, "seen", true, 10), row(1, "seen", true, 11)}).size(),
              2u);
    groups = PendingMessageMutationPolicy::replayGroups({row(4294967296), row(-1)});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_TRUE(groups[0].uids.empty());
    EXPECT_EQ(PendingMessageMutationPolicy::replayGroups({row(3, "bogus")})[0].flag, MessageMutationFlag::seen());

    groups = PendingMessageMutationPolicy::replayGroups({row(1, "seen", true), row(1, "keyword:$Junk", true),
                                                         row(1, "flagged", true), row(1, "seen", false),
                                                         row(1, "flagged", false)});
    EXPECT_EQ(order(groups),
              (std::vector<std::pair<std::string, bool>>{
                  {"flagged", false}, {"flagged", true}, {"keyword:$Junk", true}, {"seen", false}, {"seen", true}}));
}
